#include "pipeline/render/live_renderers.h"

#include <optional>
#include <string>
#include <utility>

#include "link/messages.h"
#include "pipeline/convert.h"
#include "pipeline/render/histogram_overlay.h"
#include "pipeline/render/library_bitmap.h"
#include "pipeline/render/picture_copy.h"
#include "pipeline/render/render_messages.h"
#include "pipeline/render/value_text.h"
#include "platform/clock.h"

namespace qvx::render {

namespace {

using link::MessageIcon;
using pipeline::ConverterKind;

bool converter_counts(ConverterKind kind) {
    return kind == pipeline::CONVERTER_COLOR_HISTOGRAM ||
           kind == pipeline::CONVERTER_GRAY_HISTOGRAM || kind == pipeline::CONVERTER_BINARIZE;
}

void show_error(link::StreamSession& session, std::string_view caption, std::string_view text) {
    session.messages.show_message(std::string(caption), std::string(text), MessageIcon::ERROR);
}

// A full frame shown in the half or quarter view (`AlwaysFull`).
bool is_shrunk(int frame_width, link::ViewMode view) {
    return frame_width == link::FRAME_FULL.width && !link::is_full_size_view(view);
}

QImage make_picture(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    if (!image.isNull()) image.fill(Qt::black);
    return image;
}

}  // namespace

LiveRenderers::LiveRenderers(const pipeline::EffectSettings& effects, FrameSink& sink,
                             StillOutput& output)
    : effects_(effects), sink_(sink), output_(output), stamp_(TextStamp::live_font()) {}

Placement LiveRenderers::placement_now(const link::StreamContext& context,
                                       const Placement& previous) const {
    const QPoint screen(context.screen_x.load(std::memory_order_relaxed),
                        context.screen_y.load(std::memory_order_relaxed));
    if (auto placement = placement_for(context.view_mode.load(std::memory_order_relaxed), screen)) {
        return *placement;
    }
    return previous;
}

void LiveRenderers::update_mini_bar(link::StreamSession& session) {
    const auto& c = session.context;
    if (c.view_mode.load(std::memory_order_relaxed) != link::VIEW_SCREEN) return;
    session.host.show_mini_bar(c.minibar_shown.load(std::memory_order_relaxed) &&
                               !c.panel_chosen.load(std::memory_order_relaxed));
}

// --- Render A and render B --------------------------------------------------------------------

void LiveRenderers::render_live(link::StreamSession& session, link::ReaderSide side,
                                std::shared_ptr<const link::FrameBytes> buffer) {
    const bool a = side == link::ReaderSide::A;
    link::StreamContext& context = session.context;
    std::atomic<bool>& running = a ? context.render_a_running : context.render_b_running;
    platform::AutoResetEvent& my_paint = a ? session.paint_a : session.paint_b;
    platform::AutoResetEvent& other_paint = a ? session.paint_b : session.paint_a;
    platform::AutoResetEvent& frame_ready = a ? session.frame_a_ready : session.frame_b_ready;
    platform::AutoResetEvent& buffer_free = a ? session.buffer_a_free : session.buffer_b_free;
    const FramePainter painter = a ? FramePainter::RENDER_A : FramePainter::RENDER_B;

    const int width = session.frame.width;
    const int height = session.frame.height;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 2;
    if (!buffer || buffer->size() < session.frame.bytes) return;

    // For the life of this stream: the converted frame in the camera's row order (for the
    // histogram converters and the library), the library bitmap, the histogram.
    QImage bitmap = make_picture(width, height);
    if (bitmap.isNull()) return;  // no memory: nothing is painted
    LibraryBitmap library;
    if (!library.create(width, height)) {
        show_error(session, CAPTION_AIG00002, BITMAP_CREATE_FAILED_TEXT);
        return;
    }
    pipeline::Histogram histogram{};
    Placement placement = placement_now(context, Placement{QSize(width, height), QPoint(0, 0), 0});

    // Render A paints first.
    if (a) session.paint_a.set();
    while (running.load()) {
        my_paint.wait();
        frame_ready.wait();
        if (!running.load()) break;

        const std::uint8_t* raw = buffer->data();
        const std::uint8_t threshold = effects_.threshold.load(std::memory_order_relaxed);
        const ConverterKind converter =
            pipeline::live_converter_for(effects_.mode.load(std::memory_order_relaxed));
        const pipeline::LibraryEffect effect =
            pipeline::library_effect_for(effects_.mode.load(std::memory_order_relaxed));
        placement = placement_now(context, placement);
        const link::ViewMode view = context.view_mode.load(std::memory_order_relaxed);

        ComposedFrame* frame = nullptr;
        QSize size(width, height);
        if (effect != pipeline::LIBRARY_EFFECT_NONE) {
            pipeline::run_converter(converter, bitmap.bits(), raw, session.frame.bytes, histogram,
                                    threshold);
            if (!library.fill(bitmap.constBits(), width, height, LIVE_PIXELS_PER_METRE)) {
                show_error(session, CAPTION_AIG00001_LIVE, BITMAP_FILL_FAILED_TEXT);
                return;
            }
            library.apply(effect, effects_);
            size = library.painted_size();
            frame = sink_.begin_frame(size);
            if (frame) library.paint(frame->image, QRect(QPoint(0, 0), size));
            library.free_pixels();
        } else if (converter_counts(converter)) {
            // The histogram converters count a whole frame per call: convert it in one go, then
            // turn it upright.
            pipeline::run_converter(converter, bitmap.bits(), raw, session.frame.bytes, histogram,
                                    threshold);
            frame = sink_.begin_frame(size);
            if (frame) copy_rows_reversed(frame->image, bitmap.constBits(), width, height);
        } else {
            // Straight into the sink, row by row into the mirrored row: no second pass.
            frame = sink_.begin_frame(size);
            if (frame && converter != pipeline::CONVERTER_NONE) {
                std::uint8_t* out = frame->image.bits();
                const qsizetype stride = frame->image.bytesPerLine();
                for (int y = 0; y < height; ++y) {
                    pipeline::run_converter(converter, out + (height - 1 - y) * stride,
                                            raw + row_bytes * static_cast<std::size_t>(y),
                                            row_bytes, histogram, threshold);
                }
            }
        }

        if (a) update_mini_bar(session);
        if (!a && !context.first_frame_shown.load()) {
            session.host.redraw_over_first_frame(true);
            context.first_frame_shown.store(true);
        }
        if (frame) {
            const ValueText text = value_text(context, true);
            if (!text.empty()) {
                stamp_.draw_with_shadow(frame->image,
                                        QPoint(VALUE_TEXT_LEFT, placement.text_offset), text.text(),
                                        text.colour);
            }
            paint_histogram_graph(
                frame->image, pipeline::graph_for(effects_.mode.load(std::memory_order_relaxed)),
                histogram, threshold);
            sink_.publish(frame, QRect(placement.corner, size), painter, view);
        }
        if (!a) session.services.request_panel_refresh();
        buffer_free.set();
        other_paint.set();
    }
}

// --- Chunk renderer ---------------------------------------------------------------------------

std::shared_ptr<const link::StillPicture> LiveRenderers::render_chunks(
    link::StreamSession& session, std::shared_ptr<const link::FrameBytes> chunk) {
    link::StreamContext& context = session.context;
    const link::FrameFormat& format = session.frame;
    const std::size_t chunk_bytes = format.chunk_bytes;
    const std::size_t chunks = format.chunk_count();
    if (!chunk || chunk->size() < chunk_bytes || chunks == 0) return nullptr;

    // The frame being read, upright: the camera sends the top row first at full speed. The
    // rows of a frame that has only partly arrived still show the previous frame.
    auto picture = std::make_shared<link::StillPicture>();
    picture->width = format.width;
    picture->height = format.height;
    picture->pixels.assign(static_cast<std::size_t>(format.width) * format.height * 3, 0);
    const std::size_t out_per_chunk = chunk_bytes * 3 / 2;
    Placement placement =
        placement_now(context, Placement{QSize(format.width, format.height), QPoint(0, 0), 0});

    std::size_t index = 0;
    while (context.render_a_running.load()) {
        session.frame_a_ready.wait();
        if (!context.render_a_running.load()) break;

        pipeline::convert_color(picture->pixels.data() + index * out_per_chunk, chunk->data(),
                                chunk_bytes);
        ++index;

        placement = placement_now(context, placement);
        const link::ViewMode view = context.view_mode.load(std::memory_order_relaxed);
        // A full frame in the half or quarter view is shown at the view's size.
        const QSize size =
            is_shrunk(format.width, view) ? placement.picture : QSize(format.width, format.height);
        if (ComposedFrame* frame = sink_.begin_frame(size)) {
            stretch_nearest(frame->image, picture->pixels.data(), format.width, format.height);
            if (!context.live.load() || context.frozen.load()) {
                stamp_.draw_with_shadow(frame->image, PLEASE_WAIT_OFFSET, PLEASE_WAIT_TEXT,
                                        TEXT_YELLOW);
            } else {
                const ValueText text = value_text(context, false);
                if (!text.empty()) {
                    stamp_.draw_with_shadow(frame->image,
                                            QPoint(VALUE_TEXT_LEFT, placement.text_offset),
                                            text.text(), text.colour);
                }
            }
            sink_.publish(frame, QRect(placement.corner, size), FramePainter::CHUNK_RENDERER, view);
        }
        update_mini_bar(session);
        if (!context.first_frame_shown.load()) {
            session.host.redraw_over_first_frame(false);
            context.first_frame_shown.store(true);
        }
        if (index >= chunks) index = 0;
        session.services.request_panel_refresh();
        session.buffer_a_free.set();
    }
    return picture;
}

// --- Frozen pictures --------------------------------------------------------------------------

void LiveRenderers::serve_request(link::StreamSession& session, std::atomic<bool>& request,
                                  const std::function<void()>& output) {
    // Capture, Save and Print stay off while the dialogs and the file or print job run, and the
    // request is cleared only afterwards, so that the keys cannot raise a second one meanwhile.
    session.host.enable_capture(false);
    session.host.enable_save_print(false);
    output();
    session.host.enable_capture(true);
    session.host.enable_save_print(true);
    request.store(false);
}

void LiveRenderers::show_frozen_high_speed(link::StreamSession& session,
                                           const link::FrameFormat& format,
                                           std::shared_ptr<const link::FrameBytes> raw) {
    link::StreamContext& context = session.context;
    const int width = format.width;
    const int height = format.height;
    if (!raw || raw->size() < format.bytes) return;

    QImage bitmap = make_picture(width, height);  // the camera's row order
    if (bitmap.isNull()) return;
    LibraryBitmap library;
    if (!library.create(width, height)) {
        show_error(session, CAPTION_AIG00002, BITMAP_CREATE_FAILED_TEXT);
        return;
    }
    session.host.enable_capture(true);

    // No graph here, so no histogram converter.
    const std::uint8_t mode = effects_.mode.load(std::memory_order_relaxed);
    const pipeline::ConverterKind converter = pipeline::still_converter_for(mode);
    pipeline::Histogram histogram{};
    pipeline::run_converter(converter, bitmap.bits(), raw->data(), format.bytes, histogram,
                            effects_.threshold.load(std::memory_order_relaxed));
    // The converted picture upright, for printing.
    QImage upright = make_picture(width, height);
    copy_rows_reversed(upright, bitmap.constBits(), width, height);

    session.freeze_started.set();
    session.host.enable_save_print(true);

    if (!library.fill(bitmap.constBits(), width, height, STILL_PIXELS_PER_METRE)) {
        show_error(session, CAPTION_AIG00001_FROZEN, BITMAP_FILL_FAILED_TEXT);
        return;
    }
    const pipeline::LibraryEffect effect =
        pipeline::library_effect_for(effects_.mode.load(std::memory_order_relaxed));
    library.apply(effect, effects_);
    // A picture that shows the camera's frame as it is can be saved as a JPEG from the frame
    // itself, without the round trip through RGB; with an effect the bitmap is what is saved.
    std::optional<pipeline::CameraFrame> camera;
    if (converter == pipeline::CONVERTER_COLOR && effect == pipeline::LIBRARY_EFFECT_NONE) {
        camera = pipeline::CameraFrame{raw->data(), width, height, true};
    } else {
        raw.reset();
    }
    const pipeline::CameraFrame* camera_frame = camera ? &*camera : nullptr;

    Placement placement = placement_now(context, Placement{QSize(width, height), QPoint(0, 0), 0});
    while (context.frozen.load()) {
        placement = placement_now(context, placement);
        const link::ViewMode view = context.view_mode.load(std::memory_order_relaxed);
        const bool shrunk = is_shrunk(width, view);
        const link::ViewMode size_mode = shrunk ? link::VIEW_FULL : view;
        const QSize size = shrunk ? placement.picture : library.painted_size();
        if (ComposedFrame* frame = sink_.begin_frame(size)) {
            library.paint(frame->image, QRect(QPoint(0, 0), size));
            if (context.quick_save_requested.load()) {
                stamp_.draw(frame->image, QUICK_SAVING_OFFSET, QUICK_SAVING_TEXT, TEXT_RED);
            }
            sink_.publish(frame, QRect(placement.corner, size), FramePainter::FROZEN_HIGH_SPEED,
                          view);
        }

        if (context.save_requested.load()) {
            serve_request(session, context.save_requested, [&] {
                (void)output_.save_bitmap(library.bitmap(), size_mode, false, camera_frame);
            });
        } else if (context.print_requested.load()) {
            serve_request(session, context.print_requested,
                          [&] { (void)output_.print_picture(upright, size_mode); });
        } else if (context.quick_save_requested.load()) {
            (void)output_.save_bitmap(library.bitmap(), size_mode, true, camera_frame);
            platform::sleep_ms(QUICK_SAVE_PAUSE_MS);
        }
        if (context.frozen.load()) {
            session.services.query_camera_state();
            platform::sleep_ms(FROZEN_POLL_MS);
        }
        if (context.quick_save_requested.load()) break;
    }
}

void LiveRenderers::show_frozen_full_speed(link::StreamSession& session,
                                           std::shared_ptr<const link::StillPicture> picture) {
    link::StreamContext& context = session.context;
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        session.freeze_started.set();
        session.host.enable_capture(true);
        return;
    }
    const int width = picture->width;
    const int height = picture->height;
    QImage still = make_picture(width, height);
    if (still.isNull()) {
        session.freeze_started.set();
        session.host.enable_capture(true);
        return;
    }
    copy_rows(still, picture->pixels.data(), width, height);
    picture.reset();
    session.freeze_started.set();
    session.host.enable_capture(true);
    session.host.enable_save_print(true);

    Placement placement = placement_now(context, Placement{QSize(width, height), QPoint(0, 0), 0});
    while (context.frozen.load()) {
        placement = placement_now(context, placement);
        const link::ViewMode view = context.view_mode.load(std::memory_order_relaxed);
        const bool shrunk = is_shrunk(width, view);
        const link::ViewMode size_mode = shrunk ? link::VIEW_FULL : view;
        const QSize size = shrunk ? placement.picture : QSize(width, height);
        if (ComposedFrame* frame = sink_.begin_frame(size)) {
            stretch_nearest(frame->image, still.constBits(), width, height);
            sink_.publish(frame, QRect(placement.corner, size), FramePainter::FROZEN_FULL_SPEED,
                          view);
        }
        if (context.save_requested.load()) {
            serve_request(session, context.save_requested,
                          [&] { (void)output_.save_picture(still, size_mode, false); });
        } else if (context.print_requested.load()) {
            serve_request(session, context.print_requested,
                          [&] { (void)output_.print_picture(still, size_mode); });
        }
        if (context.frozen.load()) {
            session.services.query_camera_state();
            platform::sleep_ms(FROZEN_POLL_MS);
        }
    }
}

}  // namespace qvx::render
