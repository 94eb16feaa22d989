#pragma once

#include <functional>
#include <memory>

#include "link/stream_renderers.h"
#include "pipeline/render/frame_sink.h"
#include "viewer/live_stream.h"

namespace qvx::viewer {

class Viewer;

// Builds the render threads' bodies that paint into `sink`.
using RendererFactory =
    std::function<std::unique_ptr<link::StreamRenderers>(render::FrameSink& sink, Viewer& viewer)>;

// The pipeline's live view renderers, with the viewer's effect settings and still output.
RendererFactory default_renderer_factory();

// The link's frame stream, with the viewer as its StreamHost, its frame sink and renderers.
std::unique_ptr<LiveStream> make_frame_stream(Viewer& viewer, const RendererFactory& renderers);

}  // namespace qvx::viewer
