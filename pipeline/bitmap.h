#pragma once

// The bitmap layer: a 24-bit picture object with the operations the viewer and the data source
// need from an imaging library (create, fill, free, rotate, edge detection, emboss, sharpen,
// paint, print, save), with that library's result conventions:
// - create returns BITMAP_SUCCESS, or 0 (BITMAP_CREATE_FAILED) on any failure;
// - fill and save return exactly BITMAP_SUCCESS on success and a negative BITMAP_ERROR_ code
//   otherwise;
// - print returns the painter it was given on success and nullptr otherwise;
// - the effects and paint return BITMAP_SUCCESS or an error code; callers may ignore it.
//
// Pixels are bytes blue, green, red, rows packed without padding, kept in the row order they
// were filled in; orientation() says which row is the top one. Memory: a renderer fills and
// frees one Bitmap per frame; free() keeps the pixel memory and the effects' work memory for the
// next fill of the same or a smaller size, so that this costs no allocation per frame. The
// destructor gives the memory back.
//
// Not thread-safe: one thread uses a Bitmap at a time. All operations are bounded by the
// picture size; none blocks except save (file I/O).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "pipeline/dib_header.h"

class QImage;
class QPainter;
class QRect;

namespace qvx::pipeline {

inline constexpr int BITMAP_SUCCESS = 1;
inline constexpr int BITMAP_CREATE_FAILED = 0;
inline constexpr int BITMAP_ERROR_NO_MEMORY = -1;
inline constexpr int BITMAP_ERROR_INVALID_HEADER = -2;  // sizes, planes, bit count, compression
inline constexpr int BITMAP_ERROR_SHORT_DATA = -3;      // fewer pixel bytes than the header says
inline constexpr int BITMAP_ERROR_EMPTY = -4;           // no picture (never filled, or freed)
inline constexpr int BITMAP_ERROR_INVALID_ARGUMENT = -5;
inline constexpr int BITMAP_ERROR_FILE = -6;     // the file could not be written
inline constexpr int BITMAP_ERROR_ENCODER = -7;  // the JPEG encoder failed

// Largest side and largest pixel memory accepted by create and fill.
inline constexpr std::int32_t BITMAP_MAX_SIDE = 32768;
inline constexpr std::size_t BITMAP_MAX_BYTES = std::size_t{1} << 30;

// Save formats.
inline constexpr int FILE_FORMAT_BMP = 6;
inline constexpr int FILE_FORMAT_JPEG = 23;

// Orientation codes: which corner the first pixel in memory is. Codes 5 to 8 are the
// transposed views (width and height exchanged on screen); this layer never produces them,
// since rotation keeps the picture's size, but painters honour the rule.
inline constexpr int BITMAP_TOP_LEFT = 1;     // first row in memory is the top row
inline constexpr int BITMAP_BOTTOM_LEFT = 4;  // first row in memory is the bottom row (as in a
                                              // device-independent bitmap of positive height)
constexpr bool orientation_swaps_sides(int code) {
    return code >= 5 && code <= 8;
}

// Emboss directions: where the light comes from, clockwise from the top.
inline constexpr int EMBOSS_FROM_TOP = 0;
inline constexpr int EMBOSS_FROM_TOP_RIGHT = 1;
inline constexpr int EMBOSS_FROM_RIGHT = 2;
inline constexpr int EMBOSS_FROM_BOTTOM_RIGHT = 3;
inline constexpr int EMBOSS_FROM_BOTTOM = 4;
inline constexpr int EMBOSS_FROM_BOTTOM_LEFT = 5;
inline constexpr int EMBOSS_FROM_LEFT = 6;
inline constexpr int EMBOSS_FROM_TOP_LEFT = 7;

inline constexpr int EDGE_LIGHT_ON_DARK = 0;
inline constexpr int EDGE_DARK_ON_LIGHT = 1;

inline constexpr int SHARPEN_MAX_LEVEL = 16;

// The parameters the live view passes (the library effects of EffectMode 1, 2, 4).
inline constexpr int LIVE_EDGE_SPAN = 70;
inline constexpr int LIVE_EDGE_THRESHOLD = 25;
inline constexpr int LIVE_EDGE_POLARITY = EDGE_LIGHT_ON_DARK;
inline constexpr int LIVE_EMBOSS_DIRECTION = EMBOSS_FROM_TOP_RIGHT;
inline constexpr int LIVE_EMBOSS_DEPTH = 500;

// JPEG quality: the save argument is a compression factor, 2 (best) to 255 (smallest file); 0
// and 1 count as 2, larger values as 255. It maps linearly onto libjpeg's quality scale,
//   libjpeg quality = 95 - (factor - 2) * 94 / 253   (integer division)
// so 2 gives 95, 255 gives 1. Quality 90 and above keeps full colour resolution (no chroma
// subsampling), so that coloured text stays sharp; below that colour is subsampled 2 x 2.
inline constexpr int JPEG_BEST_FACTOR = 2;
inline constexpr int JPEG_WORST_FACTOR = 255;
int jpeg_quality_for_factor(int factor);

struct BgrPixel {
    std::uint8_t blue = 0;
    std::uint8_t green = 0;
    std::uint8_t red = 0;
    friend bool operator==(const BgrPixel&, const BgrPixel&) = default;
};

class Bitmap {
  public:
    Bitmap();
    ~Bitmap();
    Bitmap(Bitmap&&) noexcept;
    Bitmap& operator=(Bitmap&&) noexcept;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    // A black picture of `width` x `height`, top-down. Only 24 bits per pixel.
    int create(int width, int height, int bits_per_pixel);
    // Replaces the picture by a copy of a 24-bit device-independent bitmap: `header` as built by
    // the renderer (size 40, 1 plane, 24 bits, uncompressed, no colour table; a positive height
    // is bottom-up, a negative one top-down) and its pixels (rows padded to 4 bytes). Works on
    // a created, filled or freed bitmap alike; the picture takes the header's size. A refused
    // header or short pixel data leaves the bitmap empty.
    int fill(const BitmapInfoHeader& header, std::span<const std::uint8_t> pixels);
    // The same from one block: the 40-byte header followed by the pixels.
    int fill_from_dib(std::span<const std::uint8_t> dib);
    // Drops the picture (the memory is kept for reuse, see above).
    void free();

