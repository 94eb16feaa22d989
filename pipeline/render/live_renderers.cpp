/*
 * Converts raw camera data into 24-bit pictures, composes each one for the current view and hands
 * it to the frame sink. The start and freeze methods make the painter or frozen picture, or return
 * null when they cannot; what they return refers back to the LiveRenderers that made it and must
 * not outlive it. Painting follows one path: take the placement, call begin_frame(), draw into its
 * image, publish; a null frame skips the drawing and publishing. Mode, threshold, view and request
 * flags are shared atomics read again on each call, so a change shows at the next paint. A frozen
 * picture's show() also sets the size mode that its serve_request() passes on.
 */
#include "pipeline/render/live_renderers.h"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// paint_frame() uses this to keep the counting kinds off its row-by-row path, where a converter is
// called once per row. A new converter that counts has to be listed here too.
bool converter_counts(ConverterKind kind) {
    return kind == pipeline::CONVERTER_COLOR_HISTOGRAM ||
           kind == pipeline::CONVERTER_GRAY_HISTOGRAM || kind == pipeline::CONVERTER_BINARIZE;
}

// A full frame shown in the half or quarter view (`AlwaysFull`).
bool is_shrunk(int frame_width, link::ViewMode view) {
    // Only the width is compared, so a frame of any other width is shown at its own size in every
    // view.
    return frame_width == link::FRAME_FULL.width && !link::is_full_size_view(view);
}

// A null result means that the pixels could not be allocated. New QImage pixels are uninitialised,
// hence the fill.
QImage make_picture(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    if (!image.isNull()) image.fill(Qt::black);
    return image;
}

// Starting value for a placement_ member: the picture's own size in the top-left corner. It stands
// until placement_now() meets a view mode that has a placement.
Placement unplaced(int width, int height) {
    return Placement{QSize(width, height), QPoint(0, 0), 0};
}

}  // namespace

LiveRenderers::LiveRenderers(const pipeline::EffectSettings& effects, FrameSink& sink,
                             StillOutput& output, const link::StreamContext& stream,
                             ViewContext& view, link::StreamHost& host, link::LinkHost& messages)
    : effects_(effects),
      sink_(sink),
      output_(output),
      stream_(stream),
      view_(view),
      host_(host),
      messages_(messages),
      stamp_(TextStamp::live_font()) {}

// Callers pass their own last placement and store the result, so a mode without an entry leaves
// the picture where the frame before had it.
Placement LiveRenderers::placement_now(const Placement& previous) const {
    const QPoint screen(view_.screen_x.load(std::memory_order_relaxed),
                        view_.screen_y.load(std::memory_order_relaxed));
    if (auto placement = placement_for(stream_.view_mode.load(std::memory_order_relaxed), screen)) {
        return *placement;
    }
    return previous;
}

void LiveRenderers::update_mini_bar() const {
    // Outside the screen view the host is not called at all, so the bar stays as it was instead of
    // being hidden.
    if (stream_.view_mode.load(std::memory_order_relaxed) != link::VIEW_SCREEN) return;
    host_.show_mini_bar(view_.minibar_shown.load(std::memory_order_relaxed) &&
                        !view_.panel_chosen.load(std::memory_order_relaxed));
}

// The image messages have no owner.
void LiveRenderers::show_error(std::string_view caption, std::string_view text) const {
    messages_.show_unowned_message(std::string(caption), std::string(text), MessageIcon::ERROR);
}

// --- Render A and render B --------------------------------------------------------------------

class LiveRenderers::LiveFramePainter final : public link::LivePainter {
  public:
    // placement_ is initialised through r_, so r_ must stay declared before it: members are
    // initialised in the order of their declaration.
    LiveFramePainter(const LiveRenderers& renderers, link::ReaderSide side,
                     const link::FrameFormat& frame, QImage bitmap)
        : r_(renderers),
          a_(side == link::ReaderSide::A),
          frame_(frame),
          bitmap_(std::move(bitmap)),
          placement_(r_.placement_now(unplaced(frame.width, frame.height))) {}

    bool paint_frame(std::span<const std::uint8_t> raw_frame) override;

    // For the life of this stream: the converted frame in the camera's row order (for the
    // histogram converters and the library), the library bitmap, the histogram.
    LibraryBitmap library;

