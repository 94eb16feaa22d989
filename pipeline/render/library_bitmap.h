#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <cstdint>
#include <memory>

#include "pipeline/effect_settings.h"

namespace qvx::pipeline {
class Bitmap;
}

namespace qvx::render {

// How the renderers use the imaging layer: one bitmap of the frame's size for the life of a
// renderer, filled from a converted picture, given at most one library effect and painted into
// a rectangle. A thin wrapper, so that the renderers read like the steps they follow.
class LibraryBitmap {
  public:
    LibraryBitmap();
    ~LibraryBitmap();
    LibraryBitmap(const LibraryBitmap&) = delete;
    LibraryBitmap& operator=(const LibraryBitmap&) = delete;

    // Creates the 24-bit bitmap. False when the library cannot (message AIG00002 by the caller).
    bool create(int width, int height);
    // Fills it from a converted picture in the camera's row order (the layout of a bottom-up
    // device-independent bitmap: the first row in memory is the bottom of the picture). False
    // when the library refuses (message AIG00001 by the caller).
    bool fill(const std::uint8_t* pixels, int width, int height, int pixels_per_metre);
    // Applies the mode's library effect with the current parameters.
    void apply(pipeline::LibraryEffect effect, const pipeline::EffectSettings& settings);
    // The size it paints at 1:1: its width and height, exchanged for the orientation codes 5 to 8.
    QSize painted_size() const;
    // Paints it stretched into `rect` of `target`.
    void paint(QImage& target, const QRect& rect) const;
    // Frees the pixels (the bitmap stays for the next fill).
    void free_pixels();

    const pipeline::Bitmap& bitmap() const;

    // What a bitmap shows, upright in Format_BGR888 (for tests and diagnostics).
    static QImage picture_of(const pipeline::Bitmap& bitmap);

  private:
    std::unique_ptr<pipeline::Bitmap> bitmap_;
};

}  // namespace qvx::render
