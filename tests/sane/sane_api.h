#pragma once

// The built backend as a frontend reaches it: loaded with dlopen() and its "sane_qvx_" entry
// points looked up with dlsym(), as SANE's dll loader does. QVX_SANE_BACKEND is the path of
// libsane-qvx.so.1 in the build tree. Loaded once per test program and never unloaded.

#include <dlfcn.h>
#include <sane/sane.h>

#include <string>

namespace qvx::sane::test {

struct SaneApi {
    decltype(&::sane_init) init = nullptr;
    decltype(&::sane_exit) exit = nullptr;
    decltype(&::sane_get_devices) get_devices = nullptr;
    decltype(&::sane_open) open = nullptr;
    decltype(&::sane_close) close = nullptr;
    decltype(&::sane_get_option_descriptor) get_option_descriptor = nullptr;
    decltype(&::sane_control_option) control_option = nullptr;
    decltype(&::sane_get_parameters) get_parameters = nullptr;
    decltype(&::sane_start) start = nullptr;
    decltype(&::sane_read) read = nullptr;
    decltype(&::sane_cancel) cancel = nullptr;
    decltype(&::sane_set_io_mode) set_io_mode = nullptr;
    decltype(&::sane_get_select_fd) get_select_fd = nullptr;
    decltype(&::sane_strstatus) strstatus = nullptr;
    std::string error;  // why loading failed; empty when every entry point was found

    static const SaneApi& instance() {
        static const SaneApi api = load();
        return api;
    }

  private:
    template <typename Function>
    static void find(void* library, const char* name, Function& out, std::string& error) {
        out = reinterpret_cast<Function>(dlsym(library, name));
        if (!out) error += std::string(error.empty() ? "" : ", ") + name + " is missing";
    }

    static SaneApi load() {
        SaneApi api;
        void* library = dlopen(QVX_SANE_BACKEND, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            api.error = std::string("cannot load ") + QVX_SANE_BACKEND + ": " + dlerror();
            return api;
        }
        find(library, "sane_qvx_init", api.init, api.error);
        find(library, "sane_qvx_exit", api.exit, api.error);
        find(library, "sane_qvx_get_devices", api.get_devices, api.error);
        find(library, "sane_qvx_open", api.open, api.error);
        find(library, "sane_qvx_close", api.close, api.error);
        find(library, "sane_qvx_get_option_descriptor", api.get_option_descriptor, api.error);
        find(library, "sane_qvx_control_option", api.control_option, api.error);
        find(library, "sane_qvx_get_parameters", api.get_parameters, api.error);
        find(library, "sane_qvx_start", api.start, api.error);
        find(library, "sane_qvx_read", api.read, api.error);
        find(library, "sane_qvx_cancel", api.cancel, api.error);
        find(library, "sane_qvx_set_io_mode", api.set_io_mode, api.error);
        find(library, "sane_qvx_get_select_fd", api.get_select_fd, api.error);
        find(library, "sane_qvx_strstatus", api.strstatus, api.error);
        return api;
    }
};

}  // namespace qvx::sane::test