  private:
    const LiveRenderers& r_;
    const bool a_;
    const link::FrameFormat frame_;
    // Working picture of the effect and histogram paths; the direct path does not touch it.
    QImage bitmap_;
    // Passed to whichever converter runs, and read by the graph at the end of paint_frame().
    pipeline::Histogram histogram_{};
    Placement placement_;
};

// Both failures return null, but only a failed library bitmap shows a message. The caller owns the
// painter.
std::unique_ptr<link::LivePainter> LiveRenderers::start_live(link::ReaderSide side,
                                                             const link::FrameFormat& frame) {
    QImage bitmap = make_picture(frame.width, frame.height);
    if (bitmap.isNull()) return nullptr;  // no memory: nothing is painted
    auto painter = std::make_unique<LiveFramePainter>(*this, side, frame, std::move(bitmap));
    if (!painter->library.create(frame.width, frame.height)) {
        show_error(CAPTION_AIG00002, BITMAP_CREATE_FAILED_TEXT);
        return nullptr;
    }
    return painter;
}

// Reaches the composed frame in one of three ways: through the library bitmap when the mode has an
// effect, through bitmap_ when the converter counts, otherwise straight into the sink's image.
// Text, graph and publishing are then common to all three. It returns false for a short frame or a
// failed library fill; having no frame from the sink still returns true.
bool LiveRenderers::LiveFramePainter::paint_frame(std::span<const std::uint8_t> raw_frame) {
    const int width = frame_.width;
    const int height = frame_.height;
    // Two bytes per camera pixel: a row of 1024 pixels is 2048 bytes here and 3072 once converted.
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 2;
    // Checked before anything is read; a longer buffer is accepted.
    if (raw_frame.size() < frame_.bytes) return false;
    const std::uint8_t* raw = raw_frame.data();
    const pipeline::EffectSettings& effects = r_.effects_;
    FrameSink& sink = r_.sink_;

    // Read once per frame, so that the conversion and the graph get the same threshold even if it
    // changes in between.
    const std::uint8_t threshold = effects.threshold.load(std::memory_order_relaxed);
    // One load serves both lookups below, so the converter and the effect belong to the same mode.
    const std::uint8_t mode = effects.mode.load(std::memory_order_relaxed);
    const ConverterKind converter = pipeline::live_converter_for(mode);
    const pipeline::LibraryEffect effect = pipeline::library_effect_for(mode);
    placement_ = r_.placement_now(placement_);
    const link::ViewMode view = r_.stream_.view_mode.load(std::memory_order_relaxed);

    ComposedFrame* frame = nullptr;
    QSize size(width, height);
    if (effect != pipeline::LIBRARY_EFFECT_NONE) {
        // The whole frame is written as one block, which fits the image only while width * 3 is a
        // multiple of four, because QImage pads its rows to that: 1024 * 3 = 3072 needs no
        // padding. The rows stay in the camera's order for the library.
        pipeline::run_converter(converter, bitmap_.bits(), raw, frame_.bytes, histogram_,
                                threshold);
        // Nothing has been begun in the sink yet, so returning here leaves no unpublished frame
        // behind.
        if (!library.fill(bitmap_.constBits(), width, height, LIVE_PIXELS_PER_METRE)) {
            r_.show_error(CAPTION_AIG00001_LIVE, BITMAP_FILL_FAILED_TEXT);
            return false;
        }
        library.apply(effect, effects);
        // Asked for after apply(), so that the sink's frame and the published rectangle follow the
        // bitmap as the effect left it, not the camera's size.
        size = library.painted_size();
        frame = sink.begin_frame(size);
        if (frame) library.paint(frame->image, QRect(QPoint(0, 0), size));
        // Outside the null check, so that it runs after every successful fill(), painted or not.
        // It has to follow paint(), which draws from the bitmap.
        library.free_pixels();
    } else if (converter_counts(converter)) {
        // The histogram converters count a whole frame per call: convert it in one go, then
        // turn it upright.
        pipeline::run_converter(converter, bitmap_.bits(), raw, frame_.bytes, histogram_,
                                threshold);
        frame = sink.begin_frame(size);
        if (frame) copy_rows_reversed(frame->image, bitmap_.constBits(), width, height);
    } else {
        // Straight into the sink, row by row into the mirrored row: no second pass.
        frame = sink.begin_frame(size);
        // With CONVERTER_NONE the image stays as begin_frame() gave it, and the text and graph
        // steps still follow.
        if (frame && converter != pipeline::CONVERTER_NONE) {
            std::uint8_t* out = frame->image.bits();
            // The stride steps over any padding at the end of the sink's rows, which width * 3
            // would miss.
            const qsizetype stride = frame->image.bytesPerLine();
            // Turns the picture upright while converting: with 768 rows, camera row 0 lands in
            // image row 767 and camera row 767 in image row 0.
            for (int y = 0; y < height; ++y) {
                pipeline::run_converter(converter, out + (height - 1 - y) * stride,
                                        raw + row_bytes * static_cast<std::size_t>(y), row_bytes,
                                        histogram_, threshold);
            }
        }
    }

    // Render A alone updates the mini bar and render B alone asks for the first-frame redraw, so
    // the pair does not do either job twice.
    if (a_) r_.update_mini_bar();
    if (!a_ && !r_.view_.first_frame_shown.load()) {
        r_.host_.redraw_over_first_frame(true);
        // Nothing in these renderers clears the flag, so later frames skip the redraw.
        r_.view_.first_frame_shown.store(true);
    }
    if (frame) {
        const ValueText text = value_text(r_.stream_, true);
        if (!text.empty()) {
            r_.stamp_.draw_with_shadow(frame->image,
                                       QPoint(VALUE_TEXT_LEFT, placement_.text_offset), text.text(),
                                       text.colour);
        }
        paint_histogram_graph(frame->image,
                              pipeline::graph_for(effects.mode.load(std::memory_order_relaxed)),
                              histogram_, threshold);
        // The view passed on is the one read before the conversion, not the one that may have been
        // chosen since.
        sink.publish(frame, QRect(placement_.corner, size),
                     a_ ? FramePainter::RENDER_A : FramePainter::RENDER_B, view);
    }
    return true;
}

