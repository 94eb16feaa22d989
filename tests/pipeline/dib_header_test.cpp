// Bitmap headers from outside: every malformed one is refused with its error and leaves the
// bitmap empty; none crashes or reads past the given bytes (AddressSanitizer builds check the
// latter, the buffers are exactly as long as stated).

#include "pipeline/dib_header.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "pipeline/bitmap.h"
#include "tests/pipeline/bitmap_test_support.h"

namespace qvx::pipeline {
namespace {

// Checks the byte layout as well as the round trip. Width starts at byte 4, height at byte 8 and
// the bit count at byte 14, low byte first: 1024 is 0x0400, so byte 4 is 0x00 and byte 5 is 0x04.
TEST(DibHeader, EncodeDecodeRoundTripLittleEndian) {
    BitmapInfoHeader h = make_bitmap_info_header(1024, 768, BITMAP_PELS_PER_METER_72DPI);
    EXPECT_EQ(h.size, 40u);
    EXPECT_EQ(h.planes, 1);
    EXPECT_EQ(h.bit_count, 24);
    EXPECT_EQ(h.compression, 0u);
    EXPECT_EQ(h.size_image, 1024u * 768u * 3u);
    EXPECT_EQ(h.x_pels_per_meter, 2834);
    const auto bytes = encode_bitmap_info_header(h);
    EXPECT_EQ(bytes[0], 40);
    EXPECT_EQ(bytes[4], 0x00);
    EXPECT_EQ(bytes[5], 0x04);  // 1024
    EXPECT_EQ(bytes[8], 0x00);
    EXPECT_EQ(bytes[9], 0x03);  // 768
    EXPECT_EQ(bytes[14], 24);
    EXPECT_EQ(decode_bitmap_info_header(bytes), h);
    // The sign of the height carries the row order, so a negative value has to survive encoding
    // and decoding unchanged.
    h.height = -5;
    EXPECT_EQ(decode_bitmap_info_header(encode_bitmap_info_header(h))->height, -5);
    // One byte less than a full header gives an empty optional, not a partly filled header.
    EXPECT_FALSE(decode_bitmap_info_header(std::span(bytes).first(39)).has_value());
}

// A row takes width * 3 bytes rounded up to a multiple of 4: 5 pixels are 15 bytes, stored as 16.
// The image size uses the height without its sign, so 5 x -3 gives 16 * 3 = 48.
TEST(DibHeader, RowStrideIsPaddedTo4) {
    EXPECT_EQ(dib_row_stride(1), 4u);
    EXPECT_EQ(dib_row_stride(4), 12u);
    EXPECT_EQ(dib_row_stride(5), 16u);
    EXPECT_EQ(dib_row_stride(1024), 3072u);
    EXPECT_EQ(make_bitmap_info_header(5, -3).size_image, 48u);
}

// One way to break a valid header: spoil edits it in place, and expected is the code that both
// fill and fill_from_dib must return for it.
struct BadHeader {
    const char* what;
    void (*spoil)(BitmapInfoHeader&);
    int expected;
};

// Every entry starts from the same valid 8 x 6 picture: 24 bytes a row, 144 pixel bytes, and
// size_image set to match. Keep these numbers in mind when adding an entry, because the short-data
// ones depend on them.
const BadHeader BAD_HEADERS[] = {
    {"size 0", [](BitmapInfoHeader& h) { h.size = 0; }, BITMAP_ERROR_INVALID_HEADER},
    {"size 39", [](BitmapInfoHeader& h) { h.size = 39; }, BITMAP_ERROR_INVALID_HEADER},
    {"size 108 (a later header)", [](BitmapInfoHeader& h) { h.size = 108; },
     BITMAP_ERROR_INVALID_HEADER},
    {"0 planes", [](BitmapInfoHeader& h) { h.planes = 0; }, BITMAP_ERROR_INVALID_HEADER},
    {"2 planes", [](BitmapInfoHeader& h) { h.planes = 2; }, BITMAP_ERROR_INVALID_HEADER},
    {"8 bits", [](BitmapInfoHeader& h) { h.bit_count = 8; }, BITMAP_ERROR_INVALID_HEADER},
    {"32 bits", [](BitmapInfoHeader& h) { h.bit_count = 32; }, BITMAP_ERROR_INVALID_HEADER},
    {"0 bits", [](BitmapInfoHeader& h) { h.bit_count = 0; }, BITMAP_ERROR_INVALID_HEADER},
    {"run-length compressed", [](BitmapInfoHeader& h) { h.compression = 1; },
     BITMAP_ERROR_INVALID_HEADER},
    {"bit fields", [](BitmapInfoHeader& h) { h.compression = 3; }, BITMAP_ERROR_INVALID_HEADER},
    {"colour table", [](BitmapInfoHeader& h) { h.clr_used = 1; }, BITMAP_ERROR_INVALID_HEADER},
    {"width 0", [](BitmapInfoHeader& h) { h.width = 0; }, BITMAP_ERROR_INVALID_HEADER},
    {"negative width", [](BitmapInfoHeader& h) { h.width = -8; }, BITMAP_ERROR_INVALID_HEADER},
    {"smallest width", [](BitmapInfoHeader& h) { h.width = INT_MIN; }, BITMAP_ERROR_INVALID_HEADER},
    {"width beyond the limit", [](BitmapInfoHeader& h) { h.width = BITMAP_MAX_SIDE + 1; },
     BITMAP_ERROR_INVALID_HEADER},
    {"largest width", [](BitmapInfoHeader& h) { h.width = INT_MAX; }, BITMAP_ERROR_INVALID_HEADER},
    {"height 0", [](BitmapInfoHeader& h) { h.height = 0; }, BITMAP_ERROR_INVALID_HEADER},
    {"smallest height (cannot be negated)", [](BitmapInfoHeader& h) { h.height = INT_MIN; },
     BITMAP_ERROR_INVALID_HEADER},
    {"top-down height beyond the limit",
     [](BitmapInfoHeader& h) { h.height = -(BITMAP_MAX_SIDE + 1); }, BITMAP_ERROR_INVALID_HEADER},
    {"largest height", [](BitmapInfoHeader& h) { h.height = INT_MAX; },
     BITMAP_ERROR_INVALID_HEADER},
    {"sides within limits, memory beyond",
     [](BitmapInfoHeader& h) {
         // The 144 pixel bytes are far too few for this size as well, so expecting the header
         // error also fixes the order: the header is judged before the data length.
         h.width = BITMAP_MAX_SIDE;
         h.height = BITMAP_MAX_SIDE;
     },
     BITMAP_ERROR_INVALID_HEADER},
    {"image size smaller than the rows", [](BitmapInfoHeader& h) { h.size_image -= 1; },
     BITMAP_ERROR_INVALID_HEADER},
    {"more rows than pixel bytes",
     [](BitmapInfoHeader& h) {
         // 7 rows of 24 bytes need 168, more than the 144 present. size_image must be zeroed too,
         // or its old 144 would be below 168 and give the header error instead.
         h.height = 7;
         h.size_image = 0;
     },
     BITMAP_ERROR_SHORT_DATA},
    {"wider than the pixel bytes",
     [](BitmapInfoHeader& h) {
         // 9 pixels are 27 bytes, padded to 28, and 6 such rows need 168 of the 144 bytes.
         h.width = 9;
         h.size_image = 0;
     },
     BITMAP_ERROR_SHORT_DATA},
};

TEST(DibHeader, MalformedHeadersAreRefused) {
    const auto dib = test::make_dib(8, 6, test::unique_pixel);
    for (const BadHeader& bad : BAD_HEADERS) {
        // Decoded afresh for each entry, so one entry's damage never carries over to the next.
        BitmapInfoHeader h = *decode_bitmap_info_header(dib);
        bad.spoil(h);
        Bitmap b;
        // The bitmap holds a picture before the bad fill, so finding it empty afterwards shows
        // that the refusal cleared it.
        ASSERT_EQ(b.create(4, 4, 24), BITMAP_SUCCESS);
        const std::vector<std::uint8_t> pixels(dib.begin() + 40, dib.end());
        EXPECT_EQ(b.fill(h, pixels), bad.expected) << bad.what;
        EXPECT_TRUE(b.empty()) << bad.what;
        // The same through one block.
        std::vector<std::uint8_t> block(dib);
        const auto encoded = encode_bitmap_info_header(h);
        // Replaces just the 40 header bytes; the pixel bytes behind them stay valid.
        std::copy(encoded.begin(), encoded.end(), block.begin());
        EXPECT_EQ(b.fill_from_dib(block), bad.expected) << bad.what;
        EXPECT_TRUE(b.empty()) << bad.what;
    }
}

TEST(DibHeader, ShortBlocksAreRefused) {
    const auto dib = test::make_dib(8, 6, test::unique_pixel);
    Bitmap b;
    // Below 40 bytes there is no whole header to read, hence the header error; from 40 bytes on
    // the header is good and only the pixels are missing.
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{39}}) {
        const std::vector<std::uint8_t> cut(dib.begin(),
                                            dib.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(b.fill_from_dib(cut), BITMAP_ERROR_INVALID_HEADER) << length;
    }
    for (std::size_t length : {std::size_t{40}, std::size_t{41}, dib.size() - 1}) {
        const std::vector<std::uint8_t> cut(dib.begin(),
                                            dib.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(b.fill_from_dib(cut), BITMAP_ERROR_SHORT_DATA) << length;
        EXPECT_TRUE(b.empty());
    }
    // The same bitmap, after all those refusals, still accepts the complete block.
    EXPECT_EQ(b.fill_from_dib(dib), BITMAP_SUCCESS);
}

TEST(DibHeader, AcceptsWhatARendererBuilds) {
    for (bool top_down : {false, true}) {
        // Widths 1, 2, 3 and 5 need row padding (3 pixels are 9 bytes, stored as 12), while 8 and
        // 1024 need none.
        for (int width : {1, 2, 3, 5, 8, 1024}) {
            const auto dib = test::make_dib(width, 3, test::unique_pixel, top_down);
            Bitmap b;
            ASSERT_EQ(b.fill_from_dib(dib), BITMAP_SUCCESS) << width;
            EXPECT_EQ(b.width(), width);
            EXPECT_EQ(b.height(), 3);
            EXPECT_EQ(b.orientation(), top_down ? BITMAP_TOP_LEFT : BITMAP_BOTTOM_LEFT);
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < width; ++x) {
                    ASSERT_EQ(b.pixel(x, y), test::unique_pixel(x, y))
                        << width << ": " << x << ", " << y;
                }
            }
        }
    }
    // Image size 0 is allowed for uncompressed pictures; extra bytes after the rows are ignored.
    auto dib = test::make_dib(4, 2, test::unique_pixel);
    BitmapInfoHeader h = *decode_bitmap_info_header(dib);
    h.size_image = 0;
    // 4 x 2 takes 24 pixel bytes and this makes 25. The span below is taken after the push, which
    // may move the vector's storage.
    dib.push_back(1);
    Bitmap b;
    EXPECT_EQ(b.fill(h, std::span(dib).subspan(40)), BITMAP_SUCCESS);
}

