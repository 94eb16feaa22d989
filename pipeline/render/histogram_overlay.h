#pragma once

#include <QImage>
#include <cstdint>

#include "pipeline/convert.h"
#include "pipeline/effect_settings.h"

namespace qvx::render {

// Paints the mode's histogram graph (none, plain or with the threshold line) over a composed
// picture whose top-left corner is the image's (0, 0).
void paint_histogram_graph(QImage& picture, pipeline::HistogramGraph graph,
                           const pipeline::Histogram& histogram, std::uint8_t threshold);

}  // namespace qvx::render