// --- Chunk renderer ---------------------------------------------------------------------------

class LiveRenderers::ChunkFramePainter final : public link::ChunkPainter {
  public:
    ChunkFramePainter(const LiveRenderers& renderers, const link::FrameFormat& frame,
                      std::shared_ptr<link::StillPicture> picture)
        : r_(renderers),
          frame_(frame),
          picture_(std::move(picture)),
          placement_(r_.placement_now(unplaced(frame.width, frame.height))) {}

    bool paint_chunk(std::span<const std::uint8_t> chunk) override;
    // Shares the buffer itself, not a copy: later paint_chunk() calls change what the holder sees,
    // so it must not be read while a chunk is being painted.
    std::shared_ptr<const link::StillPicture> picture() const override { return picture_; }

  private:
    const LiveRenderers& r_;
    const link::FrameFormat frame_;
    // The frame being read, upright: the camera sends the top row first at full speed. The
    // rows of a frame that has only partly arrived still show the previous frame.
    std::shared_ptr<link::StillPicture> picture_;
    Placement placement_;
    std::size_t index_ = 0;  // of the next chunk within its frame
};

std::unique_ptr<link::ChunkPainter> LiveRenderers::start_chunks(const link::FrameFormat& frame) {
    // Without chunks there is nothing to place in the picture, so no painter is made.
    if (frame.chunk_count() == 0) return nullptr;
    auto picture = std::make_shared<link::StillPicture>();
    picture->width = frame.width;
    picture->height = frame.height;
    // The cast makes the whole product size_t; 1024 x 768 gives 2,359,296 bytes. Zeros are black,
    // which is what the first frame shows where no chunk has arrived yet.
    picture->pixels.assign(static_cast<std::size_t>(frame.width) * frame.height * 3, 0);
    return std::make_unique<ChunkFramePainter>(*this, frame, std::move(picture));
}

