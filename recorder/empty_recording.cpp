/*
 * Deletes a recording's file when the report shows that it started, finished, failed and delivered
 * no frame.
 */
#include "recorder/empty_recording.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace qvx::recorder {

bool remove_empty_failed_recording(const RecordingReport& report, const std::string& path) {
    if (!report.started || !report.finished || report.failure_code == 0 ||
        report.frames_delivered != 0 || path.empty()) {
        return false;
    }
    // With an error code, remove does not throw. A file already gone is no error: nothing is
    // printed and the result is false.
    std::error_code error;
    const bool removed = std::filesystem::remove(path, error);
    if (error) {
        std::fprintf(stderr,
                     "qvxavicap: the recording %s ended before its first frame, and the empty "
                     "file could not be removed (%s); delete it by hand\n",
                     path.c_str(), error.message().c_str());
    }
    return removed;
}

}  // namespace qvx::recorder
