#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sane/camera_access.h"
#include "sane/scan_options.h"
#include "sane/select_pipe.h"

namespace qvx::sane {

// One open device: what a SANE_Handle points to.
//
// States: idle (no acquisition), reading (sane_start() grabbed a still and converted it; the
// picture is handed out by read()), finished (the last byte went; read() gives the end of the
// file until the next start() or cancel()). start() blocks for the grab (one frame time: 45 ms
// for a full frame at high speed, 1.6 s at full speed); read() never blocks, in either I/O mode.
//
// Threads: every call comes from the frontend's thread, one at a time, except cancel(), which
// may come from any thread or a signal handler at any moment.
class Scanner {
  public:
    explicit Scanner(std::unique_ptr<CameraSession> camera);
    ~Scanner();
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    const SANE_Option_Descriptor* option_descriptor(SANE_Int option) const;
    SANE_Status control_option(SANE_Int option, SANE_Action action, void* value, SANE_Int* info);
    SANE_Status get_parameters(SANE_Parameters* params) const;
    SANE_Status start();
    SANE_Status read(SANE_Byte* data, SANE_Int max_length, SANE_Int* length);
    // Async-signal-safe: only counts the request and wakes the grab's canceller. A grab in
    // progress stops at once; the next read() answers SANE_STATUS_CANCELLED and ends the
    // acquisition.
    void cancel();
    SANE_Status set_io_mode(SANE_Bool non_blocking);
    SANE_Status get_select_fd(SANE_Int* fd);

  private:
    enum class State : std::uint8_t { IDLE, READING, FINISHED };
    void end_acquisition();

    std::unique_ptr<CameraSession> camera_;
    ScanOptions options_;
    State state_ = State::IDLE;
    ScanRequest scan_;  // what the acquisition in progress delivers
    std::vector<std::uint8_t> picture_;
    std::size_t delivered_ = 0;
    std::uint32_t cancel_mark_ = 0;
    SelectPipe select_;
};

}  // namespace qvx::sane
