#pragma once

// A test program that plays the TWAIN source manager and the application for the built data
// source library: it loads the stand-in source manager first (as an application loads the real
// one), then the library the way the source manager loads it, and drives it with the triplets that
// applications send. Shared by the tests of the library with and without its view panel, and by
// the test host that is itself a Qt application.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/twain/expected_still.h"
#include "tests/twain/packed_value.h"
#include "tests/twain/stand_in_dsm.h"
#include "twain/twain_types.h"

namespace qvx::twain::testing {

inline const std::filesystem::path LIBRARY = QVX_TWAIN_LIBRARY;
inline const std::string STAND_IN = QVX_TWAIN_STAND_IN_DSM;
inline constexpr TW_UINT32 LIBRARY_SOURCE_ID = 3;
inline constexpr TW_UINT32 LIBRARY_APP_ID = 1;
// How long a test waits for a notification (real time); it only bounds a failing test.
inline constexpr int LIBRARY_WAIT_MS = 30'000;

inline std::filesystem::path make_temp(const char* what) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string("qvx-twain-") + what + "-XXXXXX"))
            .string();
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string read_text(const std::filesystem::path& path) {
    const auto bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

// The process the library is loaded into: its own runtime and temp folders (the single-instance
// lock lives in the runtime folder), the simulated camera, the stand-in source manager and a
// message log.
class LibraryHost {
  public:
    // Once per test program.
    static void set_up(const std::string& camera) {
        runtime_ = make_temp("runtime");
        temp_ = make_temp("tmp");
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        ::setenv("TMPDIR", temp_.c_str(), 1);
        ::setenv("QVX_CAMERA", camera.c_str(), 1);
        ::setenv("QVX_TWAIN_DSM", STAND_IN.c_str(), 1);
        ::setenv("QVX_MESSAGE_LOG", message_log().c_str(), 1);
        void* manager = dlopen(STAND_IN.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(manager, nullptr) << dlerror();
        count = reinterpret_cast<decltype(count)>(dlsym(manager, "stand_in_dsm_count"));
        get = reinterpret_cast<decltype(get)>(dlsym(manager, "stand_in_dsm_get"));
        wait = reinterpret_cast<decltype(wait)>(dlsym(manager, "stand_in_dsm_wait"));
        reset = reinterpret_cast<decltype(reset)>(dlsym(manager, "stand_in_dsm_reset"));
        set_callback =
            reinterpret_cast<decltype(set_callback)>(dlsym(manager, "stand_in_dsm_set_callback"));
        ASSERT_TRUE(count && get && wait && reset && set_callback);
        keep_dependencies();
    }
    static void tear_down() {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
        std::filesystem::remove_all(temp_, ignored);
    }
    static const std::filesystem::path& runtime() { return runtime_; }
    static const std::filesystem::path& temp() { return temp_; }
    static std::filesystem::path message_log() { return temp_ / "messages.log"; }

    static inline int (*count)() = nullptr;
    static inline int (*get)(int, StandInNotification*) = nullptr;
    static inline int (*wait)(int, int) = nullptr;
    static inline void (*reset)() = nullptr;
    static inline void (*set_callback)(StandInCallback, void*) = nullptr;

  private:
    // The libraries the data source needs (Qt, the C++ runtime, libusb) are loaded once for good,
    // as an application has its toolkit loaded already: unloading the source then unloads the
    // source alone, and the start-up allocations of libraries outside the project (an OpenMP
    // runtime under Qt) do not show as leaks of a module that went away.
    static void keep_dependencies() {
        void* probe = dlopen(LIBRARY.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << dlerror();
        link_map* map = nullptr;
        ASSERT_EQ(dlinfo(probe, RTLD_DI_LINKMAP, &map), 0);
        std::vector<std::string> needed;
        for (link_map* m = map ? map->l_next : nullptr; m; m = m->l_next) {
            if (m->l_name && *m->l_name) needed.emplace_back(m->l_name);
        }
        for (const auto& name : needed)
            dlopen(name.c_str(), RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        dlclose(probe);
    }

    static inline std::filesystem::path runtime_;
    static inline std::filesystem::path temp_;
};

// How a waiting test lets time pass: by default it blocks in the stand-in source manager's own
// wait; a test host with an event loop runs that loop instead.
using Pause = std::function<void(int ms)>;

inline int notifications_of(TW_UINT16 msg) {
    int n = 0;
    for (int i = 0; i < LibraryHost::count(); ++i) {
        StandInNotification note{};
        if (LibraryHost::get(i, &note) && note.msg == msg) ++n;
    }
    return n;
}

inline bool wait_for(TW_UINT16 msg, int count = 1, const Pause& pause = {}) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(LIBRARY_WAIT_MS);
    while (notifications_of(msg) < count && std::chrono::steady_clock::now() < deadline) {
        if (pause) {
            pause(20);
        } else {
            LibraryHost::wait(LibraryHost::count() + 1, 100);
        }
    }
    return notifications_of(msg) >= count;
}

// Rows turned over: bottom row first becomes top row first, and back.
inline std::vector<std::uint8_t> rows_turned(const std::vector<std::uint8_t>& pixels, int width,
                                             int height) {
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> out(pixels.size());
    for (int y = 0; y < height && pixels.size() == row * height; ++y) {
        std::memcpy(out.data() + row * (height - 1 - y), pixels.data() + row * y, row);
    }
    return out;
}

struct ScanCase {
    const char* name;
    TW_UINT16 mechanism;
};
inline constexpr ScanCase SCANS[] = {
    {"Native", TWSX_NATIVE},
    {"Memory", TWSX_MEMORY},
    {"File", TWSX_FILE},
};

// One load of the library, as the source manager makes it.
class Loaded {
  public:
    explicit Loaded(const std::filesystem::path& path = LIBRARY) : path_(path) {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) ADD_FAILURE() << dlerror();
        if (handle_) entry_ = reinterpret_cast<DsEntryProc>(dlsym(handle_, "DS_Entry"));
    }
    ~Loaded() { unload(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool ok() const { return entry_ != nullptr; }
    // True when the library really went away.
    bool unload() {
        if (!handle_) return true;
        dlclose(handle_);
        handle_ = nullptr;
        entry_ = nullptr;
        void* still = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (still) dlclose(still);
        return still == nullptr;
    }

    // The application's identity arrives as a fresh copy on the stack of every call.
    TW_UINT16 call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
        TW_IDENTITY app{};
        app.Id = LIBRARY_APP_ID;
        app.ProtocolMajor = 1;
        app.ProtocolMinor = 9;
        app.SupportedGroups = DG_CONTROL | DG_IMAGE;
        std::strcpy(app.ProductName, "Library Test Host");
        return entry_(&app, dg, dat, msg, data);
    }
    TW_UINT16 status() {
        TW_STATUS s{};
        call(DG_CONTROL, DAT_STATUS, MSG_GET, &s);
        return s.ConditionCode;
    }
    // The source manager reads the identity without an origin whenever it loads the library,
    // and gives the library up when that fails.
    TW_UINT16 read_identity(TW_IDENTITY* id) {
        return entry_(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, id);
    }
    TW_UINT16 open() {
        TW_IDENTITY id{};
        if (read_identity(&id) != TWRC_SUCCESS) return TWRC_FAILURE;
        id.Id = LIBRARY_SOURCE_ID;  // what the source manager assigns
        return call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id);
    }
    TW_UINT16 close() {
        TW_IDENTITY id{};
        return call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &id);
    }
    TW_UINT16 enable(bool show_ui) {
        TW_USERINTERFACE ui{static_cast<TW_BOOL>(show_ui ? 1 : 0), 0, nullptr};
        return call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    }
    TW_UINT16 disable() {
        TW_USERINTERFACE ui{0, 0, nullptr};
        return call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    }
    TW_UINT16 end_transfer(TW_UINT16* count = nullptr) {
        TW_PENDINGXFERS pending{0x5555, 0};
        const TW_UINT16 rc = call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
        if (count) *count = pending.Count;
        return rc;
    }
    TW_UINT16 set_onevalue(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
        auto* container = static_cast<std::uint8_t*>(std::calloc(1, 8));
        std::memcpy(container, &type, 2);
        std::memcpy(container + 2, &item, 4);
        TW_CAPABILITY c{cap, TWON_ONEVALUE, container};
        const TW_UINT16 rc = call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
        std::free(container);
        return rc;
    }
    // The current value of a one-value capability.
    TW_UINT32 current(TW_UINT16 cap) {
        TW_CAPABILITY c{cap, 0, nullptr};
        if (call(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c) != TWRC_SUCCESS) return 0xDEAD;
        TW_UINT32 item = 0;
        std::memcpy(&item, static_cast<std::uint8_t*>(c.hContainer) + 2, 4);
        std::free(c.hContainer);
        return item;
    }
    // Chooses the transfer mechanism (and for a file transfer its file) before MSG_ENABLEDS.
    void choose_transfer(TW_UINT16 mechanism, const std::filesystem::path& file) {
        EXPECT_EQ(set_onevalue(ICAP_XFERMECH, TWTY_UINT16, mechanism), TWRC_SUCCESS);
        EXPECT_EQ(current(ICAP_XFERMECH), mechanism);
        if (mechanism == TWSX_FILE) {
            TW_SETUPFILEXFER setup{};
            std::strcpy(setup.FileName, file.c_str());
            setup.Format = TWFF_BMP;
            EXPECT_EQ(call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
        }
    }
    // After MSG_XFERREADY: the image information, then the picture by `mechanism`, as its rows
    // bottom row first, blue-green-red (how the native transfer and the file hold them). The
    // transfer is not ended.
    std::vector<std::uint8_t> transfer(TW_UINT16 mechanism, const std::filesystem::path& file,
                                       int* width, int* height) {
        std::vector<std::uint8_t> pixels;
        TW_IMAGEINFO info{};
        EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        const int w = value(info.ImageWidth);
        const int h = value(info.ImageLength);
        *width = w;
        *height = h;
        EXPECT_EQ(info.BitsPerPixel, 24);
        const std::size_t row = static_cast<std::size_t>(w) * 3;
        const std::size_t bytes = row * static_cast<std::size_t>(h);
        if (mechanism == TWSX_NATIVE) {
            TW_HANDLE handle = nullptr;
            EXPECT_EQ(call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle), TWRC_XFERDONE);
            if (handle) {
                const auto* dib = static_cast<const std::uint8_t*>(handle);
                pixels.assign(dib + 40, dib + 40 + bytes);
                std::free(handle);
            }
        } else if (mechanism == TWSX_MEMORY) {
            TW_SETUPMEMXFER setup{};
            EXPECT_EQ(call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
            std::vector<std::uint8_t> buffer(setup.MinBufSize);
            std::vector<std::uint8_t> top_down;
            for (TW_UINT16 rc = TWRC_SUCCESS; rc == TWRC_SUCCESS;) {
                TW_IMAGEMEMXFER xfer{};
                xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, setup.MinBufSize, buffer.data()};
                rc = call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
                EXPECT_TRUE(rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) << rc;
                EXPECT_EQ(xfer.YOffset * xfer.BytesPerRow, top_down.size());
                top_down.insert(top_down.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
            }
            // Back to the bitmap's own order: bottom row first, blue-green-red.
            EXPECT_EQ(top_down.size(), bytes);
            if (top_down.size() == bytes) {
                pixels.resize(bytes);
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* from = top_down.data() + (h - 1 - y) * row;
                    std::uint8_t* to = pixels.data() + y * row;
                    for (int x = 0; x < w; ++x) {
                        to[3 * x] = from[3 * x + 2];
                        to[3 * x + 1] = from[3 * x + 1];
                        to[3 * x + 2] = from[3 * x];
                    }
                }
            }
        } else {
            EXPECT_EQ(call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
            const auto file_bytes = read_file(file);
            EXPECT_EQ(file_bytes.size(), 54u + bytes);
            if (file_bytes.size() == 54u + bytes)
                pixels.assign(file_bytes.begin() + 54, file_bytes.end());
        }
        return pixels;
    }

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    DsEntryProc entry_ = nullptr;
};

}  // namespace qvx::twain::testing
