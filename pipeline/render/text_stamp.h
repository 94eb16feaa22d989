#pragma once

#include <QImage>
#include <QPoint>
#include <QRgb>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvx::render {

// Writes short one-line texts into Format_BGR888 images, with a transparent background. The
// glyphs of the printable ASCII characters are rendered once, without anti-aliasing, into runs
// of set pixels; writing a text afterwards only fills those runs, so a frame's text costs no
// allocation and no painter, and its pixels are exactly the colour asked for.
//
// Immutable after construction: draw() may run on several threads at once.
class TextStamp {
  public:
    // Renders the glyphs of the live view's font (a bold sans serif of 13 pixels, close to the
    // desktop's default dialog font). Needs a QGuiApplication for the fonts; without one the
    // stamp is empty and writes nothing.
    TextStamp();

    // One stamp per process, made on first use (do that on the GUI thread).
    static const TextStamp& live_font();

    bool available() const { return available_; }
    // Height of a line: from the top of the text to the bottom of its descenders.
    int line_height() const { return line_height_; }
    int width_of(std::string_view text) const;

    // Writes `text` with the top of its line at `top_left`, in `colour`; clipped to the image.
    // Characters outside printable ASCII are written as blanks.
    void draw(QImage& image, QPoint top_left, std::string_view text, QRgb colour) const;
    // The way the live view writes its texts: first in black one pixel right of and below the
    // place, then in `colour` at it.
    void draw_with_shadow(QImage& image, QPoint top_left, std::string_view text, QRgb colour) const;

  private:
    struct Run {
        std::int16_t y;   // from the top of the line
        std::int16_t x0;  // from the pen position, first pixel
        std::int16_t x1;  // one past the last pixel
    };
    struct Glyph {
        int advance = 0;
        std::uint32_t first_run = 0;
        std::uint32_t run_count = 0;
    };
    static constexpr char FIRST_CHAR = ' ';
    static constexpr char LAST_CHAR = '~';

    const Glyph& glyph(char c) const;

    bool available_ = false;
    int line_height_ = 0;
    std::array<Glyph, LAST_CHAR - FIRST_CHAR + 1> glyphs_{};
    std::vector<Run> runs_;
};

}  // namespace qvx::render
