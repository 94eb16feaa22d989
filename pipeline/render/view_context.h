#pragma once

#include <atomic>

namespace qvx::render {

// The live view's share of the process-wide state: what the windows ask of the render threads
// (save, print and quick save of the frozen picture; the mini control bar of the screen view),
// where the screen view stands, and what the render threads tell back. One per live view (the
// viewer's; tests build fresh ones), beside the link's StreamContext, which holds what the
// stream itself uses. Every member is a single atomic word read and written without a lock by
// the windows and the render threads; relaxed loads and stores are enough where a thread only
// polls it.
struct ViewContext {
    // --- Requests served by the frozen-picture threads, in the order save, print, quick save.
    // The windows set them; the frozen picture clears save and print once served, and the
    // stream takes the quick save at the picture's end (StreamRenderers::take_quick_save).
    std::atomic<bool> save_requested{false};
    std::atomic<bool> print_requested{false};
    std::atomic<bool> quick_save_requested{false};
    std::atomic<bool> quick_save_busy{false};  // set with quick_save_requested, cleared at the end

    // --- Renderer state.
    std::atomic<bool> first_frame_shown{false};  // set after the first painted frame, never cleared
    // Screen view: the render thread shows the mini control bar on every frame while
    // minibar_shown is set and panel_chosen is clear, and hides it otherwise.
    std::atomic<bool> minibar_shown{true};
    std::atomic<bool> panel_chosen{true};
    // Corner of the 1024 x 768 picture in the screen view, computed once at start-up.
    std::atomic<int> screen_x{0};
    std::atomic<int> screen_y{0};
};

}  // namespace qvx::render