// Converts one chunk into its place in picture_, then composes the whole picture again, so the
// sink is offered a picture per chunk, not per frame. A short chunk returns false and leaves
// index_ alone, so the next chunk goes to the same place.
bool LiveRenderers::ChunkFramePainter::paint_chunk(std::span<const std::uint8_t> chunk) {
    const std::size_t chunk_bytes = frame_.chunk_bytes;
    if (chunk.size() < chunk_bytes) return false;
    const link::StreamContext& stream = r_.stream_;
    // Two camera bytes become one and a half times as many picture bytes: 4096 bytes are 2048
    // pixels, or 6144 bytes out, so the chunk with index 3 starts at 18432.
    const std::size_t out_per_chunk = chunk_bytes * 3 / 2;

    pipeline::convert_color(picture_->pixels.data() + index_ * out_per_chunk, chunk.data(),
                            chunk_bytes);
    ++index_;

    placement_ = r_.placement_now(placement_);
    const link::ViewMode view = stream.view_mode.load(std::memory_order_relaxed);
    // A full frame in the half or quarter view is shown at the view's size.
    const QSize size =
        is_shrunk(frame_.width, view) ? placement_.picture : QSize(frame_.width, frame_.height);
    // Without a frame only the drawing is skipped; the chunk is already in picture_ and the next
    // paint will show it.
    if (ComposedFrame* frame = r_.sink_.begin_frame(size)) {
        stretch_nearest(frame->image, picture_->pixels.data(), frame_.width, frame_.height);
        // The note takes the place of the value text while the stream is not live or is frozen;
        // the picture itself is still painted and published.
        if (!stream.live.load() || stream.frozen.load()) {
            r_.stamp_.draw_with_shadow(frame->image, PLEASE_WAIT_OFFSET, PLEASE_WAIT_TEXT,
                                       TEXT_YELLOW);
        } else {
            const ValueText text = value_text(stream, false);
            if (!text.empty()) {
                r_.stamp_.draw_with_shadow(frame->image,
                                           QPoint(VALUE_TEXT_LEFT, placement_.text_offset),
                                           text.text(), text.colour);
            }
        }
        r_.sink_.publish(frame, QRect(placement_.corner, size), FramePainter::CHUNK_RENDERER, view);
    }
    // There is no A and B pair here, so this one painter does both the mini bar and the
    // first-frame redraw.
    r_.update_mini_bar();
    if (!r_.view_.first_frame_shown.load()) {
        r_.host_.redraw_over_first_frame(false);
        r_.view_.first_frame_shown.store(true);
    }
    // Keeps index_ below chunk_count() between calls. With four chunks it runs 0, 1, 2, 3 and back
    // to 0; position comes from counting alone, so the first chunk passed in must be the first of
    // a frame.
    if (index_ >= frame_.chunk_count()) index_ = 0;
    return true;
}

// --- Frozen pictures --------------------------------------------------------------------------

void LiveRenderers::serve_request(std::atomic<bool>& request,
                                  const std::function<void()>& output) const {
    // Capture, Save and Print stay off while the dialogs and the file or print job run, and the
    // request is cleared only afterwards, so that the keys cannot raise a second one meanwhile.
    host_.enable_capture(false);
    host_.enable_save_print(false);
    // Runs on the calling thread and is finished before the next line, so the lambdas may capture
    // their caller's members and locals by reference.
    output();
    host_.enable_capture(true);
    host_.enable_save_print(true);
    request.store(false);
}

// The high-speed still: the grabbed frame converted with the still converter of the mode, its
// library effect applied, saved as the library bitmap and printed from the upright picture.
class LiveRenderers::FrozenHighSpeed final : public link::FrozenPicture {
  public:
    // size_mode_ starts from the current view, so a request served before the first show() has a
    // mode to pass on.
    FrozenHighSpeed(const LiveRenderers& renderers, int width, int height)
        : r_(renderers),
          width_(width),
          placement_(unplaced(width, height)),
          size_mode_(r_.stream_.view_mode.load()) {}

    void show() override;
    void serve_request() override;
    // Stays true after the quick save has been served, because the flag is cleared by
    // take_quick_save() and not by serve_request().
    bool leaving() const override { return r_.view_.quick_save_requested.load(); }

    LibraryBitmap library;
    QImage upright;  // the converted picture upright, for printing
    // The grabbed frame, kept when the picture shows it as it is (colour, no effect), so that a
    // JPEG can be saved from it without the round trip through RGB; empty otherwise.
    std::vector<std::uint8_t> camera_bytes;
    // Points into camera_bytes, so that vector must not change once this is set.
    std::optional<pipeline::CameraFrame> camera;

  private:
    const pipeline::CameraFrame* camera_frame() const { return camera ? &*camera : nullptr; }

