#pragma once

#include <atomic>
#include <cstdint>

#include "link/stream_types.h"

namespace qvx::viewer {

using link::is_full_size_view;
using link::VIEW_FULL;
using link::VIEW_HALF;
using link::VIEW_QUARTER;
using link::VIEW_SCREEN;
using link::ViewMode;

// The number-key modes of the control panel.
inline constexpr std::uint8_t KEY_MODE_NONE = 0;
inline constexpr std::uint8_t KEY_MODE_PRESET_EXECUTE = 1;
inline constexpr std::uint8_t KEY_MODE_PRESET_SAVE = 2;
inline constexpr std::uint8_t KEY_MODE_IMAGE_SAVE = 4;
inline constexpr std::uint8_t KEY_MODE_IMAGE_RECALL = 8;
inline constexpr std::uint8_t KEY_MODE_IMAGE_DIVIDE = 16;

// The viewer's own flags beside the shared stream context (link/stream_context.h), which holds
// every flag that the stream and render threads read.
struct ViewerState {
    std::atomic<std::uint8_t> preset_key_mode{KEY_MODE_NONE};
    // The last state words that the status display showed (0: none yet); the panel-refresh
    // worker and the stream's reset touch them.
    std::atomic<std::uint32_t> shown_camera_state{0};
    std::atomic<std::uint32_t> shown_image_state{0};
    // What the status display found: a memory display, the split screen.
    std::atomic<bool> memory_display_shown{false};
    std::atomic<bool> split_screen_shown{false};
};

}  // namespace qvx::viewer
