#include "recorder/frame_feed.h"

#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace qvx::recorder {

void flip_180(std::uint8_t* picture, std::uint8_t* turn) {
    for (int r = 0; r < FRAME_HEIGHT; ++r) {
        const std::uint8_t* src = picture + static_cast<std::size_t>(r) * PICTURE_ROW_BYTES;
        std::uint8_t* dst = turn + static_cast<std::size_t>(r) * PICTURE_ROW_BYTES;
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const std::uint8_t* p = src + static_cast<std::size_t>(FRAME_WIDTH - 1 - x) * 3;
            dst[x * 3 + 0] = p[0];
            dst[x * 3 + 1] = p[1];
            dst[x * 3 + 2] = p[2];
        }
    }
    for (int r = 0; r < FRAME_HEIGHT; ++r) {
        std::memcpy(picture + static_cast<std::size_t>(r) * PICTURE_ROW_BYTES,
                    turn + static_cast<std::size_t>(FRAME_HEIGHT - 1 - r) * PICTURE_ROW_BYTES,
                    PICTURE_ROW_BYTES);
    }
}

std::string overlay_text(const std::tm& t, bool stamp_time, bool caption_on,
                         std::string_view caption) {
    if (!stamp_time) return caption_on ? std::string(caption) : std::string();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    std::string text(stamp);
    if (caption_on) {
        text += "  ";
        text += caption;
    }
    return text;
}

PicturePacer::Placement PicturePacer::place(std::uint64_t now_ms) {
    if (next_slot_ == 0) {
        origin_ms_ = now_ms;
        next_slot_ = 1;
        return {};
    }
    const auto elapsed = static_cast<std::int64_t>(now_ms > origin_ms_ ? now_ms - origin_ms_ : 0);
    const auto slot = static_cast<std::uint64_t>((elapsed * 10'000 + duration_ / 2) / duration_);
    if (slot < next_slot_) return {true, 0};
    Placement placement{false, std::min(slot - next_slot_, max_repeats_)};
    next_slot_ += placement.repeats + 1;
    return placement;
}

std::uint64_t PicturePacer::next_slot_ms() const {
    if (next_slot_ == 0) return 0;
    return origin_ms_ +
           next_slot_ * static_cast<std::uint64_t>(duration_) / 10'000;  // 100 ns units to ms
}

std::int64_t SoundClock::time_of(std::uint64_t bytes) const {
    // Whole sample frames only; the floor maps back to the same frame when the writer places
    // the sound by its time.
    const std::uint64_t frames = bytes / SOUND_BLOCK_ALIGN;
    return offset_ + static_cast<std::int64_t>(frames * 10'000'000u / SOUND_RATE);
}

// The text is drawn into a strip of the picture's width and the cell's height, top row first,
// and the strip's cell is then copied over the picture's top rows: in a bottom-up picture its
// last rows in memory, in I420 the first rows of the luma plane and the first half as many of
// the chroma planes.
struct OverlaySurface::Impl {
    VideoPicture format = VideoPicture::BGR_BOTTOM_UP;
    std::vector<std::uint8_t> picture;
    QImage strip;
    QFont font;
    int ascent = 0;
    // The text last rendered into the strip, its cell's width and (I420) its cell as luma.
    std::string text;
    int cell_width = 0;
    std::vector<std::uint8_t> cell_luma;

    void render(std::string_view utf8);
    void put_bgr();
    void put_yuv420();
};

OverlaySurface::OverlaySurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlaySurface::~OverlaySurface() = default;

OverlaySurface::Made OverlaySurface::make(const media::FaultPlan* faults, VideoPicture format) {
    Made made;
    auto impl = std::make_unique<Impl>();
    impl->format = format;
    if (auto r = media::injected(faults, media::Step::CREATE_SURFACE); media::failed(r)) {
        made.failed_step = media::Step::CREATE_SURFACE;
        made.result = r;
        return made;
    }
    impl->strip = QImage(FRAME_WIDTH, CELL_HEIGHT, QImage::Format_RGB32);
    if (impl->strip.isNull()) {
        made.failed_step = media::Step::CREATE_SURFACE;
        made.result = media::MEDIA_E_NO_MEMORY;
        return made;
    }
    if (auto r = media::injected(faults, media::Step::CREATE_PICTURE); media::failed(r)) {
        made.failed_step = media::Step::CREATE_PICTURE;
        made.result = r;
        return made;
    }
    try {
        if (format == VideoPicture::YUV420) {
            // Black: luma 16, neutral chroma.
            impl->picture.assign(PICTURE_YUV420_BYTES, 128);
            std::memset(impl->picture.data(), 16, PICTURE_Y_BYTES);
            impl->cell_luma.assign(static_cast<std::size_t>(FRAME_WIDTH) * CELL_HEIGHT, 16);
        } else {
            impl->picture.assign(PICTURE_BYTES, 0);
        }
    } catch (const std::bad_alloc&) {
        made.failed_step = media::Step::CREATE_PICTURE;
        made.result = media::MEDIA_E_NO_MEMORY;
        return made;
    }
    if (auto r = media::injected(faults, media::Step::CREATE_FONT); media::failed(r)) {
        made.failed_step = media::Step::CREATE_FONT;
        made.result = r;
        return made;
    }
    if (!QGuiApplication::instance()) {
        // No font database without the application object.
        made.failed_step = media::Step::CREATE_FONT;
        made.result = media::MEDIA_E_STATE;
        return made;
    }
    // "Arial" resolves through fontconfig to a metric-compatible face (Liberation Sans);
    // characters it lacks, Hangul among them, come from the fallback fonts.
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    // The cell height is 16 pixels: the largest pixel size whose ascent + descent fits.
    int size = CELL_HEIGHT;
    for (; size > 6; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).height() <= CELL_HEIGHT) break;
    }
    font.setPixelSize(size);
    if (QFontInfo(font).family().isEmpty()) {
        made.failed_step = media::Step::CREATE_FONT;
        made.result = media::MEDIA_E_NOT_FOUND;
        return made;
    }
    impl->font = font;
    impl->ascent = QFontMetrics(font).ascent();
    made.surface.reset(new OverlaySurface(std::move(impl)));
    return made;
}