    const LiveRenderers& r_;
    const int width_;
    Placement placement_;
    link::ViewMode size_mode_;  // as the last show() found the view
};

// Does all the converting once, so that show() only has to paint. raw is read during this call
// only. Both library failures show a message; a short frame or a failed bitmap allocation returns
// null without one.
std::unique_ptr<link::FrozenPicture> LiveRenderers::freeze_high_speed(
    const link::FrameFormat& format, std::span<const std::uint8_t> raw) {
    const int width = format.width;
    const int height = format.height;
    if (raw.size() < format.bytes) return nullptr;

    QImage bitmap = make_picture(width, height);  // the camera's row order
    if (bitmap.isNull()) return nullptr;
    auto still = std::make_unique<FrozenHighSpeed>(*this, width, height);
    if (!still->library.create(width, height)) {
        show_error(CAPTION_AIG00002, BITMAP_CREATE_FAILED_TEXT);
        return nullptr;
    }
    host_.enable_capture(true);

    // No graph here, so no histogram converter.
    const std::uint8_t mode = effects_.mode.load(std::memory_order_relaxed);
    const pipeline::ConverterKind converter = pipeline::still_converter_for(mode);
    // Fills the converter's parameter; nothing reads it afterwards.
    pipeline::Histogram histogram{};
    pipeline::run_converter(converter, bitmap.bits(), raw.data(), format.bytes, histogram,
                            effects_.threshold.load(std::memory_order_relaxed));
    // Copied from the converted frame before the library effect is applied, so a print shows the
    // picture without that effect.
    still->upright = make_picture(width, height);
    copy_rows_reversed(still->upright, bitmap.constBits(), width, height);
    host_.enable_save_print(true);

    // The resolution is 72 / 0.0254 = 2834.6 pixels per metre, cut to 2834.
    if (!still->library.fill(bitmap.constBits(), width, height, STILL_PIXELS_PER_METRE)) {
        show_error(CAPTION_AIG00001_FROZEN, BITMAP_FILL_FAILED_TEXT);
        return nullptr;
    }
    const pipeline::LibraryEffect effect =
        pipeline::library_effect_for(effects_.mode.load(std::memory_order_relaxed));
    still->library.apply(effect, effects_);
    if (converter == pipeline::CONVERTER_COLOR && effect == pipeline::LIBRARY_EFFECT_NONE) {
        // The grab's buffer goes back to the stream when this returns; the frame is copied
        // (a millisecond's tenth), and a picture without it is saved from the bitmap.
        try {
            still->camera_bytes.assign(raw.begin(),
                                       raw.begin() + static_cast<std::ptrdiff_t>(format.bytes));
            // Set only once the copy has succeeded. If assign() throws, camera stays empty,
            // camera_frame() returns null and the still is kept all the same.
            still->camera = pipeline::CameraFrame{still->camera_bytes.data(), width, height, true};
        } catch (const std::bad_alloc&) {
            still->camera_bytes.clear();
        }
    }
    return still;
}

void LiveRenderers::FrozenHighSpeed::show() {
    placement_ = r_.placement_now(placement_);
    const link::ViewMode view = r_.stream_.view_mode.load(std::memory_order_relaxed);
    const bool shrunk = is_shrunk(width_, view);
    // The still in memory keeps its full size however small the view paints it, so a shrunk one is
    // saved and printed as VIEW_FULL.
    size_mode_ = shrunk ? link::VIEW_FULL : view;
    const QSize size = shrunk ? placement_.picture : library.painted_size();
    if (ComposedFrame* frame = r_.sink_.begin_frame(size)) {
        library.paint(frame->image, QRect(QPoint(0, 0), size));
        // The note appears only if show() runs while the quick-save flag is still set.
        if (r_.view_.quick_save_requested.load()) {
            r_.stamp_.draw(frame->image, QUICK_SAVING_OFFSET, QUICK_SAVING_TEXT, TEXT_RED);
        }
        r_.sink_.publish(frame, QRect(placement_.corner, size), FramePainter::FROZEN_HIGH_SPEED,
                         view);
    }
}

