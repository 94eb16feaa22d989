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
    // A box owned by the program's main window.
    virtual void show_message(const std::string& caption, const std::string& text,
                              MessageIcon icon) = 0;
    // A box without owner, for what is not about the main window (the image messages of the
    // renderers). A host without windows shows it as any other message.
    virtual void show_unowned_message(const std::string& caption, const std::string& text,
                                      MessageIcon icon) {
        show_message(caption, text, icon);
    }
    // Asks the program's main window to close, which ends the program.
    virtual void request_close() = 0;
};

}  // namespace qvx::link
