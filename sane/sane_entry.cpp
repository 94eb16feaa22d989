// The backend's entry points: the SANE 1.0 API with the "sane_qvx_" prefix that SANE's dll
// loader looks up in libsane-qvx.so.1. These are the only symbols the library exports
// (exports.map). No C++ exception leaves them.

#include <sane/sane.h>

#include <exception>
#include <new>

#include "sane/backend.h"

namespace {

using qvx::sane::Backend;
using qvx::sane::Scanner;

// The cast checks nothing: the handle must have been made from a Scanner pointer and that object
// must still exist. Null stays null, which is why the callers test for it first.
Scanner* scanner_of(SANE_Handle handle) {
    return static_cast<Scanner*>(handle);
}

// Runs a call, turning an exception (only the allocator throws) into a status.
template <typename Call>
SANE_Status guarded(Call call) {
    // The catch-all has to come last. Without these handlers an exception would unwind into the
    // frontend, which may be plain C and has no way to handle it.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return SANE_STATUS_NO_MEM;
    } catch (...) {
        return SANE_STATUS_IO_ERROR;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) SANE_Status sane_qvx_init(SANE_Int* version_code,
                                                                 SANE_Auth_Callback) {
    // Backend::instance() is called inside the lambda, so an exception thrown while obtaining the
    // backend is turned into a status as well. The authorization callback is left unnamed because
    // it is not used.
    return guarded([&] { return Backend::instance().init(version_code); });
}

__attribute__((visibility("default"))) void sane_qvx_exit(void) {
    (void)guarded([] {
        // The SANE call returns void, so the status exists only to suit guarded(), and a failure
        // here ends silently.
        Backend::instance().exit();
        return SANE_STATUS_GOOD;
    });
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_get_devices(
    const SANE_Device*** device_list, SANE_Bool /*local_only: every camera is local*/) {
    return guarded([&] { return Backend::instance().get_devices(device_list); });
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_open(SANE_String_Const name,
                                                                 SANE_Handle* handle) {
    return guarded([&] { return Backend::instance().open(name, handle); });
}

__attribute__((visibility("default"))) void sane_qvx_close(SANE_Handle handle) {
    (void)guarded([&] {
        // The handle goes on as it came, null included, without the cast or the null test of the
        // calls below; dealing with it is left to Backend::close().
        Backend::instance().close(handle);
        return SANE_STATUS_GOOD;
    });
}

__attribute__((visibility("default"))) const SANE_Option_Descriptor* sane_qvx_get_option_descriptor(
    SANE_Handle handle, SANE_Int option) {
    // A null result is the only way to report a bad handle here, as the return type carries no
    // status. The call is made outside guarded(), so option_descriptor() must not throw.
    return handle ? scanner_of(handle)->option_descriptor(option) : nullptr;
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_control_option(
    SANE_Handle handle, SANE_Int option, SANE_Action action, void* value, SANE_Int* info) {
    if (!handle) return SANE_STATUS_INVAL;
    // Running out of memory while an option is read or set comes back as SANE_STATUS_NO_MEM, and
    // any other exception as SANE_STATUS_IO_ERROR.
    return guarded([&] { return scanner_of(handle)->control_option(option, action, value, info); });
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_get_parameters(
    SANE_Handle handle, SANE_Parameters* params) {
    if (!handle) return SANE_STATUS_INVAL;
    // Not wrapped in guarded(): get_parameters() must not throw, and if it ever gains code that
    // can, the wrapper has to be added here.
    return scanner_of(handle)->get_parameters(params);
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_start(SANE_Handle handle) {
    if (!handle) return SANE_STATUS_INVAL;
    return guarded([&] { return scanner_of(handle)->start(); });
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_read(SANE_Handle handle,
                                                                 SANE_Byte* data,
                                                                 SANE_Int max_length,
                                                                 SANE_Int* length) {
    if (!handle) return SANE_STATUS_INVAL;
    // A frontend calls this repeatedly for one frame until the status is no longer
    // SANE_STATUS_GOOD. The pointers and max_length are passed on unchecked, and read() must not
    // throw, since guarded() is not used.
    return scanner_of(handle)->read(data, max_length, length);
}

// May run in a signal handler: nothing here allocates, locks or throws.
__attribute__((visibility("default"))) void sane_qvx_cancel(SANE_Handle handle) {
    // Anything added to Scanner::cancel() must stay async-signal-safe: a mutex held by the
    // interrupted thread, for example, would deadlock. A null handle is ignored because the call
    // has no status to return.
    if (handle) scanner_of(handle)->cancel();
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_set_io_mode(SANE_Handle handle,
                                                                        SANE_Bool non_blocking) {
    if (!handle) return SANE_STATUS_INVAL;
    // Like the select call below, this runs without guarded(), so the Scanner method behind it
    // must not throw.
    return scanner_of(handle)->set_io_mode(non_blocking);
}

__attribute__((visibility("default"))) SANE_Status sane_qvx_get_select_fd(SANE_Handle handle,
                                                                          SANE_Int* fd) {
    if (!handle) return SANE_STATUS_INVAL;
    return scanner_of(handle)->get_select_fd(fd);
}

__attribute__((visibility("default"))) SANE_String_Const sane_qvx_strstatus(SANE_Status status) {
    // The results are string literals, so they stay valid for as long as the library is loaded and
    // the caller must not free them. There is no default label, which lets the compiler warn when
    // an enumerator has no case.
    switch (status) {
        case SANE_STATUS_GOOD:
            return "Success";
        case SANE_STATUS_UNSUPPORTED:
            return "Operation not supported";
        case SANE_STATUS_CANCELLED:
            return "Operation was cancelled";
        case SANE_STATUS_DEVICE_BUSY:
            return "Device busy";
        case SANE_STATUS_INVAL:
            return "Invalid argument";
        case SANE_STATUS_EOF:
            return "End of file reached";
        case SANE_STATUS_JAMMED:
            return "Document feeder jammed";
        case SANE_STATUS_NO_DOCS:
            return "Document feeder out of documents";
        case SANE_STATUS_COVER_OPEN:
            return "Scanner cover is open";
        case SANE_STATUS_IO_ERROR:
            return "Error during device I/O";
        case SANE_STATUS_NO_MEM:
            return "Out of memory";
        case SANE_STATUS_ACCESS_DENIED:
            return "Access to resource has been denied";
    }
    // A C caller can pass a number outside the enumeration; it matches no case and ends here, so
    // the result is never null.
    return "Unknown SANE status";
}

}  // extern "C"