// Serves at most one request per call, in the order save, print, quick save; another one that is
// pending keeps its flag and waits for the next call.
void LiveRenderers::FrozenHighSpeed::serve_request() {
    ViewContext& view = r_.view_;
    if (view.save_requested.load()) {
        r_.serve_request(view.save_requested, [&] {
            (void)r_.output_.save_bitmap(library.bitmap(), size_mode_, false, camera_frame());
        });
    } else if (view.print_requested.load()) {
        r_.serve_request(view.print_requested,
                         [&] { (void)r_.output_.print_picture(upright, size_mode_); });
    } else if (view.quick_save_requested.load()) {
        (void)r_.output_.save_bitmap(library.bitmap(), size_mode_, true, camera_frame());
        // Unlike the other two branches, this one neither switches the keys nor clears its flag.
        platform::sleep_ms(QUICK_SAVE_PAUSE_MS);
    }
}

// The full-speed still: the chunk renderer's last picture, saved and printed as it is.
class LiveRenderers::FrozenFullSpeed final : public link::FrozenPicture {
  public:
    // still_ is declared before placement_, so the size is read from the image after it has been
    // moved in.
    FrozenFullSpeed(const LiveRenderers& renderers, QImage still)
        : r_(renderers),
          still_(std::move(still)),
          placement_(unplaced(still_.width(), still_.height())),
          size_mode_(r_.stream_.view_mode.load()) {}

    void show() override;
    void serve_request() override;
    // It offers no quick save.
    bool leaving() const override { return false; }

  private:
    const LiveRenderers& r_;
    const QImage still_;
    Placement placement_;
    link::ViewMode size_mode_;  // as the last show() found the view
};

std::unique_ptr<link::FrozenPicture> LiveRenderers::freeze_full_speed(
    std::shared_ptr<const link::StillPicture> picture) {
    // Every way out of this method enables Capture again, failures included.
    if (!picture || picture->width <= 0 || picture->height <= 0) {
        host_.enable_capture(true);
        return nullptr;
    }
    const int width = picture->width;
    const int height = picture->height;
    QImage still = make_picture(width, height);
    if (still.isNull()) {
        host_.enable_capture(true);
        return nullptr;
    }
    // A copy of its own, because the chunk painter may share the picture's buffer. The rows are
    // already upright and keep their order.
    copy_rows(still, picture->pixels.data(), width, height);
    // Drops this reference as soon as it is no longer needed, so the memory is freed here if it
    // was the last one.
    picture.reset();
    host_.enable_capture(true);
    host_.enable_save_print(true);
    return std::make_unique<FrozenFullSpeed>(*this, std::move(still));
}

void LiveRenderers::FrozenFullSpeed::show() {
    const int width = still_.width();
    const int height = still_.height();
    placement_ = r_.placement_now(placement_);
    const link::ViewMode view = r_.stream_.view_mode.load(std::memory_order_relaxed);
    const bool shrunk = is_shrunk(width, view);
    size_mode_ = shrunk ? link::VIEW_FULL : view;
    const QSize size = shrunk ? placement_.picture : QSize(width, height);
    if (ComposedFrame* frame = r_.sink_.begin_frame(size)) {
        // Each call scales from the full still, so changing views loses no detail. The pixels are
        // read as rows of exactly width * 3 bytes, so the width must be one that QImage does not
        // pad.
        stretch_nearest(frame->image, still_.constBits(), width, height);
        r_.sink_.publish(frame, QRect(placement_.corner, size), FramePainter::FROZEN_FULL_SPEED,
                         view);
    }
}

// Save goes before print, one per call. The same unscaled still_ serves both.
void LiveRenderers::FrozenFullSpeed::serve_request() {
    ViewContext& view = r_.view_;
    if (view.save_requested.load()) {
        r_.serve_request(view.save_requested,
                         [&] { (void)r_.output_.save_picture(still_, size_mode_, false); });
    } else if (view.print_requested.load()) {
        r_.serve_request(view.print_requested,
                         [&] { (void)r_.output_.print_picture(still_, size_mode_); });
    }
}

// --- Quick save -------------------------------------------------------------------------------

bool LiveRenderers::take_quick_save() {
    // Reads and clears in one atomic step, so a request is handed to one caller only, even if two
    // ask at once.
    return view_.quick_save_requested.exchange(false);
}

void LiveRenderers::quick_save_finished() {
    // Busy is a flag apart from the request: taking the request leaves it alone, and this call
    // clears it.
    view_.quick_save_busy.store(false);
}

}  // namespace qvx::render
