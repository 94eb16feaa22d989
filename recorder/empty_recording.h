#pragma once

#include <string>

#include "recorder/recorder_engine.h"

namespace qvx::recorder {

// A recording that a failure ended before its first frame (no sound, a disk that refused the
// first sample) leaves a file with headers only. The recorder removes it once the recording's
// threads have ended, so that a failure leaves no empty file behind; a file with frames stays,
// and so does whatever was at the path when the recording never started. True when it removed
// the file. A file that cannot be removed is reported on standard error.
bool remove_empty_failed_recording(const RecordingReport& report, const std::string& path);

}  // namespace qvx::recorder
