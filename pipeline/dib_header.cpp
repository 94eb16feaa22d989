/*
 * Turns a bitmap information header into its 40-byte little-endian form and back. Each field
 * passes through the put and get templates at a fixed byte offset, so neither the struct's padding
 * nor the processor's byte order affects the stored bytes. The functions share no state and can be
 * called in any order.
 */
#include "pipeline/dib_header.h"

namespace qvx::pipeline {
namespace {

template <typename T>
void put(std::uint8_t* at, T value) {
    // The cast keeps a negative value's two's-complement pattern, so a height of -2 is stored as
    // FE FF FF FF. The field's declared type decides how many bytes are written.
    const auto v = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

template <typename T>
T get(const std::uint8_t* at) {
    std::uint32_t v = 0;
    // Widened to unsigned before the shift: as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint32_t{at[i]} << (8 * i);
    return static_cast<T>(v);
}

}  // namespace

BitmapInfoHeader make_bitmap_info_header(std::int32_t width, std::int32_t height,
                                         std::int32_t pels_per_meter) {
    BitmapInfoHeader h;
    h.width = width;
    h.height = height;
    // Negated in 64 bits, because the lowest 32-bit height has no positive counterpart. A width of
    // 5 and a height of -2 give 2 rows of 16 bytes, so 32.
    const std::int64_t rows = height < 0 ? -std::int64_t{height} : height;
    h.size_image =
        static_cast<std::uint32_t>(dib_row_stride(width) * static_cast<std::size_t>(rows));
    h.x_pels_per_meter = pels_per_meter;
    h.y_pels_per_meter = pels_per_meter;
    return h;
}

std::array<std::uint8_t, BITMAP_INFO_HEADER_SIZE> encode_bitmap_info_header(
    const BitmapInfoHeader& h) {
    std::array<std::uint8_t, BITMAP_INFO_HEADER_SIZE> b{};
    put(b.data() + 0, h.size);
    put(b.data() + 4, h.width);
    put(b.data() + 8, h.height);
    put(b.data() + 12, h.planes);
    put(b.data() + 14, h.bit_count);
    put(b.data() + 16, h.compression);
    put(b.data() + 20, h.size_image);
    put(b.data() + 24, h.x_pels_per_meter);
    put(b.data() + 28, h.y_pels_per_meter);
    put(b.data() + 32, h.clr_used);
    put(b.data() + 36, h.clr_important);
    return b;
}

std::optional<BitmapInfoHeader> decode_bitmap_info_header(std::span<const std::uint8_t> bytes) {
    // Must come before the reads, since get does no bounds check of its own.
    if (bytes.size() < BITMAP_INFO_HEADER_SIZE) return std::nullopt;
    const std::uint8_t* b = bytes.data();
    BitmapInfoHeader h;
    h.size = get<std::uint32_t>(b + 0);
    h.width = get<std::int32_t>(b + 4);
    h.height = get<std::int32_t>(b + 8);
    h.planes = get<std::uint16_t>(b + 12);
    h.bit_count = get<std::uint16_t>(b + 14);
    h.compression = get<std::uint32_t>(b + 16);
    h.size_image = get<std::uint32_t>(b + 20);
    h.x_pels_per_meter = get<std::int32_t>(b + 24);
    h.y_pels_per_meter = get<std::int32_t>(b + 28);
    h.clr_used = get<std::uint32_t>(b + 32);
    h.clr_important = get<std::uint32_t>(b + 36);
    return h;
}

}  // namespace qvx::pipeline
