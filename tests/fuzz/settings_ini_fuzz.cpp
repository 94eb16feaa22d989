// The viewer's settings store as a hand edit (or a broken disk) can leave it: any text as the INI
// file, read as the viewer reads it at start and at every quick save. Each input is written to a
// file of its own name, since the settings library keeps what it parsed of a file while the file
// keeps its size and time.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "viewer/settings_store.h"

namespace {

std::filesystem::path g_folder;

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = std::filesystem::temp_directory_path() /
               ("qvx-settings-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(g_folder);
    // The default folder comes from the user's pictures folder: keep it inside the fuzz folder.
    ::setenv("HOME", g_folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_folder / "config").c_str(), 1);
    ::unsetenv("XDG_PICTURES_DIR");
    std::atexit([] { std::filesystem::remove_all(g_folder); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::uint64_t number = 0;
    const auto path = g_folder / ("store-" + std::to_string(++number) + ".ini");
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const qvx::viewer::ViewerSettings settings = qvx::viewer::load_viewer_settings_from(path);
    check(!settings.quick_cap.empty());
    std::filesystem::remove(path);
    return 0;
}