    bool empty() const { return width_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    int orientation() const { return orientation_; }
    std::int32_t x_pels_per_meter() const { return x_pels_per_meter_; }
    std::int32_t y_pels_per_meter() const { return y_pels_per_meter_; }

    // Row y of the picture as shown (0 = top): width() pixels of blue, green, red.
    const std::uint8_t* row(int y) const;
    std::uint8_t* row(int y);
    BgrPixel pixel(int x, int y) const;

    // Rotates the picture about its centre by `hundredths` of a degree, clockwise as shown for
    // positive values (-18000..18000; other values are taken modulo a full turn). The picture
    // keeps its size: what leaves it is cut off, what no source pixel covers is black. Half
    // turns, and quarter turns when width and height differ by an even number, move pixels
    // exactly; other angles mix the four nearest source pixels bilinearly (weights in 1/64 of a
    // pixel).
    int rotate(int hundredths);

    // Edge detection. Per channel, the gradient strength is the Sobel sum |Gx| + |Gy| divided by
    // 4, so that a step of C between two flat areas has strength C. Strengths up to `threshold`
    // are dropped (paper grain and sensor noise of a document stay black), strengths of
    // threshold + `span` and more give full white, linearly between. `polarity` is
    // EDGE_LIGHT_ON_DARK (0) or EDGE_DARK_ON_LIGHT (1, the inverse). The live view's (70, 25, 0)
    // gives white outlines of the text on black. span 1..1020, threshold 0..1020.
    int detect_edges(int span, int threshold, int polarity);

    // Emboss: each pixel becomes mid-grey 128 plus the difference between its neighbours away
    // from and towards the light, times depth / 500, per channel. `direction` is where the light
    // comes from (EMBOSS_FROM_*, 0..7); `depth` 0..1000 (0 gives flat grey, 500 the plain
    // difference). On a document with the live view's (1, 500), light from the top right, the
    // paper is flat grey and the text looks cut into it.
    int emboss(int direction, int depth);

    // Sharpening by the Laplacian: each channel p becomes
    //   p + level * (4p - up - down - left - right) / 16, rounded, clamped,
    // so level 0 leaves the picture as it is and level 16 is the classic 3 x 3 sharpening kernel
    // (5 at the centre, -1 at the four sides); the live view's default 8 is half of that. Levels
    // outside 0..16 are taken as the nearest end.
    int sharpen(int level);

    // Paints the picture stretched (nearest pixel: each destination pixel shows the source
    // pixel under its centre) into `destination`, clipped to the target. The QImage overload
    // writes 32-bit RGB and 24-bit BGR/RGB images directly and allocates nothing (a 1:1 paint
    // into a BGR image is a row copy); other formats go through a QPainter.
    int paint(QImage& target, const QRect& destination) const;
    int paint(QPainter& painter, const QRect& destination) const;

    // Prints the picture scaled (smoothly) into the rectangle, in the painter's coordinates.
    // Returns &printer on success, nullptr when the bitmap is empty, the rectangle is empty or
    // the painter is not active.
    QPainter* print(QPainter& printer, int left, int top, int width, int height) const;

    // Saves to `path` as FILE_FORMAT_BMP (a 24-bit BMP written by this layer; `quality` is
    // unused) or FILE_FORMAT_JPEG (through libjpeg, `quality` as described above). Only 24 bits
    // per pixel; `flags` is unused. The file is written atomically (see atomic_file.h). The
    // resolution in the file is the one of the filled header.
    int save(const std::filesystem::path& path, int format, int bits_per_pixel, int quality,
             int flags = 0) const;

    // A deep copy as a top-down QImage::Format_RGB888 image.
    QImage to_image() const;

  private:
    int memory_row(int y) const { return orientation_ == BITMAP_BOTTOM_LEFT ? height_ - 1 - y : y; }
    std::size_t stride() const { return static_cast<std::size_t>(width_) * 3; }
    bool reserve(std::size_t bytes);
    bool reserve_work(std::size_t bytes);
    // Copies the picture into the work memory with one pixel of border on every side that
    // repeats the picture's edge; returns the padded row stride.
    std::size_t make_padded_copy();

    std::unique_ptr<std::uint8_t[]> pixels_;
    std::size_t capacity_ = 0;
    std::unique_ptr<std::uint8_t[]> work_;
    std::size_t work_capacity_ = 0;
    int width_ = 0;
    int height_ = 0;
    int orientation_ = BITMAP_TOP_LEFT;
    std::int32_t x_pels_per_meter_ = 0;
    std::int32_t y_pels_per_meter_ = 0;
};

}  // namespace qvx::pipeline
