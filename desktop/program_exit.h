#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace qvx::desktop {

// Exit statuses of the viewer and the recorder (their manual pages list them).
inline constexpr int EXIT_DONE = 0;              // ended by the user
inline constexpr int EXIT_BAD_COMMAND_LINE = 1;  // an option was not understood
inline constexpr int EXIT_NO_CAMERA = 2;         // no camera (AHL00001), unknown backend
inline constexpr int EXIT_LINK_FAILED = 3;       // not ready, unplugged, a transfer failed
inline constexpr int EXIT_CAMERA_BUSY = 4;       // another program drives the camera (AWN00001)
inline constexpr int EXIT_CANNOT_RUN_HERE = 5;   // screen too small (AWN00002), USB 1.1 (USB00001)

// The status of a program that ended after the message with this caption ("Error (AHL00001)"):
// chosen by the code in parentheses; any other code is a failed link.
int exit_status_for(std::string_view caption);

// The last message box a program showed, so that a program that ends on a failure can say on
// standard error what its box said. Thread-safe.
class EndingMessage {
  public:
    void remember(const std::string& caption, const std::string& text);
    // Writes "PROGRAM: CAPTION: TEXT" to standard error and gives the exit status for the
    // caption; EXIT_LINK_FAILED when no message was shown.
    int report(std::string_view program) const;

  private:
    mutable std::mutex mutex_;
    std::string caption_;  // guarded by mutex_
    std::string text_;     // guarded by mutex_
};

}  // namespace qvx::desktop
