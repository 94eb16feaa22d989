#pragma once

#include <cstdint>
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

// The words of the command line that the tool reads itself (the fuzz test's way in):
// a command word of up to 8 hex digits, with or without 0x;
bool parse_command_word(std::string text, std::uint32_t& word);
// an effect mode by its name (normal, bw, ..., sharpness) or its number.
bool parse_effect_mode(const std::string& text, std::uint8_t& mode);

// The command line: options may stand anywhere among the command's words.
struct ToolArguments {
    std::string camera;  // --camera VALUE or --camera=VALUE; empty: QVX_CAMERA, else usb
    bool help = false;
    bool version = false;
    std::vector<std::string> words;  // the command and its arguments, in order
};
// Fills `parsed`; on a malformed option, the sentence that says what is wrong.
std::string parse_tool_arguments(const std::vector<std::string>& args, ToolArguments& parsed);

// Runs the camera tool with its arguments (without the program name).
int run_camera_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace qvx::tools
