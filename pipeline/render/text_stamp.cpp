/*
 * Turns each character from FIRST_CHAR to LAST_CHAR into horizontal runs of lit pixels once, in
 * the constructor, and later paints text by filling those runs straight into the image's bytes.
 * The runs of all glyphs lie in one shared vector, of which a glyph keeps only its slice, beside
 * its advance. width_of() and draw() step by the same advances, so a measured width is exactly how
 * far the pen moves.
 */
#include "pipeline/render/text_stamp.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QString>
#include <algorithm>

namespace qvx::render {

namespace {

QFont live_view_font() {
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    font.setBold(true);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

}  // namespace

TextStamp::TextStamp() {
    // A plain QCoreApplication fails this cast too, since fonts need the GUI application.
    // Returning here leaves every advance at zero, so width_of() gives 0.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    const QFont font = live_view_font();
    const QFontMetrics metrics(font);
    line_height_ = metrics.height();
    const int ascent = metrics.ascent();
    // Room for glyphs that reach left of their pen position or beyond their advance.
    const int pad = metrics.maxWidth() + 2;
    // The counter ends at 127, one past '~', which still fits a signed char.
    for (char c = FIRST_CHAR; c <= LAST_CHAR; ++c) {
        Glyph& g = glyphs_[static_cast<std::size_t>(c - FIRST_CHAR)];
        const QString text(QChar::fromLatin1(c));
        g.advance = metrics.horizontalAdvance(text);
        QImage cell(g.advance + 2 * pad, line_height_, QImage::Format_RGB32);
        cell.fill(Qt::black);
        {
            QPainter painter(&cell);
            painter.setFont(font);
            painter.setPen(Qt::white);
            painter.drawText(QPoint(pad, ascent), text);
        }
        g.first_run = static_cast<std::uint32_t>(runs_.size());
        for (int y = 0; y < cell.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(cell.constScanLine(y));
            for (int x = 0; x < cell.width();) {
                // The cell holds only white on black, so one channel is enough to tell a set
                // pixel.
                if (qGreen(row[x]) < 128) {
                    ++x;
                    continue;
                }
                const int start = x;
                while (x < cell.width() && qGreen(row[x]) >= 128) ++x;
                // Stored relative to the pen: with a pad of 20, set pixels 22 to 24 give x0 = 2
                // and x1 = 5. Pixels left of the pen give a negative x0.
                runs_.push_back(Run{static_cast<std::int16_t>(y),
                                    static_cast<std::int16_t>(start - pad),
                                    static_cast<std::int16_t>(x - pad)});
            }
        }
        g.run_count = static_cast<std::uint32_t>(runs_.size()) - g.first_run;
    }
    available_ = true;
}

// The stamp keeps what its construction found: a first call made before the QGuiApplication exists
// leaves it empty for the rest of the process.
const TextStamp& TextStamp::live_font() {
    static const TextStamp stamp;
    return stamp;
}

const TextStamp::Glyph& TextStamp::glyph(char c) const {
    // Bytes above 127 land here whether char is signed (negative) or unsigned, so a UTF-8
    // character of three bytes becomes three blanks.
    if (c < FIRST_CHAR || c > LAST_CHAR) c = ' ';
    return glyphs_[static_cast<std::size_t>(c - FIRST_CHAR)];
}

int TextStamp::width_of(std::string_view text) const {
    int width = 0;
    for (char c : text) width += glyph(c).advance;
    return width;
}

void TextStamp::draw(QImage& image, QPoint top_left, std::string_view text, QRgb colour) const {
    if (!available_ || image.format() != QImage::Format_BGR888 || image.isNull()) return;
    const std::uint8_t blue = static_cast<std::uint8_t>(qBlue(colour));
    const std::uint8_t green = static_cast<std::uint8_t>(qGreen(colour));
    const std::uint8_t red = static_cast<std::uint8_t>(qRed(colour));
    const int width = image.width();
    const int height = image.height();
    // bits() detaches an image that shares its pixels, so other copies of it stay unpainted.
    std::uint8_t* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    int pen = top_left.x();
    for (char c : text) {
        const Glyph& g = glyph(c);
        for (std::uint32_t r = 0; r < g.run_count; ++r) {
            const Run& run = runs_[g.first_run + r];
            const int y = top_left.y() + run.y;
            if (y < 0 || y >= height) continue;
            // Clips the run to the image: at a width of 100, a run from 98 to 103 fills only 98
            // and 99.
            const int x0 = std::max(0, pen + run.x0);
            const int x1 = std::min(width, pen + run.x1);
            std::uint8_t* p = bits + y * stride + x0 * 3;
            for (int x = x0; x < x1; ++x, p += 3) {
                p[0] = blue;
                p[1] = green;
                p[2] = red;
            }
        }
        pen += g.advance;
    }
}

void TextStamp::draw_with_shadow(QImage& image, QPoint top_left, std::string_view text,
                                 QRgb colour) const {
    // The shadow has to come first, because the two passes overlap and the coloured one must win.
    draw(image, top_left + QPoint(1, 1), text, qRgb(0, 0, 0));
    draw(image, top_left, text, colour);
}

}  // namespace qvx::render
