#pragma once

#include <QPoint>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "link/link_host.h"
#include "link/stream_context.h"
#include "link/stream_host.h"
#include "link/stream_renderers.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/frame_sink.h"
#include "pipeline/render/placement.h"
#include "pipeline/render/still_output.h"
#include "pipeline/render/text_stamp.h"
#include "pipeline/render/view_context.h"

namespace qvx::render {

// The render side of the frame stream: what render A and render B (high speed), the chunk
// renderer (full speed) and the two frozen-picture threads do with each frame, chunk and frozen
// picture the stream hands them (link/stream_renderers.h). The stream owns those threads and
// their events; these only convert and paint, on the calling thread. Every picture ends in the
// frame sink as the composed frame of its view: the picture at the view's size with the value
// text, the histogram graph or the frozen picture's note drawn over it, and the rectangle it
// takes in the main window's client area. The frozen pictures also serve the view's save, print
// and quick-save requests (ViewContext) through the still output, with the keys off meanwhile.
//
// Pictures are kept upright in memory (rows from top to bottom). At high speed the camera sends
// the bottom row first, and the live painters turn each frame while converting it; at full
// speed it sends the top row first, so the chunks go in as they come.
//
// Allocation: each painter allocates its pictures once, when it is made (at every stream
// start); the per-frame calls allocate nothing. Construct on the GUI thread (it prepares the
// font of the value texts). Everything passed in must outlive the stream's threads.
class LiveRenderers final : public link::StreamRenderers {
  public:
    LiveRenderers(const pipeline::EffectSettings& effects, FrameSink& sink, StillOutput& output,
                  const link::StreamContext& stream, ViewContext& view, link::StreamHost& host,
                  link::LinkHost& messages);

    std::unique_ptr<link::LivePainter> start_live(link::ReaderSide side,
                                                  const link::FrameFormat& frame) override;
    std::unique_ptr<link::ChunkPainter> start_chunks(const link::FrameFormat& frame) override;
    std::unique_ptr<link::FrozenPicture> freeze_high_speed(
        const link::FrameFormat& format, std::span<const std::uint8_t> raw) override;
    std::unique_ptr<link::FrozenPicture> freeze_full_speed(
        std::shared_ptr<const link::StillPicture> picture) override;
    bool take_quick_save() override;
    void quick_save_finished() override;

    // Pixels per metre of the bitmaps: none in the live view, 72 dots per inch for the stills.
    static constexpr int LIVE_PIXELS_PER_METRE = 0;
    static constexpr int STILL_PIXELS_PER_METRE = 2834;
    // Where the chunk renderer writes its "Please Wait!" note, from the picture's corner.
    static constexpr QPoint PLEASE_WAIT_OFFSET{9, 6};
    // Where the frozen picture's "Quick Saving...!" goes, from the picture's corner.
    static constexpr QPoint QUICK_SAVING_OFFSET{5, 5};
    // After each quick save, before the frozen picture's next round.
    static constexpr std::uint32_t QUICK_SAVE_PAUSE_MS = 40;

  private:
    class LiveFramePainter;
    class ChunkFramePainter;
    class FrozenHighSpeed;
    class FrozenFullSpeed;

    // The current view's placement, or `previous` for a mode outside the table.
    Placement placement_now(const Placement& previous) const;
    // Screen view: the mini control bar shown or hidden as the flags say.
    void update_mini_bar() const;
    // A failure message of the renderers (error icon).
    void show_error(std::string_view caption, std::string_view text) const;
    // Serves one save or print request of a frozen picture through `output`.
    void serve_request(std::atomic<bool>& request, const std::function<void()>& output) const;

    const pipeline::EffectSettings& effects_;
    FrameSink& sink_;
    StillOutput& output_;
    const link::StreamContext& stream_;
    ViewContext& view_;
    link::StreamHost& host_;
    link::LinkHost& messages_;
    const TextStamp& stamp_;
};

}  // namespace qvx::render
