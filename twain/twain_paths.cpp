/*
 * Chooses the temporary folder and puts the data source's fixed file names in it or in a folder
 * the caller gives.
 */
#include "twain/twain_paths.h"

#include <system_error>

namespace qvx::twain {

std::filesystem::path temp_folder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    // The error_code overload reports failure here instead of throwing.
    if (error || folder.empty()) return "/tmp";
    return folder;
}

std::filesystem::path trace_file(const std::filesystem::path& temp) {
    return temp / "twsrc.log";
}

std::filesystem::path default_transfer_file(const std::filesystem::path& temp) {
    return temp / "twain.bmp";
}

}  // namespace qvx::twain
