// The template reader on the bytes of well-formed and damaged bitmap headers.

#include "twain/template_bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace qvx::twain {
namespace {

// Bitmap fields are little-endian, so the low byte goes first: 384 is written as 128, 1.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The defaults describe a plain 24-bit 512 x 384 picture that reads and fits; a case changes only
// the fields it is about. A size_image of 0 leaves the size to be worked out by the reader.
struct Info {
    std::uint32_t size = 40;
    std::int32_t width = 512;
    std::int32_t height = 384;
    std::uint16_t planes = 1;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t size_image = 0;
    std::uint32_t clr_used = 0;
};

// The 14-byte file header. The file size stays 0 and the pixel offset stays 54 (14 + 40) even in
// front of a core header or a palette, and those cases must still be read.
std::vector<std::uint8_t> file_header() {
    std::vector<std::uint8_t> b{'B', 'M'};
    put32(b, 0);
    put32(b, 0);
    put32(b, 54);
    return b;
}

// Writes 40 bytes whatever `size` claims, so a case that states another size has to append the
// rest itself. A negative height is written as its two's complement bits.
std::vector<std::uint8_t> info_header(const Info& i) {
    std::vector<std::uint8_t> b;
    put32(b, i.size);
    put32(b, static_cast<std::uint32_t>(i.width));
    put32(b, static_cast<std::uint32_t>(i.height));
    put16(b, i.planes);
    put16(b, i.bits);
    put32(b, i.compression);
    put32(b, i.size_image);
    put32(b, 2834);
    put32(b, 2834);
    put32(b, i.clr_used);
    put32(b, 0);
    return b;
}

// The older 12-byte header, with 16-bit dimensions and no fields for compression, image size or
// colour count; the reader has to supply those.
std::vector<std::uint8_t> core_header(std::uint16_t width, std::uint16_t height,
                                      std::uint16_t bits) {
    std::vector<std::uint8_t> b;
    put32(b, 12);
    put16(b, width);
    put16(b, height);
    put16(b, 1);
    put16(b, bits);
    return b;
}

std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Byte k of entry i is i + k, cut to 8 bits, so neighbouring entries differ and a shifted or
// misread entry shows up in a comparison.
std::vector<std::uint8_t> palette(std::size_t entries, std::size_t entry_size) {
    std::vector<std::uint8_t> b;
    for (std::size_t i = 0; i < entries; ++i) {
        for (std::size_t k = 0; k < entry_size; ++k) b.push_back(static_cast<std::uint8_t>(i + k));
    }
    return b;
}

// The last three fields are compared only when `read` is true; a refused header leaves them
// unused.
struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool read;               // a header comes out
    bool fits_half = false;  // and it suits a 512 x 384 still
    std::uint32_t clr_used = 0;
    std::uint32_t size_image = 0;  // as filled in
};

std::vector<Case> cases() {
    // A row takes 512 * 3 = 1536 bytes, already a multiple of four and so without padding; 384
    // rows make 589824 bytes.
    const std::uint32_t half_rows = 512 * 3 * 384;
    Info i8;
    i8.bits = 8;
    Info compressed;
    compressed.compression = 1;
    Info wrong_size;
    // A row of 500 * 3 = 1500 bytes needs no padding either, which gives the 1500 * 384 expected
    // below. The header is readable but does not suit the 512 x 384 still.
    wrong_size.width = 500;
    Info top_down;
    top_down.height = -384;
    Info no_width;
    no_width.width = 0;
    Info two_planes;
    two_planes.planes = 2;
    Info odd_bits;
    odd_bits.bits = 7;
    Info huge;
    // 300000 bytes a row times 100000 rows is 30000000000 bytes, more than the 32-bit image size
    // field can hold.
    huge.width = 100000;
    huge.height = 100000;
    Info overflowing;  // a row of 6 GB times 2e9 rows: more than 64 bits can count
    overflowing.width = 2'000'000'000;
    overflowing.height = 2'000'000'000;
    Info too_many_colours;
    too_many_colours.bits = 8;
    too_many_colours.clr_used = 300;
    Info palette_24;
    palette_24.clr_used = 2;
    Info stated_size;
    stated_size.size_image = half_rows;
    Info short_size;
    // A stated size is kept as it is, not recomputed: the header comes out with 1000, and the
    // template is then found not to fit.
    short_size.size_image = 1000;
    Info v4;
    // The case adds 68 zero bytes to the 40 written, so all 108 are present and the refusal cannot
    // come from a header cut short.
    v4.size = 108;
    // Serves as the good file and, cut to 14 + 39 = 53 bytes, as one whose info header lacks its
    // last byte.
    const std::vector<std::uint8_t> half = make_template_file(512, 384);
    return {
        {"Generated", half, true, true, 0, half_rows},
        {"WithoutFileHeader", info_header({}), true, true, 0, half_rows},
        {"StatedImageSize", cat(file_header(), info_header(stated_size)), true, true, 0, half_rows},
        {"CoreHeaderWidened", cat(file_header(), core_header(512, 384, 24)), true, true, 0,
         half_rows},
        {"CoreHeaderWithoutFileHeader", core_header(512, 384, 24), true, true, 0, half_rows},
        {"EightBitsReadsTheFullPalette", cat(cat(file_header(), info_header(i8)), palette(256, 4)),
         true, false, 256, 512 * 384},
        {"CorePaletteWidened", cat(core_header(512, 384, 8), palette(256, 3)), true, false, 256,
         512 * 384},
        {"PaletteCutShort", cat(cat(file_header(), info_header(i8)), palette(255, 4)), false},
        {"Compressed", info_header(compressed), true, false, 0, half_rows},
        {"AnotherSize", info_header(wrong_size), true, false, 0, 1500 * 384},
        {"PaletteInA24BitTemplate", cat(info_header(palette_24), palette(2, 4)), true, false, 2,
         half_rows},
        {"ImageSizeTooShort", info_header(short_size), true, false, 0, 1000},
        {"TopDown", info_header(top_down), false},
        {"NoWidth", info_header(no_width), false},
        {"TwoPlanes", info_header(two_planes), false},
        {"SevenBits", info_header(odd_bits), false},
        {"TooLarge", info_header(huge), false},
        {"SizeOverflows", info_header(overflowing), false},
        {"MoreThan256Colours", info_header(too_many_colours), false},
        {"HeaderOfAnotherSize", cat(info_header(v4), std::vector<std::uint8_t>(68, 0)), false},
        {"Empty", {}, false},
        {"OnlyTheFileHeader", file_header(), false},
        {"InfoHeaderCutShort", std::vector<std::uint8_t>(half.begin(), half.begin() + 14 + 39),
         false},
        {"CoreHeaderCutShort", std::vector<std::uint8_t>{12, 0, 0, 0, 0, 2, 128}, false},
        {"BmTooShortForAFileHeader", std::vector<std::uint8_t>{'B', 'M', 40, 0}, false},
    };
}

