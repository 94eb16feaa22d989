/*
 * Parses the start of a Windows bitmap into one normal form, judges whether it suits a still, and
 * builds such files from scratch. load_template reads a bounded piece of the file and hands it to
 * read_template_header, which refuses bad sizes and fills in fields left zero; template_fits then
 * compares that result with a picture size. Parsing and fitting share bitmap_stride, so they agree
 * on row padding.
 */
#include "twain/template_bitmap.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace qvx::twain {

namespace {

constexpr std::size_t CORE_HEADER_SIZE = 12;
constexpr std::int64_t MAX_IMAGE_BYTES = 64ll << 20;

// Assembled byte by byte, so neither the alignment of `p` nor the host's byte order matters: 28 00
// 00 00 in hex gives 40.
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

bool known_bit_count(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::size_t bitmap_stride(int bit_count, int width) {
    // Widened to 64 bits before multiplying, so a large width cannot overflow. Rows round up to 4
    // bytes: 5 pixels at 24 bits give (120 + 31) / 32 = 4 words, 16 bytes for 15 of pixels.
    return static_cast<std::size_t>((static_cast<std::int64_t>(bit_count) * width + 31) / 32) * 4;
}

std::optional<TemplateHeader> read_template_header(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    if (bytes.size() >= BITMAP_FILE_HEADER_SIZE && bytes[0] == 'B' && bytes[1] == 'M') {
        at = BITMAP_FILE_HEADER_SIZE;
    }
    if (bytes.size() < at + 4) return std::nullopt;
    const std::uint32_t header_size = u32(bytes.data() + at);

    TemplateHeader out;
    bool core = false;
    if (header_size == pipeline::BITMAP_INFO_HEADER_SIZE) {
        const auto info = pipeline::decode_bitmap_info_header(bytes.subspan(at));
        if (!info) return std::nullopt;
        out.info = *info;
        at += pipeline::BITMAP_INFO_HEADER_SIZE;
    } else if (header_size == CORE_HEADER_SIZE) {
        if (bytes.size() < at + CORE_HEADER_SIZE) return std::nullopt;
        const std::uint8_t* c = bytes.data() + at;
        out.info = pipeline::BitmapInfoHeader{};
        out.info.width = u16(c + 4);
        out.info.height = u16(c + 6);
        out.info.planes = u16(c + 8);
        out.info.bit_count = u16(c + 10);
        out.info.compression = 0;
        out.info.size_image = 0;
        out.info.clr_used = 0;
        core = true;
        at += CORE_HEADER_SIZE;  // the 3-byte palette entries follow at once
    } else {
        return std::nullopt;
    }
    // Set for both forms, since a core header has been widened by now.
    out.info.size = pipeline::BITMAP_INFO_HEADER_SIZE;

    const auto& h = out.info;
    // Must precede the division below: positive width and a known bit count make the stride at
    // least 4. Negative heights, which mark top-down bitmaps, are refused here too.
    if (h.width <= 0 || h.height <= 0 || h.planes != 1 || !known_bit_count(h.bit_count)) {
        return std::nullopt;
    }
    // Checked before it is multiplied out: a wide picture's row times its height can overflow.
    const auto stride = static_cast<std::int64_t>(bitmap_stride(h.bit_count, h.width));
    // With a stride of 3072 the quotient is 21845, the tallest picture accepted. The cap also lets
    // the product fit the 32-bit size_image.
    if (stride > MAX_IMAGE_BYTES || h.height > MAX_IMAGE_BYTES / stride) return std::nullopt;
    const std::int64_t rows_bytes = stride * h.height;
    if (out.info.size_image == 0) out.info.size_image = static_cast<std::uint32_t>(rows_bytes);
    // Zero means a full palette for 1, 4 and 8 bits, and none for deeper pictures.
    if (out.info.clr_used == 0) {
        out.info.clr_used = h.bit_count == 1   ? 2
                            : h.bit_count == 4 ? 16
                            : h.bit_count == 8 ? 256
                                               : 0;
    }
    // Checked before the count sizes the palette, and keeps a full one within
    // TEMPLATE_HEADER_LIMIT.
    if (out.info.clr_used > 256) return std::nullopt;

    const std::size_t entry = core ? 3 : 4;
    const std::size_t palette_bytes = entry * out.info.clr_used;
    if (bytes.size() - at < palette_bytes) return std::nullopt;
    out.palette.assign(static_cast<std::size_t>(out.info.clr_used) * 4, 0);
    for (std::size_t i = 0; i < out.info.clr_used; ++i) {
        // Source and target steps differ for core entries: entry 2 is read at offset 6 and written
        // at 8, its fourth byte keeping the zero from assign.
        std::memcpy(out.palette.data() + i * 4, bytes.data() + at + i * entry, 3);
        if (!core) out.palette[i * 4 + 3] = bytes[at + i * entry + 3];
    }
    return out;
}

bool template_fits(const TemplateHeader& header, int width, int height) {
    // size_image may come from the file, so it is compared too: 512 x 384 needs 1536 * 384 =
    // 589824.
    const auto& h = header.info;
    return h.compression == pipeline::BITMAP_COMPRESSION_RGB && h.bit_count == 24 &&
           h.clr_used == 0 && header.palette.empty() && h.width == width && h.height == height &&
           h.size_image == bitmap_stride(24, width) * static_cast<std::size_t>(height);
}

std::string_view template_name(int width, int height) {
    if (width == 1024 && height == 768) return "XGA_FULL.bmp";
    if (width == 512 && height == 384) return "XGA_HALF.bmp";
    if (width == 256 && height == 192) return "XGA_QUAT.bmp";
    return {};
}

std::optional<TemplateHeader> load_template(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    std::vector<std::uint8_t> head(TEMPLATE_HEADER_LIMIT);
    const std::size_t got = std::fread(head.data(), 1, head.size(), file.get());
    // A file shorter than the limit is normal; trimming keeps the parser from taking the buffer's
    // unused zeros for file data.
    head.resize(got);
    return read_template_header(head);
}

std::vector<std::uint8_t> make_template_file(int width, int height) {
    const auto info =
        pipeline::make_bitmap_info_header(width, height, pipeline::BITMAP_PELS_PER_METER_72DPI);
    const auto encoded = pipeline::encode_bitmap_info_header(info);
    const std::size_t offset = BITMAP_FILE_HEADER_SIZE + encoded.size();
    // The fill value greys the pixel rows; the headers are then written over the front.
    std::vector<std::uint8_t> file(offset + info.size_image, 0x80);
    file[0] = 'B';
    file[1] = 'M';
    put32(file.data() + 2, static_cast<std::uint32_t>(file.size()));
    put16(file.data() + 6, 0);
    put16(file.data() + 8, 0);
    put32(file.data() + 10, static_cast<std::uint32_t>(offset));
    std::memcpy(file.data() + BITMAP_FILE_HEADER_SIZE, encoded.data(), encoded.size());
    return file;
}

}  // namespace qvx::twain
