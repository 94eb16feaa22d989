/*
 * Keeps the last message shown and turns it into a line on standard error and an exit status.
 */
#include "desktop/program_exit.h"

#include <cstdio>

namespace qvx::desktop {

int exit_status_for(std::string_view caption) {
    // "Error (AHL00001)" has its parentheses at 6 and 15, so the code is the 8 characters from 7.
    // Searching from the end lets a caption hold earlier parentheses.
    const auto open = caption.rfind('(');
    const auto close = caption.rfind(')');
    const std::string_view code = open != std::string_view::npos && close > open
                                      ? caption.substr(open + 1, close - open - 1)
                                      : std::string_view();
    if (code == "AHL00001") return EXIT_NO_CAMERA;
    if (code == "AWN00001") return EXIT_CAMERA_BUSY;
    if (code == "AWN00002" || code == "USB00001") return EXIT_CANNOT_RUN_HERE;
    return EXIT_LINK_FAILED;
}

void EndingMessage::remember(const std::string& caption, const std::string& text) {
    std::lock_guard lock(mutex_);
    caption_ = caption;
    text_ = text;
}

int EndingMessage::report(std::string_view program) const {
    std::lock_guard lock(mutex_);
    // An empty caption stands for no message, so nothing is printed even if a text was remembered.
    if (caption_.empty()) return EXIT_LINK_FAILED;
    // The texts end in blanks of their own; a line of its own ends here.
    std::fprintf(stderr, "%.*s: %s: %s\n", static_cast<int>(program.size()), program.data(),
                 caption_.c_str(), text_.c_str());
    std::fflush(stderr);
    return exit_status_for(caption_);
}

}  // namespace qvx::desktop