class TemplateHeaderBytes : public ::testing::TestWithParam<Case> {};

TEST_P(TemplateHeaderBytes, ReadAsTheTransfersNeedThem) {
    const Case& c = GetParam();
    const auto header = read_template_header(c.bytes);
    ASSERT_EQ(header.has_value(), c.read);
    if (!header) return;
    // The size is 40 even when a 12-byte core header went in, since the reader widens it to the
    // info layout.
    EXPECT_EQ(header->info.size, 40u);
    EXPECT_EQ(header->info.clr_used, c.clr_used);
    // Entries come out four bytes wide whatever the input: 256 colours give 1024 bytes, also from
    // a core palette of 768.
    EXPECT_EQ(header->palette.size(), c.clr_used * 4);
    EXPECT_EQ(header->info.size_image, c.size_image);
    EXPECT_EQ(template_fits(*header, 512, 384), c.fits_half);
}

INSTANTIATE_TEST_SUITE_P(Templates, TemplateHeaderBytes, ::testing::ValuesIn(cases()),
                         test::CaseName{});

TEST(TemplateHeader, CorePaletteEntriesGetAZeroFourthByte) {
    // One bit per pixel implies two colours, as a core header states no count. The six input bytes
    // 0 1 2 1 2 3 become eight, with a zero after each triple.
    const auto header = read_template_header(cat(core_header(16, 16, 1), palette(2, 3)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->palette, (std::vector<std::uint8_t>{0, 1, 2, 0, 1, 2, 3, 0}));
    EXPECT_EQ(header->info.width, 16);
    EXPECT_EQ(header->info.bit_count, 1);
}

TEST(TemplateHeader, NamesBySize) {
    EXPECT_EQ(template_name(1024, 768), "XGA_FULL.bmp");
    EXPECT_EQ(template_name(512, 384), "XGA_HALF.bmp");
    EXPECT_EQ(template_name(256, 192), "XGA_QUAT.bmp");
    EXPECT_EQ(template_name(640, 480), "");
}

TEST(TemplateHeader, GeneratedFilesAreWholeBitmaps) {
    for (auto [w, h] : {std::pair{1024, 768}, std::pair{512, 384}, std::pair{256, 192}}) {
        const auto file = make_template_file(w, h);
        // All three widths give rows of 3072, 1536 or 768 bytes, multiples of four, so the size
        // holds without padding: 54 + 589824 = 589878 for the half view.
        ASSERT_EQ(file.size(), 54u + static_cast<std::size_t>(w) * h * 3);
        std::uint32_t size = 0;
        std::uint32_t offset = 0;
        // The file size sits at offset 2 and the pixel offset at 10; copying the bytes avoids an
        // unaligned read, and comparing them directly relies on a little-endian host.
        std::memcpy(&size, file.data() + 2, 4);
        std::memcpy(&offset, file.data() + 10, 4);
        EXPECT_EQ(size, file.size());
        EXPECT_EQ(offset, 54u);
        const auto header = read_template_header(file);
        ASSERT_TRUE(header);
        EXPECT_TRUE(template_fits(*header, w, h));
        EXPECT_EQ(header->info.x_pels_per_meter, 2834);
    }
}

}  // namespace
}  // namespace qvx::twain
