#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "recorder/fault_plan.h"
#include "recorder/media_result.h"
#include "recorder/recorder_types.h"

// The per-frame work of the consumers: the 180-degree turn, the overlay text and the drawing
// surface it is drawn with, and the sample clock of a recording.
namespace qvx::recorder {

// Turns a converted 512 x 384 picture by 180 degrees (mirrored left-right and top-bottom) in
// two passes through `turn` (PICTURE_BYTES): every row reversed into the turn buffer, then the
// rows copied back in reverse order. The three bytes of a pixel keep their order.
void flip_180(std::uint8_t* picture, std::uint8_t* turn);

// The overlay text of one frame: "%04d.%02d.%02d %02d:%02d:%02d  %s" with the time stamp and
// the caption (two blanks between), the stamp alone, the caption alone, or nothing.
std::string overlay_text(const std::tm& local, bool stamp_time, bool caption_on,
                         std::string_view caption);

// The sample clock of a recording, in 100 ns units: T starts at 0 and grows by D per frame,
// whatever the real time between frames; F counts the frames. The sound of a frame is stamped
// three frames after its picture.
struct SampleClock {
    explicit SampleClock(std::int32_t frame_rate)
        : duration(10'000'000 / (frame_rate > 0 ? frame_rate : FRAME_RATE)) {}

    std::int64_t time = 0;   // T
    std::int64_t duration;   // D (500,000 at 20 frames per second)
    std::int64_t media = 0;  // F

    std::int64_t video_start() const { return time; }
    std::int64_t video_stop() const { return time + duration; }
    std::int64_t sound_start() const { return time + 3 * duration; }
    std::int64_t sound_stop() const { return time + 4 * duration; }
    std::int64_t media_start() const { return media; }
    std::int64_t media_stop() const { return media + 1; }
    void advance() {
        time += duration;
        media += 1;
    }
};

// Where the consumers paint the converted picture (bottom-up rows, blue-green-red), without the
// overlay. Called on the consumer threads; an implementation copies what it needs before it
// returns and never touches a widget on that thread.
class PictureSink {
  public:
    virtual ~PictureSink() = default;
    virtual void present(const std::uint8_t* bottom_up_picture) = 0;
};

// The recording thread's drawing surface: text in white on black, every character cell filled,
// in a 16-pixel Arial-compatible font, at the top-left corner of the visible picture, cut off
// at the right edge. Needs a QGuiApplication (the font database). Used on one thread only.
class OverlaySurface {
  public:
    // Result of making the surface: the failing step's result and which step it was.
    struct Made {
        std::unique_ptr<OverlaySurface> surface;
        media::Step failed_step = media::Step::CREATE_SURFACE;
        media::Result result = media::MEDIA_OK;
    };
    static Made make(const media::FaultPlan* faults);

    ~OverlaySurface();
    OverlaySurface(const OverlaySurface&) = delete;
    OverlaySurface& operator=(const OverlaySurface&) = delete;

    // The DIB section: the bottom-up picture (PICTURE_BYTES) that the video sample carries.
    std::uint8_t* pixels();
    // Draws `utf8` over the DIB section's picture. An empty text draws nothing.
    void draw(std::string_view utf8);
    // The font's pixel size, chosen so that its cell (ascent + descent) fits 16 pixels.
    int font_pixel_size() const;

    static constexpr int CELL_HEIGHT = 16;

  private:
    struct Impl;
    explicit OverlaySurface(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvx::recorder
