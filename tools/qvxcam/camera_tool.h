#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qvx::tools {

// Exit codes of the camera tool.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_USAGE = 1;
inline constexpr int EXIT_NO_CAMERA = 2;
inline constexpr int EXIT_LINK_FAILED = 3;
inline constexpr int EXIT_NOT_READY = 4;
inline constexpr int EXIT_BUSY = 5;
inline constexpr int EXIT_WRITE_FAILED = 6;

// Runs the camera tool with its arguments (without the program name).
int run_camera_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvx::tools