int OverlaySurface::font_pixel_size() const {
    return impl_->font.pixelSize();
}

VideoPicture OverlaySurface::format() const {
    return impl_->format;
}

std::span<std::uint8_t> OverlaySurface::picture() {
    return {impl_->picture.data(), impl_->picture.size()};
}

pipeline::Yuv420Planes OverlaySurface::planes() {
    std::uint8_t* y = impl_->picture.data();
    return {y, y + PICTURE_Y_BYTES, y + PICTURE_Y_BYTES + PICTURE_CHROMA_BYTES, FRAME_WIDTH,
            FRAME_WIDTH / 2};
}

void OverlaySurface::Impl::render(std::string_view utf8) {
    if (utf8 == text && !text.empty()) return;
    text.assign(utf8);
    const QString q = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    cell_width = std::min(QFontMetrics(font).horizontalAdvance(q), FRAME_WIDTH);
    if (cell_width <= 0) return;
    {
        QPainter painter(&strip);
        painter.setFont(font);
        painter.fillRect(0, 0, cell_width, CELL_HEIGHT, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(0, ascent, q);
    }
    if (format != VideoPicture::YUV420) return;
    // The luma that the RGB-to-YUV conversion gives each pixel of the cell (BT.601, limited
    // range, with convert_yuv420's scaling): white on black has no chroma to speak of.
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
        std::uint8_t* dst = cell_luma.data() + static_cast<std::size_t>(y) * FRAME_WIDTH;
        for (int x = 0; x < cell_width; ++x) {
            const int full =
                (77 * qRed(src[x]) + 150 * qGreen(src[x]) + 29 * qBlue(src[x]) + 128) >> 8;
            dst[x] = static_cast<std::uint8_t>((220 * full + 128 + 16 * 256) >> 8);
        }
    }
}

void OverlaySurface::Impl::put_bgr() {
    std::uint8_t* bottom_up = picture.data();
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
        std::uint8_t* dst =
            bottom_up + static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
        for (int x = 0; x < cell_width; ++x) {
            dst[x * 3 + 0] = static_cast<std::uint8_t>(qBlue(src[x]));
            dst[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
            dst[x * 3 + 2] = static_cast<std::uint8_t>(qRed(src[x]));
        }
    }
}

void OverlaySurface::Impl::put_yuv420() {
    std::uint8_t* luma = picture.data();
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        std::memcpy(luma + static_cast<std::size_t>(y) * FRAME_WIDTH,
                    cell_luma.data() + static_cast<std::size_t>(y) * FRAME_WIDTH,
                    static_cast<std::size_t>(cell_width));
    }
    // Chroma samples that lie wholly in the cell are neutral; one that the cell covers only by
    // its left pixel (an odd width) is half the picture's and half neutral, as the 2 x 2 average
    // of an RGB picture with the text would give it.
    const int whole = cell_width / 2;
    const bool half = cell_width % 2 != 0;
    for (std::uint8_t* plane :
         {luma + PICTURE_Y_BYTES, luma + PICTURE_Y_BYTES + PICTURE_CHROMA_BYTES}) {
        for (int y = 0; y < CELL_HEIGHT / 2; ++y) {
            std::uint8_t* row = plane + static_cast<std::size_t>(y) * (FRAME_WIDTH / 2);
            std::memset(row, 128, static_cast<std::size_t>(whole));
            if (half) row[whole] = static_cast<std::uint8_t>((row[whole] + 128 + 1) >> 1);
        }
    }
}

void OverlaySurface::draw(std::string_view utf8) {
    if (utf8.empty()) return;
    impl_->render(utf8);
    if (impl_->cell_width <= 0) return;
    if (impl_->format == VideoPicture::YUV420) {
        impl_->put_yuv420();
    } else {
        impl_->put_bgr();
    }
}

}  // namespace qvx::recorder
