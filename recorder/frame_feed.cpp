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
// and the strip's cell is then copied over the picture's top rows, which in a bottom-up
// picture are its last rows in memory.
struct OverlaySurface::Impl {
    std::vector<std::uint8_t> dib;
    QImage strip;
    QFont font;
    int ascent = 0;
};

OverlaySurface::OverlaySurface(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OverlaySurface::~OverlaySurface() = default;

OverlaySurface::Made OverlaySurface::make(const media::FaultPlan* faults) {
    Made made;
    auto impl = std::make_unique<Impl>();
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
        impl->dib.assign(PICTURE_BYTES, 0);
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

std::uint8_t* OverlaySurface::pixels() {
    return impl_->dib.data();
}

void OverlaySurface::draw(std::string_view utf8) {
    if (utf8.empty()) return;
    std::uint8_t* picture = impl_->dib.data();
    const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    const int advance = QFontMetrics(impl_->font).horizontalAdvance(text);
    const int cell_width = std::min(advance, FRAME_WIDTH);
    if (cell_width <= 0) return;
    QImage& strip = impl_->strip;
    {
        QPainter painter(&strip);
        painter.setFont(impl_->font);
        painter.fillRect(0, 0, cell_width, CELL_HEIGHT, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(0, impl_->ascent, text);
    }
    for (int y = 0; y < CELL_HEIGHT; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(strip.constScanLine(y));
        std::uint8_t* dst =
            picture + static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * PICTURE_ROW_BYTES;
        for (int x = 0; x < cell_width; ++x) {
            dst[x * 3 + 0] = static_cast<std::uint8_t>(qBlue(src[x]));
            dst[x * 3 + 1] = static_cast<std::uint8_t>(qGreen(src[x]));
            dst[x * 3 + 2] = static_cast<std::uint8_t>(qRed(src[x]));
        }
    }
}

}  // namespace qvx::recorder
