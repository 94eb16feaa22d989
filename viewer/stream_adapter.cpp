/*
 * Joins a frame sink, the renderers that paint into it and the link's frame stream into one
 * LiveStream, whose control calls go straight to the stream. The viewer connects sink() to its
 * main view before it starts the stream.
 */
#include "viewer/stream_adapter.h"

#include "link/frame_stream.h"
#include "pipeline/render/live_renderers.h"
#include "viewer/viewer.h"

namespace qvx::viewer {

namespace {

class FrameStreamAdapter : public LiveStream {
  public:
    // Initialisation follows declaration order, so the factory gets a finished sink_; it must not
    // return null, because the result is dereferenced for stream_.
    FrameStreamAdapter(Viewer& viewer, const RendererFactory& renderers)
        : renderers_(renderers(sink_, viewer)),
          stream_(viewer.link(), viewer.context(), viewer.stream_settings(), viewer, *renderers_,
                  viewer.screen_saver()) {}

    void start_stream() override { stream_.start_stream(); }
    void toggle_live() override { stream_.toggle_live(); }
    bool request_view_change(ViewMode mode) override { return stream_.request_view_change(mode); }
    void shutdown() override { stream_.shutdown(); }
    render::FrameSink& sink() override { return sink_; }

  private:
    // Declared in the order they depend on one another: the stream goes first.
    render::FrameSink sink_;
    std::unique_ptr<link::StreamRenderers> renderers_;
    link::FrameStream stream_;
};

}  // namespace

RendererFactory default_renderer_factory() {
    return [](render::FrameSink& sink, Viewer& viewer) -> std::unique_ptr<link::StreamRenderers> {
        return std::make_unique<render::LiveRenderers>(
            viewer.effects(), sink, viewer.still_output(), viewer.context(), viewer.view_context(),
            viewer, viewer.link().host());
    };
}

// The viewer's link must exist by now; Viewer::start() creates it earlier.
std::unique_ptr<LiveStream> make_frame_stream(Viewer& viewer, const RendererFactory& renderers) {
    return std::make_unique<FrameStreamAdapter>(viewer, renderers);
}

}  // namespace qvx::viewer