// Random damage to a valid block: the answer is success with the header's size, or an error and
// an empty bitmap; never a crash or a read past the block.
TEST(DibHeader, RandomDamageNeverCrashes) {
    // The fixed seed makes each run repeat the same damage, so a failing round can be reproduced.
    std::mt19937 random(1234);
    const auto valid = test::make_dib(6, 5, test::unique_pixel);
    Bitmap b;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> block(valid);
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // Damage stays within the 40 header bytes. The same byte may be hit twice or receive
            // its old value, so some headers remain valid.
            block[random() % 40] = static_cast<std::uint8_t>(random());
        }
        // The valid block is 40 + 5 * 20 = 140 bytes, so the new length runs from 0 to 159: often
        // cut short, sometimes extended with zeros.
        block.resize(random() % (valid.size() + 20));
        const int result = b.fill_from_dib(block);
        if (result == BITMAP_SUCCESS) {
            ++accepted;
            const auto h = *decode_bitmap_info_header(block);
            ASSERT_EQ(b.width(), h.width);
            // The negation cannot overflow, since a height of INT_MIN is refused as malformed.
            ASSERT_EQ(b.height(), h.height < 0 ? -h.height : h.height);
            // Success implies a whole header, so the unsigned subtraction does not wrap. The
            // accepted rows must fit in what follows it, which is also what makes reading the last
            // pixel below valid.
            ASSERT_GE(block.size() - 40,
                      dib_row_stride(h.width) * static_cast<std::size_t>(b.height()));
            (void)b.pixel(b.width() - 1, b.height() - 1);
        } else {
            ASSERT_LT(result, 0);
            ASSERT_TRUE(b.empty());
        }
    }
    // Without this, a run in which every block was refused would pass without ever testing the
    // success branch.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace qvx::pipeline
