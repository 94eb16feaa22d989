#pragma once

#include <string>
#include <string_view>

namespace qvx::desktop {

// Appends one message box to the file named by QVX_MESSAGE_LOG, if set: the caption, a tab, and
// the text with line breaks written as \n, so that whole programs can be checked unattended.
// Safe from any thread; does nothing when the variable is unset or the file cannot be opened.
void append_message_log(std::string_view caption, std::string_view text);

// `text` on one line: each line break written as \n, as the log writes it.
std::string one_line(std::string_view text);

}  // namespace qvx::desktop
