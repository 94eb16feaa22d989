#include "sim/picture.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvx::sim {

namespace {

constexpr Rgb DISPLAY_EMPTY_MEMORY{16, 24, 96};
constexpr Rgb DISPLAY_BORDER{0, 0, 0};
constexpr Rgb DISPLAY_LABEL{255, 255, 255};

void resize(RgbImage& image, int w, int h) {
    if (image.width == w && image.height == h) return;
    image.width = w;
    image.height = h;
    image.pixels.resize(static_cast<std::size_t>(w) * h * 3);
}

void fill(RgbImage& image, int x, int y, int w, int h, Rgb colour) {
    for (int yy = y; yy < y + h; ++yy) {
        std::uint8_t* p = image.row(yy) + x * 3;
        for (int xx = 0; xx < w; ++xx, p += 3) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// Bilinear resampling of `src` into `dst`, centred: `sx`, `sy` source pixels per destination
// pixel; outside the source its edge continues. Separable, so that the vertical half runs over
// whole rows (the compiler vectorises it) and only the horizontal half gathers.
void resample(const RgbImage& src, double sx, double sy, RgbImage& dst, RenderScratch& scratch) {
    const double ox = src.width / 2.0 - dst.width / 2.0 * sx;
    const double oy = src.height / 2.0 - dst.height / 2.0 * sy;
    // An exact level of the pyramid, inside it: the wide view of a standard frame size.
    if (sx == 1.0 && sy == 1.0 && ox == std::floor(ox) && oy == std::floor(oy) && ox >= 0 &&
        oy >= 0 && ox + dst.width <= src.width && oy + dst.height <= src.height) {
        for (int y = 0; y < dst.height; ++y) {
            std::memcpy(dst.row(y), src.row(y + static_cast<int>(oy)) + static_cast<int>(ox) * 3,
                        static_cast<std::size_t>(dst.width) * 3);
        }
        return;
    }

    auto make_axis = [](int count, int src_count, double s, double origin,
                        std::vector<std::int32_t>& axis) {
        axis.resize(static_cast<std::size_t>(count) * 3);
        for (int i = 0; i < count; ++i) {
            const double pos = origin + (i + 0.5) * s - 0.5;
            const double base = std::floor(pos);
            int weight = static_cast<int>(std::lround((pos - base) * 256));
            int i0 = static_cast<int>(base);
            if (weight == 256) {
                weight = 0;
                ++i0;
            }
            const int i1 = std::clamp(i0 + 1, 0, src_count - 1);
            i0 = std::clamp(i0, 0, src_count - 1);
            axis[static_cast<std::size_t>(i) * 3] = i0;
            axis[static_cast<std::size_t>(i) * 3 + 1] = i1;
            axis[static_cast<std::size_t>(i) * 3 + 2] = weight;
        }
    };
    make_axis(dst.width, src.width, sx, ox, scratch.columns);
    make_axis(dst.height, src.height, sy, oy, scratch.rows);
    for (std::size_t i = 0; i < scratch.columns.size(); i += 3) {
        scratch.columns[i] *= 3;  // byte offsets from here on
        scratch.columns[i + 1] *= 3;
    }

    const std::int32_t* cols = scratch.columns.data();
    const int lo = cols[0];
    const int hi = cols[(dst.width - 1) * 3 + 1] + 3;
    scratch.line.resize(static_cast<std::size_t>(src.width) * 3);
    std::uint16_t* line = scratch.line.data();
    for (int y = 0; y < dst.height; ++y) {
        const std::int32_t* ry = scratch.rows.data() + static_cast<std::size_t>(y) * 3;
        const std::uint8_t* r0 = src.row(ry[0]);
        const std::uint8_t* r1 = src.row(ry[1]);
        const auto wy = static_cast<std::uint16_t>(ry[2]);
        const auto wy0 = static_cast<std::uint16_t>(256 - wy);
        for (int i = lo; i < hi; ++i) {
            line[i] = static_cast<std::uint16_t>(r0[i] * wy0 + r1[i] * wy);
        }
        std::uint8_t* out = dst.row(y);
        for (int x = 0; x < dst.width; ++x, out += 3) {
            const std::uint32_t a = static_cast<std::uint32_t>(cols[x * 3]);
            const std::uint32_t b = static_cast<std::uint32_t>(cols[x * 3 + 1]);
            const std::uint32_t w = static_cast<std::uint32_t>(cols[x * 3 + 2]);
            const std::uint32_t w0 = 256 - w;
            out[0] = static_cast<std::uint8_t>((line[a] * w0 + line[b] * w + 32768) >> 16);
            out[1] = static_cast<std::uint8_t>((line[a + 1] * w0 + line[b + 1] * w + 32768) >> 16);
            out[2] = static_cast<std::uint8_t>((line[a + 2] * w0 + line[b + 2] * w + 32768) >> 16);
        }
    }
}

// Samples the page into `view` for a field of view centred on it, `step` scene pixels per view
// pixel, from the finest pyramid level that is not finer than the step (so that a reduction
// never skips pixels and text does not alias).
void sample_scene(double step, RgbImage& view, RenderScratch& scratch) {
    const Scene& scene = Scene::instance();
    int level = 0;
    while (level + 1 < scene.level_count() && step / (1 << (level + 1)) >= 1.0) ++level;
    const double s = step / (1 << level);
    resample(scene.level(level), s, s, view, scratch);
}

// A box filter of radius 1 along both axes (edges repeated), on a small picture.
void soften(RgbImage& image, RenderScratch& scratch) {
    const int w = image.width;
    const int h = image.height;
    RgbImage& tmp = scratch.temp;
    resize(tmp, w, h);
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* out = tmp.row(y);
        for (int x = 0; x < w; ++x) {
            const int l = std::max(x - 1, 0) * 3;
            const int r = std::min(x + 1, w - 1) * 3;
            for (int c = 0; c < 3; ++c) {
                out[x * 3 + c] =
                    static_cast<std::uint8_t>((in[l + c] + in[x * 3 + c] + in[r + c] + 1) / 3);
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* up = tmp.row(std::max(y - 1, 0));
        const std::uint8_t* mid = tmp.row(y);
        const std::uint8_t* down = tmp.row(std::min(y + 1, h - 1));
        std::uint8_t* out = image.row(y);
        for (int i = 0; i < w * 3; ++i) {
            out[i] = static_cast<std::uint8_t>((up[i] + mid[i] + down[i] + 1) / 3);
        }
    }
}

// Colour bars of the external video input.
void draw_external(RgbImage& dst, int dx, int dy, int dw, int dh) {
    constexpr Rgb EXTERNAL_BARS[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                     {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
    const int bar_count = static_cast<int>(std::size(EXTERNAL_BARS));
    for (int i = 0; i < bar_count; ++i) {
        const int x0 = dx + dw * i / bar_count;
        const int x1 = dx + dw * (i + 1) / bar_count;
        fill(dst, x0, dy, x1 - x0, dh, EXTERNAL_BARS[i]);
    }
    const int scale = std::max(1, dw / 256);
    const std::string_view text = "EXTERNAL INPUT";
    const int tw = static_cast<int>(text.size()) * FONT_ADVANCE * scale;
    if (tw < dw)
        draw_text(dst, dx + (dw - tw) / 2, dy + dh - 12 * scale, scale, text, DISPLAY_LABEL);
}

struct ColourLut {
    std::uint8_t channel[3][256];
};

// Exposure and white balance as per-channel gains, then the negative.
ColourLut make_lut(const PictureParams& p) {
    ColourLut lut{};
    const double brightness = p.iris / static_cast<double>(IRIS_DEFAULT) * (p.lamp_on ? 1.25 : 1.0);
    const double gains[3] = {brightness * p.red_gain / GAIN_DEFAULT, brightness,
                             brightness * p.blue_gain / GAIN_DEFAULT};
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            const long value = std::clamp(std::lround(v * gains[c]), 0L, 255L);
            lut.channel[c][v] = static_cast<std::uint8_t>(p.negative ? 255 - value : value);
        }
    }
    return lut;
}

// Where row y of a picture rotated clockwise by `rotation` quarter turns starts in `view`, and
// the step from one of its pixels to the next.
struct RowWalk {
    const std::uint8_t* start;
    std::ptrdiff_t advance;
};

RowWalk rotated_row(const RgbImage& view, int rotation, int y) {
    const int vw = view.width;
    const int vh = view.height;
    switch (rotation & 3) {
        case 0:
            return {view.row(y), 3};
        case 1:
            return {view.row(vh - 1) + y * 3, -static_cast<std::ptrdiff_t>(vw) * 3};
        case 2:
            return {view.row(vh - 1 - y) + (vw - 1) * 3, -3};
        default:
            return {view.row(0) + (vw - 1 - y) * 3, static_cast<std::ptrdiff_t>(vw) * 3};
    }
}

// The sharp or defocused view of the page for one picture, unrotated, in scratch.view.
void render_view(const PictureParams& p, int vw, int vh, int reference_width,
                 RenderScratch& scratch) {
    RgbImage& view = scratch.view;
    resize(view, vw, vh);
    const double step =
        static_cast<double>(SCENE_WIDTH) / (reference_width * zoom_magnification(p.zoom));
    // Defocus, in pixels of the full picture so that every frame size looks alike; without
    // the camera's edge enhancement the picture is a little soft as well.
    const int error = std::abs(p.focus - FOCUS_SHARP);
    const double blur = error / 32.0 * reference_width / 1024.0 + (p.aperture_off ? 0.8 : 0.0);
    if (blur < 0.5) {
        sample_scene(step, view, scratch);
        return;
    }
    // A blurred picture is the same view taken at a lower resolution, smoothed and enlarged
    // again: cheaper than a wide filter and independent of the zoom.
    const double factor = 1.0 + blur;
    RgbImage& coarse = scratch.coarse;
    resize(coarse, std::max(4, static_cast<int>(std::lround(vw / factor))),
           std::max(3, static_cast<int>(std::lround(vh / factor))));
    sample_scene(step * vw / coarse.width, coarse, scratch);
    soften(coarse, scratch);
    resample(coarse, static_cast<double>(coarse.width) / vw,
             static_cast<double>(coarse.height) / vh, view, scratch);
}

// Renders one camera picture into the rectangle (dx, dy, dw, dh) of `dst`. `reference_width`
// is the width of the full picture this rectangle belongs to: a split-screen half keeps the
// magnification of the full view (it shows its middle), a thumbnail gets the whole view.
void render_picture(const PictureParams& p, RgbImage& dst, int dx, int dy, int dw, int dh,
                    int reference_width, RenderScratch& scratch) {
    if (dw <= 0 || dh <= 0) return;
    if (p.external) {
        draw_external(dst, dx, dy, dw, dh);
        return;
    }
    const bool quarter_turn = (p.rotation & 1) != 0;
    render_view(p, quarter_turn ? dh : dw, quarter_turn ? dw : dh, reference_width, scratch);
    const ColourLut lut = make_lut(p);
    for (int y = 0; y < dh; ++y) {
        const RowWalk walk = rotated_row(scratch.view, p.rotation, y);
        const std::uint8_t* src = walk.start;
        std::uint8_t* out = dst.row(dy + y) + dx * 3;
        for (int x = 0; x < dw; ++x, out += 3, src += walk.advance) {
            out[0] = lut.channel[0][src[0]];
            out[1] = lut.channel[1][src[1]];
            out[2] = lut.channel[2][src[2]];
        }
    }
}

// The colour table folded into the encoder's arithmetic: per channel value, its share of Y
// (8.8 fixed point, rounding included in blue's) and the channel itself after the table.
struct EncodeTables {
    std::int32_t y_red[256];
    std::int32_t y_green[256];
    std::int32_t y_blue[256];
    std::int16_t red[256];
    std::int16_t blue[256];
};

EncodeTables make_encode_tables(const ColourLut& lut) {
    EncodeTables t{};
    for (int v = 0; v < 256; ++v) {
        t.y_red[v] = 77 * lut.channel[0][v];
        t.y_green[v] = 150 * lut.channel[1][v];
        t.y_blue[v] = 29 * lut.channel[2][v] + 128;
        t.red[v] = lut.channel[0][v];
        t.blue[v] = lut.channel[2][v];
    }
    return t;
}

// Cr = (R - Y) / 1.402 and Cb = (B - Y) / 1.772 for the sum of two pixels' differences (so the
// 1/2 of their mean is folded in), clamped and offset by 128, indexed by the sum + 510.
struct ChromaTables {
    std::uint8_t cr[1021];
    std::uint8_t cb[1021];
};

const ChromaTables& chroma_tables() {
    static const ChromaTables tables = [] {
        ChromaTables t{};
        for (int d = -510; d <= 510; ++d) {
            t.cr[d + 510] =
                static_cast<std::uint8_t>(std::clamp((d * 46733 + 65536) >> 17, -128, 127) + 128);
            t.cb[d + 510] =
                static_cast<std::uint8_t>(std::clamp((d * 36956 + 65536) >> 17, -128, 127) + 128);
        }
        return t;
    }();
    return tables;
}

// Encodes `pairs` pixel pairs walked from `walk` into Cr, Y, Cb, Y groups at `out`. Two pixels
// share the mean of their chroma.
void encode_row(RowWalk walk, const EncodeTables& t, int pairs, std::uint8_t* out) {
    const ChromaTables& chroma = chroma_tables();
    const std::uint8_t* p = walk.start;
    const std::ptrdiff_t step = walk.advance;
    for (int i = 0; i < pairs; ++i, out += 4, p += 2 * step) {
        const std::uint8_t* q = p + step;
        const int y1 = (t.y_red[p[0]] + t.y_green[p[1]] + t.y_blue[p[2]]) >> 8;
        const int y2 = (t.y_red[q[0]] + t.y_green[q[1]] + t.y_blue[q[2]]) >> 8;
        const int dr = t.red[p[0]] + t.red[q[0]] - y1 - y2;
        const int db = t.blue[p[2]] + t.blue[q[2]] - y1 - y2;
        out[0] = chroma.cr[dr + 510];
        out[1] = static_cast<std::uint8_t>(y1);
        out[2] = chroma.cb[db + 510];
        out[3] = static_cast<std::uint8_t>(y2);
    }
}

const EncodeTables& identity_tables() {
    static const EncodeTables tables = make_encode_tables(make_lut(PictureParams{}));
    return tables;
}

int bottom_up_row(const FrameRecipe& recipe, int y) {
    return recipe.bottom_up ? recipe.height - 1 - y : y;
}

void render_memory(const std::optional<PictureParams>& memory, RgbImage& dst, int dx, int dy,
                   int dw, int dh, int reference_width, RenderScratch& scratch) {
    if (memory) {
        render_picture(*memory, dst, dx, dy, dw, dh, reference_width, scratch);
    } else {
        fill(dst, dx, dy, dw, dh, DISPLAY_EMPTY_MEMORY);
    }
}

}  // namespace

double zoom_magnification(int zoom) {
    const int z = std::clamp(zoom, ZOOM_WIDE, ZOOM_MAX);
    return std::exp2(2.0 * z / ZOOM_OPTICAL_MAX);
}

void render_rgb(const FrameRecipe& recipe, RenderScratch& scratch) {
    const int w = recipe.width;
    const int h = recipe.height;
    // The frame buffer is moved out while the sub-pictures use the other scratch buffers.
    RgbImage frame = std::move(scratch.frame);
    resize(frame, w, h);
    auto memory = [&recipe](int number) -> const std::optional<PictureParams>& {
        return recipe.memories[static_cast<std::size_t>(std::clamp(number, 1, MEMORY_COUNT) - 1)];
    };

    switch (recipe.display) {
        case DisplayMode::LIVE:
            render_picture(recipe.live, frame, 0, 0, w, h, w, scratch);
            break;
        case DisplayMode::RECALL:
            render_memory(memory(recipe.memory), frame, 0, 0, w, h, w, scratch);
            break;
        case DisplayMode::DIVIDED: {
            const int half = w / 2;
            const int live_x = recipe.shifted ? half : 0;
            const int stored_x = recipe.shifted ? 0 : half;
            render_picture(recipe.live, frame, live_x, 0, half, h, w, scratch);
            render_memory(memory(recipe.memory), frame, stored_x, 0, w - half, h, w, scratch);
            fill(frame, half - 1, 0, 2, h, DISPLAY_BORDER);
            break;
        }
        case DisplayMode::NINE_WAY: {
            fill(frame, 0, 0, w, h, DISPLAY_BORDER);
            const int border = std::max(1, w / 256);
            const int scale = std::max(1, w / 512);
            for (int cell = 0; cell < 9; ++cell) {
                const int x0 = (cell % 3) * w / 3 + border;
                const int y0 = (cell / 3) * h / 3 + border;
                const int cw = ((cell % 3) + 1) * w / 3 - border - x0;
                const int ch = ((cell / 3) + 1) * h / 3 - border - y0;
                if (cell < MEMORY_COUNT) {
                    render_memory(memory(cell + 1), frame, x0, y0, cw, ch, cw, scratch);
                    // The memory's number on a dark tab, readable on any picture.
                    fill(frame, x0, y0, (FONT_ADVANCE + 3) * scale, (FONT_HEIGHT + 4) * scale,
                         DISPLAY_BORDER);
                    draw_text(frame, x0 + 2 * scale, y0 + 2 * scale, scale,
                              std::to_string(cell + 1), DISPLAY_LABEL);
                } else {
                    render_picture(recipe.live, frame, x0, y0, cw, ch, cw, scratch);
                }
            }
            break;
        }
    }
    scratch.frame = std::move(frame);
}

void encode_frame(const RgbImage& rgb, bool bottom_up, std::span<std::uint8_t> out) {
    const int w = rgb.width;
    const int h = rgb.height;
    if (out.size() < static_cast<std::size_t>(w) * h * 2) return;
    for (int y = 0; y < h; ++y) {
        encode_row(rotated_row(rgb, 0, bottom_up ? h - 1 - y : y), identity_tables(), w / 2,
                   out.data() + static_cast<std::size_t>(y) * w * 2);
    }
}

void render_frame(const FrameRecipe& recipe, std::span<std::uint8_t> out, RenderScratch& scratch) {
    const int w = recipe.width;
    const int h = recipe.height;
    if (out.size() < static_cast<std::size_t>(w) * h * 2) return;
    const PictureParams& p = recipe.live;
    if (recipe.display == DisplayMode::LIVE && !p.external) {
        // The live picture, the hot path while the zoom moves: straight from the view into the
        // frame, rotation and colour on the way.
        const bool quarter_turn = (p.rotation & 1) != 0;
        render_view(p, quarter_turn ? h : w, quarter_turn ? w : h, w, scratch);
        const EncodeTables tables = make_encode_tables(make_lut(p));
        for (int y = 0; y < h; ++y) {
            encode_row(rotated_row(scratch.view, p.rotation, y), tables, w / 2,
                       out.data() + static_cast<std::size_t>(bottom_up_row(recipe, y)) * w * 2);
        }
        return;
    }
    render_rgb(recipe, scratch);
    encode_frame(scratch.frame, recipe.bottom_up, out);
}

}  // namespace qvx::sim
