#pragma once

#include <QPoint>
#include <atomic>
#include <functional>
#include <memory>

#include "link/stream_session.h"
#include "pipeline/effect_settings.h"
#include "pipeline/render/frame_sink.h"
#include "pipeline/render/placement.h"
#include "pipeline/render/still_output.h"
#include "pipeline/render/text_stamp.h"

namespace qvx::render {

// The render side of the frame stream: render A and render B (high speed), the chunk renderer
// (full speed) and the two frozen-picture threads. The stream starts their threads and calls
// these bodies on them (link/frame_stream.cpp says which thread does what). Every picture ends
// in the frame sink as the composed frame of its view: the picture at the view's size with the
// value text, the histogram graph or the frozen picture's note drawn over it, and the rectangle
// it takes in the main window's client area.
//
// Pictures are kept upright in memory (rows from top to bottom). At high speed the camera sends
// the bottom row first, and the live renderers turn each frame while converting it; at full
// speed it sends the top row first, so the chunks go in as they come.
//
// Allocation: each body allocates its pictures once, when it starts (at every stream start);
// the live bodies allocate nothing per frame. Construct on the GUI thread (it prepares the
// font of the value texts).
class LiveRenderers final : public link::StreamRenderers {
  public:
    LiveRenderers(const pipeline::EffectSettings& effects, FrameSink& sink, StillOutput& output);

    void render_live(link::StreamSession& session, link::ReaderSide side,
                     std::shared_ptr<const link::FrameBytes> buffer) override;
    std::shared_ptr<const link::StillPicture> render_chunks(
        link::StreamSession& session, std::shared_ptr<const link::FrameBytes> chunk) override;
    void show_frozen_high_speed(link::StreamSession& session, const link::FrameFormat& format,
                                std::shared_ptr<const link::FrameBytes> raw) override;
    void show_frozen_full_speed(link::StreamSession& session,
                                std::shared_ptr<const link::StillPicture> picture) override;

    // Pixels per metre of the bitmaps: none in the live view, 72 dots per inch for the stills.
    static constexpr int LIVE_PIXELS_PER_METRE = 0;
    static constexpr int STILL_PIXELS_PER_METRE = 2834;
    // Where the chunk renderer writes its "Please Wait!" note, from the picture's corner.
    static constexpr QPoint PLEASE_WAIT_OFFSET{9, 6};
    // Where the frozen picture's "Quick Saving...!" goes, from the picture's corner.
    static constexpr QPoint QUICK_SAVING_OFFSET{5, 5};
    static constexpr std::uint32_t FROZEN_POLL_MS = 60;
    static constexpr std::uint32_t QUICK_SAVE_PAUSE_MS = 40;

  private:
    // The current view's placement, or `previous` for a mode outside the table.
    Placement placement_now(const link::StreamContext& context, const Placement& previous) const;
    // Screen view: the mini control bar shown or hidden as the flags say.
    static void update_mini_bar(link::StreamSession& session);
    // Serves one save or print request of a frozen picture through `output`.
    static void serve_request(link::StreamSession& session, std::atomic<bool>& request,
                              const std::function<void()>& output);

    const pipeline::EffectSettings& effects_;
    FrameSink& sink_;
    StillOutput& output_;
    const TextStamp& stamp_;
};

}  // namespace qvx::render
