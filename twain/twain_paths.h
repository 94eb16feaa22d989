#pragma once

#include <filesystem>

// Where the data source's fixed file names of the original platform ("c:\twsrc.log",
// "c:\twain.bmp") live here: in the temp directory (TMPDIR, else /tmp).
namespace qvx::twain {

std::filesystem::path temp_folder();
// The trace file that MSG_OPENDS deletes; nothing writes it.
std::filesystem::path trace_file(const std::filesystem::path& temp = temp_folder());
// The file name DAT_SETUPFILEXFER reports and a file transfer writes to before any MSG_SET.
std::filesystem::path default_transfer_file(const std::filesystem::path& temp = temp_folder());

}  // namespace qvx::twain
