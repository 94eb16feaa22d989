/*
 * Chooses which histogram drawing call, if any, runs on the composed picture; the threshold value
 * matters only for GRAPH_THRESHOLD.
 */
#include "pipeline/render/histogram_overlay.h"

#include "pipeline/histogram_graph.h"

namespace qvx::render {

void paint_histogram_graph(QImage& picture, pipeline::HistogramGraph graph,
                           const pipeline::Histogram& histogram, std::uint8_t threshold) {
    switch (graph) {
        case pipeline::GRAPH_PLAIN:
            pipeline::draw_histogram(picture, histogram, 0, 0);
            break;
        case pipeline::GRAPH_THRESHOLD:
            pipeline::draw_histogram_threshold(picture, histogram, threshold, 0, 0);
            break;
        // Nothing is drawn, so the picture stays as it was composed.
        case pipeline::GRAPH_NONE:
            break;
    }
}

}  // namespace qvx::render
