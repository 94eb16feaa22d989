#pragma once

#include <QImage>
#include <cstdint>

namespace qvx::render {

// Copies of 24-bit pictures (Format_BGR888 images, or bare pixels of `width` * 3 bytes a row)
// that the renderers need per frame. None of them allocates.

// Copies `height` rows of `width` pixels from `source` into `target`, the first source row
// becoming the last target row: a frame converted in the camera's order (its first row shown
// at the bottom) turned upright. `target` must be width x height.
void copy_rows_reversed(QImage& target, const std::uint8_t* source, int width, int height);

// Copies the bare picture into `target` of the same size, rows in the same order.
void copy_rows(QImage& target, const std::uint8_t* source, int width, int height);

// Shrinks (or copies) the bare picture into all of `target` by keeping every n-th row and
// column, as the desktop's colour-on-colour stretch does: no averaging, so a document's text
// stays as sharp as the camera sent it.
void stretch_nearest(QImage& target, const std::uint8_t* source, int width, int height);

}  // namespace qvx::render
