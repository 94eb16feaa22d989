#pragma once

// Writing a whole file so that the name always holds a complete file.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qvx::pipeline {

// Writes `bytes` to a new file in the folder of `path`, flushes it to the disk and renames it
// to `path`, replacing any file of that name in one step. A file that is replaced keeps its
// permissions; a new one gets 0666 less the umask. When `path` is a symbolic link of this user,
// the file it leads to is replaced (or created) the same way and the link stays; a link of
// another user is refused. On any failure (the folder cannot be written, the disk is full, the
// name is a folder, another user's link) the temporary file is removed, an existing file under
// `path` is left as it was, `error` (when given) says what failed, and the result is false.
// Blocks for the write and the flush; safe to call from any thread.
bool write_file_atomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                           std::string* error = nullptr);

}  // namespace qvx::pipeline
