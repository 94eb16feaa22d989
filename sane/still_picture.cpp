/*
 * Converts a raw still to 24-bit rows, runs the library effect on them as a bitmap, and repacks
 * the result in the layout scan_parameters() announces. Each failing step returns an empty vector,
 * which Scanner::start() reports as lack of memory.
 */
#include "sane/still_picture.h"

#include "pipeline/bitmap.h"
#include "pipeline/convert.h"
#include "pipeline/dib_header.h"
#include "pipeline/effect_settings.h"
#include "pipeline/library_effect.h"

namespace qvx::sane {

std::vector<std::uint8_t> make_scan_picture(std::span<const std::uint8_t> raw,
                                            const link::FrameFormat& format, bool bottom_up,
                                            const ScanRequest& request) {
    const int width = format.width;
    const int height = format.height;
    // The converter gets a bare pointer and format.bytes, so a short buffer has to be turned away
    // here.
    if (raw.size() < format.bytes || width <= 0 || height <= 0) return {};
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;

    // The frame widths are multiples of 4, so the converted rows need no padding to be a
    // device-independent bitmap's rows.
    std::vector<std::uint8_t> converted(row_bytes * static_cast<std::size_t>(height));
    pipeline::Histogram histogram{};
    pipeline::run_converter(pipeline::still_converter_for(request.effect_mode), converted.data(),
                            raw.data(), format.bytes, histogram, request.threshold);
    pipeline::Bitmap bitmap;
    // In a bitmap header a positive height means bottom row first and a negative one top row
    // first. The sign thus records the camera's row order, and row(y) below can count from the top
    // in both cases.
    const auto header = pipeline::make_bitmap_info_header(width, bottom_up ? height : -height,
                                                          pipeline::BITMAP_PELS_PER_METER_72DPI);
    if (bitmap.fill(header, converted) != pipeline::BITMAP_SUCCESS) return {};
    converted = {};
    if (pipeline::apply_library_effect(bitmap, pipeline::library_effect_for(request.effect_mode),
                                       request.rotation,
                                       request.sharpness) != pipeline::BITMAP_SUCCESS) {
        return {};
    }

    const SANE_Parameters p = scan_parameters(request);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(p.bytes_per_line) *
                                  static_cast<std::size_t>(height));
    // Runs on across the rows without a reset, which works because each mode writes exactly
    // bytes_per_line bytes per row.
    std::uint8_t* d = out.data();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = bitmap.row(y);  // blue, green, red; y = 0 is the top row
        switch (request.mode) {
            case ScanMode::COLOR:
                for (int x = 0; x < width; ++x, s += 3, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
                break;
            case ScanMode::GRAY:
                // The grey converter gives blue, green and red the same value.
                for (int x = 0; x < width; ++x, s += 3) *d++ = s[0];
                break;
            case ScanMode::LINEART:
                // The binarisation gives 252 for white and 16 for black.
                for (int x = 0; x < width; x += 8, ++d) {
                    std::uint8_t bits = 0;
                    // If the width is not a multiple of 8, the last byte stops early and its spare
                    // low bits stay 0.
                    for (int b = 0; b < 8 && x + b < width; ++b, s += 3) {
                        // The leftmost pixel goes to the highest bit: black pixels at positions 0
                        // and 2 alone give 0xA0. The limit of 128 lies between the two values, 16
                        // and 252.
                        if (s[0] < 128) bits |= static_cast<std::uint8_t>(0x80u >> b);
                    }
                    *d = bits;
                }
                break;
        }
    }
    return out;
}

}  // namespace qvx::sane
