#pragma once

#include <QImage>

namespace qvx::render {

// Copies a composed frame (Format_BGR888) into `display`, a Format_RGB32 image of the same size
// (made when it is not): the format of the window surfaces, so that painting the picture is a
// plain copy instead of a per-pixel conversion inside the painter. BGR888 bytes are blue,
// green, red; RGB32 pixels are the same three bytes and a fourth of 0xFF.
void copy_to_display(const QImage& frame, QImage& display);

}  // namespace qvx::render
