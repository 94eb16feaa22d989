#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/camera_words.h"
#include "sim/picture.h"

// A model of the document camera's firmware: the state that the command words change, the
// replies to the queries and the frames of the bulk pipe. It knows nothing of how it is
// reached, so that the in-process USB kit and a USB/IP export can share it.
namespace qvx::sim {

struct FirmwareConfig {
    // How many FN_QUERY_CAMERA_STATE queries are answered with CAM_BUSY before the camera is
    // ready (its own start-up); `busy_forever` keeps it busy for good.
    std::uint32_t busy_queries = 3;
    bool busy_forever = false;
    // State and zoom replies that fail the link's validity tests (bit 23 clear).
    bool invalid_replies = false;
    // No picture memory fitted: CAM_MEMORY_ABSENT set, the memory functions do nothing.
    bool memory_absent = false;
    // Row order of the frames, see FrameRecipe::bottom_up.
    bool bottom_up_rows = true;
};

// The hold functions run from their start word until FN_STOP (or another hold word).
enum class HoldFunction : std::uint8_t { NONE, ZOOM, FOCUS, IRIS, RED, BLUE };

struct OpticsPreset {
    int zoom = ZOOM_WIDE;
    int focus = FOCUS_SHARP;
    int iris = IRIS_DEFAULT;
    bool operator==(const OpticsPreset&) const = default;
};

// A copy of everything the firmware holds, at one moment (the hold functions evaluated then).
struct FirmwareState {
    PictureParams picture;  // what the live picture is set to (the optics as they are now)
    bool hz = false;
    bool frozen = false;
    DisplayMode display = DisplayMode::LIVE;
    int shown_memory = 0;  // 1..8 for RECALL and DIVIDED
    bool shifted = false;
    std::array<bool, MEMORY_COUNT> memory_stored{};
    std::array<OpticsPreset, PRESET_COUNT> presets{};
    std::uint16_t frame_size = FRAME_SIZE_HALF;  // the last valid FN_FRAME_SIZE argument
    int frame_width = 512;
    int frame_height = 384;
    bool bottom_up_rows = true;
    HoldFunction hold = HoldFunction::NONE;
    int hold_direction = 0;  // +1 (tele, far, more) or -1
    std::uint32_t busy_remaining = 0;
    bool busy_forever = false;
    // The words the two state queries would answer now (without using up a busy answer).
    std::uint32_t camera_state_word = 0;
    std::uint32_t image_state_word = 0;
    std::uint64_t frames_completed = 0;
    std::uint32_t exit_count = 0;
    std::uint32_t awc_count = 0;
};

// Thread-safe: handle_control() and read_frame_bytes() may run at the same time on different
// threads, and state() from any thread. Time (the hold functions) comes from platform::now_ms().
class Firmware {
  public:
    explicit Firmware(const FirmwareConfig& config = {});
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // One vendor control request. Request SIM_VENDOR_REQUEST carries a command word (value =
    // function code, index = argument) and gets the 32-bit reply that the device sends
    // big-endian; unknown function codes answer 0. Any other request code is not understood:
    // *stall is set (the device stalls the control pipe) and the result is 0.
    std::uint32_t handle_control(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 bool* stall);
    // The same for a whole command word.
    std::uint32_t handle_command(std::uint32_t word);

    // The bulk IN stream: fills all of `out` with frame bytes and returns out.size(). Frames
    // follow one another without gaps, so a reader may take a frame whole or in chunks; a
    // frame's picture is fixed when its first byte is read. After FN_FRAME_SIZE the next byte
    // read is the first byte of a frame of the new size.
    std::size_t read_frame_bytes(std::span<std::uint8_t> out);
    // Size in bytes of the frames that the stream delivers now.
    std::size_t frame_bytes() const;
    // Frames whose last byte has been read.
    std::uint64_t frames_completed() const;

    FirmwareState state() const;
    // What a frame started now would show.
    FrameRecipe current_recipe() const;

  private:
    struct Hold {
        HoldFunction function = HoldFunction::NONE;
        int direction = 0;
        std::uint64_t start_ms = 0;
        int start_value = 0;
    };

    std::uint32_t execute(std::uint16_t function, std::uint16_t argument);
    PictureParams picture_now(std::uint64_t now) const;
    void start_hold(HoldFunction function, std::uint16_t argument, std::uint64_t now);
    void stop_hold(std::uint64_t now);
    int* hold_target(HoldFunction function);
    std::uint32_t camera_state_bits() const;
    std::uint32_t image_state_bits() const;
    FrameRecipe recipe_locked(std::uint64_t now) const;
    void begin_frame();

    const FirmwareConfig config_;

    // Guards everything the command words change.
    mutable std::mutex state_mutex_;
    PictureParams picture_;  // hold values as of the hold's start
    Hold hold_;
    bool hz_ = false;
    bool frozen_ = false;
    PictureParams frozen_picture_;
    DisplayMode display_ = DisplayMode::LIVE;
    int shown_memory_ = 0;
    bool shifted_ = false;
    std::array<std::optional<PictureParams>, MEMORY_COUNT> memories_{};
    std::array<OpticsPreset, PRESET_COUNT> presets_{};
    std::uint16_t frame_size_ = FRAME_SIZE_HALF;
    std::uint64_t frame_size_generation_ = 0;
    std::uint32_t busy_remaining_;
    std::uint32_t exit_count_ = 0;
    std::uint32_t awc_count_ = 0;

    // Guards the stream: the frame being read and the renderer's buffers. Taken before
    // state_mutex_ when both are needed, never the other way round.
    mutable std::mutex stream_mutex_;
    std::vector<std::uint8_t> frame_;
    std::optional<FrameRecipe> frame_recipe_;  // what frame_ holds
    std::uint64_t frame_generation_ = 0;       // frame_size_generation_ when frame_ began
    std::size_t position_ = 0;                 // 0: the next byte starts a new frame
    std::atomic<std::uint64_t> frames_completed_{0};
    RenderScratch scratch_;
};

// Frame width and height for an FN_FRAME_SIZE argument (0, 1, 2).
int frame_width_for(std::uint16_t frame_size);
int frame_height_for(std::uint16_t frame_size);

}  // namespace qvx::sim
