#pragma once

#include <atomic>
#include <cstdint>

#include "link/stream_types.h"
#include "platform/auto_reset_event.h"

namespace qvx::link {

// The process-wide state of the camera link's frame stream: what the windows ask of the stream,
// what the stream's threads tell one another, and the values its per-frame control exchanges
// keep up to date; one object per process (tests build fresh ones). The render side reads it;
// what only the windows and the renderers share (save, print, quick save, the mini bar) is not
// here but the render side's own. Every member is read and written without a lock by several
// threads; each is a single atomic word, so relaxed loads and stores are enough where a thread
// only polls a flag. Buffers never pass through these flags: every hand-over of a buffer goes
// through the events of the stream (frame_stream.cpp).
struct StreamContext {
    // --- Stream state. The window thread writes live, frozen, closing, view_change_pending and
    // next_view_mode; the stream threads poll them.
    std::atomic<bool> live{false};     // the stream runs
    std::atomic<bool> frozen{false};   // a frozen picture is shown
    std::atomic<bool> closing{false};  // the program is ending
    std::atomic<ViewMode> view_mode{VIEW_HALF};
    std::atomic<ViewMode> next_view_mode{VIEW_HALF};  // what a pending view change applies
    std::atomic<bool> view_change_pending{false};
    std::atomic<bool> link_error{false};  // a bulk read failed; never cleared
    std::atomic<bool> render_a_running{false};
    std::atomic<bool> render_b_running{false};
    // Set while a frozen-picture thread shows its picture; cleared when a stream starts. The
    // viewer's keyboard hook reads it.
    std::atomic<bool> freeze_view_started{false};

    // --- Values that the stream's per-frame control exchanges keep up to date.
    std::atomic<std::uint32_t> camera_state{0};  // CameraStateWord
    std::atomic<std::uint32_t> image_state{0};   // ImageStateWord
    std::atomic<std::uint32_t> zoom_value{0};
    std::atomic<std::uint32_t> iris_value{0};
    // Set by the hold keys, cleared by their timers: the stream polls the value and the live
    // view writes it over the picture.
    std::atomic<bool> zoom_shown{false};
    std::atomic<bool> iris_shown{false};

    // Set by the last stream or frozen-picture thread to end while `closing` is set. Created
    // once, never re-created; the main window waits for it at exit.
    platform::AutoResetEvent stream_stopped;
};

// The settings the stream reads, kept by the settings store ("SafeMode", "AlwaysFull").
struct StreamSettings {
    // Sleep 75 ms after every high-speed read, for slow graphics.
    std::atomic<bool> safe_mode{false};
    // Take and keep pictures at full size in the half and quarter views.
    std::atomic<bool> always_full{false};
};

}  // namespace qvx::link
