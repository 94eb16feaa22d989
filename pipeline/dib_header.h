#pragma once

// The 40-byte bitmap information header that precedes the pixels of a device-independent
// bitmap (and follows the 14-byte file header in a BMP file), stored little-endian. The render
// threads build one in front of each converted picture; Bitmap::fill reads it back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qvx::pipeline {

inline constexpr std::size_t BITMAP_INFO_HEADER_SIZE = 40;
inline constexpr std::uint32_t BITMAP_COMPRESSION_RGB = 0;  // uncompressed
// 72 dots per inch.
inline constexpr std::int32_t BITMAP_PELS_PER_METER_72DPI = 2834;

struct BitmapInfoHeader {
    std::uint32_t size = BITMAP_INFO_HEADER_SIZE;
    std::int32_t width = 0;
    // Positive: rows stored bottom-up (the first row in memory is the picture's bottom row);
    // negative: top-down.
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bit_count = 24;
    std::uint32_t compression = BITMAP_COMPRESSION_RGB;
    std::uint32_t size_image = 0;  // pixel bytes; may be 0 for uncompressed pictures
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    std::uint32_t clr_used = 0;
    std::uint32_t clr_important = 0;

    friend bool operator==(const BitmapInfoHeader&, const BitmapInfoHeader&) = default;
};

// A 24-bit, uncompressed, bottom-up header for a picture of `width` x `height`, with its image
// size filled in.
BitmapInfoHeader make_bitmap_info_header(std::int32_t width, std::int32_t height,
                                         std::int32_t pels_per_meter = 0);

// Bytes per row of a 24-bit device-independent bitmap: rows are padded to 4 bytes.
constexpr std::size_t dib_row_stride(std::int32_t width) {
    return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

std::array<std::uint8_t, BITMAP_INFO_HEADER_SIZE> encode_bitmap_info_header(
    const BitmapInfoHeader& header);
// The header in the first 40 bytes, or nothing when there are fewer. No field is checked here.
std::optional<BitmapInfoHeader> decode_bitmap_info_header(std::span<const std::uint8_t> bytes);

}  // namespace qvx::pipeline
