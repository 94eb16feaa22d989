#pragma once

#include <string>

namespace qvx::link {

enum class MessageIcon { WARNING, ERROR, INFORMATION, QUESTION };

// What the camera link asks of the program that holds it. The link does not know Qt: each
// program implements this (a message box owned by its main window; a test records the calls).
//
// Called from any thread, including the link's workers. show_message() may block until the
// user has answered (the link never holds a lock while calling it).
class LinkHost {
  public:
    virtual ~LinkHost() = default;
    virtual void show_message(const std::string& caption, const std::string& text,
                              MessageIcon icon) = 0;
    // Asks the program's main window to close, which ends the program.
    virtual void request_close() = 0;
};

}  // namespace qvx::link
