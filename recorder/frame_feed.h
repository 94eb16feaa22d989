#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "pipeline/convert_yuv420.h"
#include "recorder/fault_plan.h"
#include "recorder/media_result.h"
#include "recorder/recorder_types.h"

// The per-frame work of the consumers: the 180-degree turn, the overlay text and the drawing
// surface it is drawn with, and the timing of a recording (its picture clock, the pacing that
// keeps picture time with wall time, and its sound clock).
namespace qvx::recorder {

// Turns a converted 512 x 384 picture by 180 degrees (mirrored left-right and top-bottom) in
// two passes through `turn` (PICTURE_BYTES): every row reversed into the turn buffer, then the
// rows copied back in reverse order. The three bytes of a pixel keep their order.
void flip_180(std::uint8_t* picture, std::uint8_t* turn);

// The overlay text of one frame: "%04d.%02d.%02d %02d:%02d:%02d  %s" with the time stamp and
// the caption (two blanks between), the stamp alone, the caption alone, or nothing.
std::string overlay_text(const std::tm& local, bool stamp_time, bool caption_on,
                         std::string_view caption);

// The picture clock of a recording, in 100 ns units: T starts at 0 and grows by D per picture
// written (a repeated picture included); F counts the pictures. sound_start() and sound_stop()
// are the times a sound buffer of D written with the picture would take, three frames after
// it; the recording thread times its sound by SoundClock instead, which does not assume one
// buffer per picture.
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

// Keeps a recording's picture time equal to wall time, whatever pace the camera keeps. The
// file holds one picture every D (its fixed frame rate); the picture of slot k stands for the
// wall time k * D after the first one. A camera frame that arrives at wall time w belongs to the
// nearest slot, round(w / D), so a camera that runs a little early or late around the file's
// rate still fills every slot once. A frame whose slot is already filled is dropped (the camera
// is faster than the file); slots the camera left empty (it was slower) take the last picture
// again, so that a file plays as long as it was recorded and its sound stays in step. At most a
// second of slots is filled again before one frame: after a long gap (or on a machine that
// cannot write pictures as fast as the file's rate) the pictures catch up over the next frames
// instead of the recording falling ever further behind with repeats.
class PicturePacer {
  public:
    struct Placement {
        bool drop = false;          // the frame's slot is filled: the frame is not recorded
        std::uint64_t repeats = 0;  // slots to fill with the previous picture before this one
    };

    explicit PicturePacer(std::int32_t frame_rate)
        : duration_(SampleClock(frame_rate).duration),
          max_repeats_(static_cast<std::uint64_t>(frame_rate > 0 ? frame_rate : FRAME_RATE)) {}

    // Places the frame that arrived at `now_ms` (any millisecond clock that does not go back);
    // the first frame placed is slot 0.
    Placement place(std::uint64_t now_ms);
    // Slots filled so far, the frames placed and their repeats.
    std::uint64_t slots_filled() const { return next_slot_; }
    // When the next slot to fill stands, on the clock of place(); 0 before the first frame.
    std::uint64_t next_slot_ms() const;

  private:
    std::int64_t duration_;  // D in 100 ns units
    std::uint64_t max_repeats_;
    std::uint64_t origin_ms_ = 0;
    std::uint64_t next_slot_ = 0;
};

// The times of a recording's sound, in 100 ns units. The captured sound is written in the order
// it came, without gaps, from three frame times after the first picture; each sample's time
// follows from the sound written before it, so buffers of any length and a sound server that
// delivers in bursts keep the sound's own pace.
class SoundClock {
  public:
    explicit SoundClock(std::int32_t frame_rate) : offset_(3 * SampleClock(frame_rate).duration) {}

    // The time of the next sound byte to be written, and of the byte after `bytes` more.
    std::int64_t start() const { return time_of(written_); }
    std::int64_t stop_after(std::size_t bytes) const { return time_of(written_ + bytes); }
    void advance(std::size_t bytes) { written_ += bytes; }
    // Sound bytes written so far.
    std::uint64_t written() const { return written_; }

  private:
    std::int64_t time_of(std::uint64_t bytes) const;

    std::int64_t offset_;
    std::uint64_t written_ = 0;
};

// Where the consumers paint the converted picture (bottom-up rows, blue-green-red), without the
// overlay. Called on the consumer threads; an implementation copies what it needs before it
// returns and never touches a widget on that thread.
class PictureSink {
  public:
    virtual ~PictureSink() = default;
    virtual void present(const std::uint8_t* bottom_up_picture) = 0;
};

// The recording thread's drawing surface: the picture the video sample carries, in the format
// the writer takes (VideoPicture), and text over it in white on black, every character cell
// filled, in a 16-pixel Arial-compatible font, at the top-left corner of the visible picture,
// cut off at the right edge. On the I420 picture the text is its luma (black 16, white 235, the
// font's antialiased edges between) over neutral chroma, as an RGB picture with that text would
// convert. The text is rendered again only when it changes (the stamp does once a second).
// Needs a QGuiApplication (the font database). Used on one thread only.
class OverlaySurface {
  public:
    // Result of making the surface: the failing step's result and which step it was.
    struct Made {
        std::unique_ptr<OverlaySurface> surface;
        media::Step failed_step = media::Step::CREATE_SURFACE;
        media::Result result = media::MEDIA_OK;
    };
    static Made make(const media::FaultPlan* faults,
                     VideoPicture format = VideoPicture::BGR_BOTTOM_UP);

    ~OverlaySurface();
    OverlaySurface(const OverlaySurface&) = delete;
    OverlaySurface& operator=(const OverlaySurface&) = delete;

    VideoPicture format() const;
    // The picture the video sample carries: PICTURE_BYTES of bottom-up blue, green, red (the
    // DIB section) or PICTURE_YUV420_BYTES of I420.
    std::span<std::uint8_t> picture();
    std::uint8_t* pixels() { return picture().data(); }
    // The I420 picture's planes (format YUV420 only).
    pipeline::Yuv420Planes planes();
    // Draws `utf8` over the picture. An empty text draws nothing.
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
