#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pipeline/dib_header.h"

// The template bitmaps beside the library: one Windows bitmap per picture size, read only for
// its header. The transfers put the scanned still's pixels behind that header.
namespace qvx::twain {

// The header of a template as the transfers use it: always the 40-byte form (a 12-byte core
// header is widened: width, height, planes and bit count copied, the rest 0), with size_image
// and clr_used filled in when the file leaves them 0, and clr_used palette entries of 4 bytes
// (3-byte core entries get a zero fourth byte).
struct TemplateHeader {
    pipeline::BitmapInfoHeader info;
    std::vector<std::uint8_t> palette;
};

// The most bytes read_template_header() looks at: file header, info header, a full palette.
inline constexpr std::size_t TEMPLATE_HEADER_LIMIT = 14 + 40 + 256 * 4;
inline constexpr std::size_t BITMAP_FILE_HEADER_SIZE = 14;

// Reads a template's header from the first bytes of its file. The 14-byte file header is
// optional: a file that does not start with "BM" is read from its start as a bare header.
// Nothing when the bytes end too early, the header size is neither 12 nor 40, the picture is
// not a positive bottom-up size of at most 64 MiB of pixels with one plane and a bit count of
// 1, 4, 8, 16, 24 or 32, or the palette has more than 256 entries. Reads nothing beyond `bytes`.
std::optional<TemplateHeader> read_template_header(std::span<const std::uint8_t> bytes);

// True when the header suits a still of `width` x `height`: uncompressed, 24 bits per pixel,
// no palette, exactly that size, and an image size that is exactly its rows.
bool template_fits(const TemplateHeader& header, int width, int height);

// Bytes per row of a picture: ((bit count * width + 31) / 32) * 4.
std::size_t bitmap_stride(int bit_count, int width);

// The template for a still of `width` x `height`: "XGA_FULL.bmp" (1024 x 768), "XGA_HALF.bmp"
// (512 x 384), "XGA_QUAT.bmp" (256 x 192); empty for any other size.
std::string_view template_name(int width, int height);

// Reads the header part of a template file. Nothing when it cannot be opened or read, or its
// header is not one read_template_header() takes.
std::optional<TemplateHeader> load_template(const std::filesystem::path& path);

// A whole template file for a picture size, as the build writes them beside the library: the
// file header, a 24-bit bottom-up info header of 72 dots per inch and mid-grey rows.
std::vector<std::uint8_t> make_template_file(int width, int height);

}  // namespace qvx::twain
