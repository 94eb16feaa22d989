// Saving: BMP bytes, JPEG decoded back through libjpeg, and the atomic write.

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline/atomic_file.h"
#include "pipeline/bitmap.h"
#include "tests/pipeline/bitmap_test_support.h"
#include "tests/support/case_name.h"

namespace qvx::pipeline {
namespace {

namespace fs = std::filesystem;
using test::make_bitmap;
using test::unique_pixel;

// Each test works in a folder of its own under the system's temporary directory. The tests put
// both the file to write and whatever stood there before in that folder, so its listing afterwards
// shows whether a save left anything extra.
class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test programs running at the same time apart, and the test name
        // separates the tests within one process. A parameterised test's name contains a slash,
        // which makes this path two levels deep, so the folder is made with create_directories,
        // which also creates parents.
        folder_ = fs::temp_directory_path() /
                  ("qvx_save_" + std::to_string(::getpid()) + "_" + info->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Reads the raw bytes with no text conversion. A file that cannot be opened gives an empty
    // vector, just as an empty file does.
    static std::vector<std::uint8_t> read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Lists hidden entries as well, so a leftover temporary file would show up here. The order of
    // a directory listing is unspecified, and the callers therefore compare it only where one
    // entry is expected.
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder_)) {
            all.push_back(entry.path().filename().string());
        }
        return all;
    }

    fs::path folder_;
};

// Joins four bytes, least significant first; the caller must make sure that at + 3 lies inside the
// vector. The top byte is cast before the shift because a value of 128 or more shifted by 24 does
// not fit a signed int, while 255 << 16 still does.
std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The row order in memory must not show in the file: both runs expect the same layout. A 5 x 3
// picture takes 14 + 40 + 3 * 16 = 102 bytes, with the pixels starting at 14 + 40 = 54.
TEST_F(SaveTest, BmpHasTheHeadersAndPaddedBottomUpRows) {
    for (bool top_down : {false, true}) {
        const Bitmap b = make_bitmap(5, 3, unique_pixel, top_down, BITMAP_PELS_PER_METER_72DPI);
        const fs::path path = folder_ / "picture.bmp";
        ASSERT_EQ(b.save(path, FILE_FORMAT_BMP, 24, 0), BITMAP_SUCCESS);
        const auto file = read(path);
        const std::size_t stride = 16;  // 5 * 3 = 15, padded to 16
        ASSERT_EQ(file.size(), 14u + 40u + 3 * stride);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(le32(file, 2), file.size());
        EXPECT_EQ(le32(file, 10), 54u);
        const auto header = decode_bitmap_info_header(std::span(file).subspan(14));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->width, 5);
        EXPECT_EQ(header->height, 3);
        EXPECT_EQ(header->bit_count, 24);
        EXPECT_EQ(header->compression, 0u);
        EXPECT_EQ(header->size_image, 3 * stride);
        EXPECT_EQ(header->x_pels_per_meter, 2834);
        for (int y = 0; y < 3; ++y) {
            // The shown top row is stored last: y = 0 starts at 54 + 32 = 86 and y = 2 at 54.
            const std::size_t row = 54 + stride * static_cast<std::size_t>(2 - y);  // bottom-up
            for (int x = 0; x < 5; ++x) {
                const BgrPixel p = unique_pixel(x, y);
                ASSERT_EQ(file[row + 3 * x], p.blue);
                ASSERT_EQ(file[row + 3 * x + 1], p.green);
                ASSERT_EQ(file[row + 3 * x + 2], p.red);
            }
            EXPECT_EQ(file[row + 15], 0);  // padding
        }
        // Round trip: Qt's reader and our own fill agree with the picture.
        const QImage loaded(QString::fromStdString(path.string()));
        ASSERT_FALSE(loaded.isNull());
        // QImage's comparison also looks at the pixel format, so the loaded picture is converted
        // first.
        EXPECT_EQ(loaded.convertToFormat(QImage::Format_RGB888), b.to_image());
        Bitmap again;
        // A DIB begins at the info header, so the 14 bytes of the file header are skipped.
        ASSERT_EQ(again.fill_from_dib(std::span(file).subspan(14)), BITMAP_SUCCESS);
        EXPECT_EQ(test::pixels_of(again), test::pixels_of(b));
    }
}

// All fields stay zero when no JPEG header was read, which is why the tests assert the width
// before they look at pixels. The rgb bytes run from the top row down, red first, without row
// padding.
struct Decoded {
    int width = 0;
    int height = 0;
    int density_unit = 0;
    int x_density = 0;
    int y_density = 0;
    std::vector<std::uint8_t> rgb;
};

Decoded decode_jpeg(const std::vector<std::uint8_t>& file) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error handler has to be in place before jpeg_create_decompress, which can already report
    // errors through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
    Decoded d;
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK) {
        // Must come after jpeg_read_header, which sets the default output format, and before
        // jpeg_start_decompress, which acts on it.
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        d.width = static_cast<int>(info.output_width);
        d.height = static_cast<int>(info.output_height);
        d.density_unit = info.density_unit;
        d.x_density = info.X_density;
        d.y_density = info.Y_density;
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out afresh on
        // each pass. Every row has to be read before jpeg_finish_decompress may be called.
        while (info.output_scanline < info.output_height) {
            JSAMPROW row =
                d.rgb.data() + static_cast<std::size_t>(info.output_scanline) * d.width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
    }
    jpeg_destroy_decompress(&info);
    return d;
}

TEST_F(SaveTest, JpegDecodesToColoursNearTheSource) {
    // Neighbouring pixels differ by at most 2 per channel, so JPEG loses little here. No channel
    // wraps: the largest value is red at 90 + 63 + 47 = 200. Green falls from 200 to 153 down the
    // picture, so an upside-down result would miss the tolerance by far.
    const auto smooth = [](int x, int y) {
        return BgrPixel{static_cast<std::uint8_t>(40 + 2 * x), static_cast<std::uint8_t>(200 - y),
                        static_cast<std::uint8_t>(90 + x + y)};
    };
    for (bool top_down : {false, true}) {
        const Bitmap b = make_bitmap(64, 48, smooth, top_down, BITMAP_PELS_PER_METER_72DPI);
        const fs::path path = folder_ / "picture.jpg";
        ASSERT_EQ(b.save(path, FILE_FORMAT_JPEG, 24, 2), BITMAP_SUCCESS);
        const Decoded d = decode_jpeg(read(path));
        ASSERT_EQ(d.width, 64);
        ASSERT_EQ(d.height, 48);
        EXPECT_EQ(d.density_unit, 1);
        EXPECT_EQ(d.x_density, 72);
        int worst = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                const BgrPixel p = smooth(x, y);
                // The decoded bytes are red, green, blue, while BgrPixel is compared by member
                // name, so swapped channels would show up as a large difference.
                const std::uint8_t* q = d.rgb.data() + (static_cast<std::size_t>(y) * 64 + x) * 3;
                worst = std::max({worst, std::abs(q[0] - p.red), std::abs(q[1] - p.green),
                                  std::abs(q[2] - p.blue)});
            }
        }
        EXPECT_LE(worst, 6) << (top_down ? "top-down" : "bottom-up");
    }
}

// The JPEG's density in dots per inch comes from the bitmap's pixels per metre, which a header
// from elsewhere may set to anything a signed 32-bit field holds.
struct DensityCase {
    std::string name;
    std::int32_t pels_per_meter;
    int density_unit;  // 0: no density written (libjpeg's default aspect ratio 1:1)
    int dots_per_inch;
};

// SaveTest is a plain fixture without parameters, so the parameter interface is added beside it to
// reuse the folder and its helpers.
class JpegDensity : public SaveTest, public ::testing::WithParamInterface<DensityCase> {};

TEST_P(JpegDensity, IsTheRoundedDotsPerInchWithinTheFieldsRange) {
    const DensityCase& row = GetParam();
    const Bitmap b = make_bitmap(16, 8, unique_pixel, false, row.pels_per_meter);
    const fs::path path = folder_ / "picture.jpg";
    ASSERT_EQ(b.save(path, FILE_FORMAT_JPEG, 24, 2), BITMAP_SUCCESS);
    const Decoded d = decode_jpeg(read(path));
    ASSERT_EQ(d.width, 16);
    EXPECT_EQ(d.density_unit, row.density_unit);
    EXPECT_EQ(d.x_density, row.dots_per_inch);
    EXPECT_EQ(d.y_density, row.dots_per_inch);
}

// Dots per inch are pixels per metre times 0.0254, rounded: 2834 gives 71.98, so 72, and 11811
// gives 299.9994, so 300. The result is kept within 1 to 65535, as the JPEG field has 16 bits:
// 3000000 would give 76200. Zero and negative values count as no density.
INSTANTIATE_TEST_SUITE_P(
    SaveTest, JpegDensity,
    ::testing::Values(DensityCase{"none", 0, 0, 1}, DensityCase{"negative", -2834, 0, 1},
                      DensityCase{"dpi_72", 2834, 1, 72}, DensityCase{"dpi_300", 11811, 1, 300},
                      // Below half a dot per inch: the field's least, not a density of zero.
                      DensityCase{"one_per_metre", 1, 1, 1},
                      DensityCase{"largest_in_the_field", 2580118, 1, 65535},
                      DensityCase{"beyond_the_field", 3000000, 1, 65535},
                      // 254 times this overflows 32 bits.
                      DensityCase{"product_beyond_32_bits", 8454660, 1, 65535},
                      DensityCase{"largest_header_value", INT32_MAX, 1, 65535}),
    ::qvx::test::CaseName());

TEST_F(SaveTest, JpegQualityFactorMapsOntoLibjpegQuality) {
    struct Case {
        int factor, quality;
    };
    // Factors are held to 2 to 255 and run down from quality 95 to 1. The expected values agree
    // with 95 - (factor - 2) * 94 / 253 in integer division: for 128 that is 95 - 46 = 49, for 30
    // it is 95 - 10 = 85.
    for (const Case c : {Case{2, 95}, Case{0, 95}, Case{1, 95}, Case{255, 1}, Case{300, 1},
                         Case{128, 49}, Case{30, 85}}) {
        EXPECT_EQ(jpeg_quality_for_factor(c.factor), c.quality) << c.factor;
    }
    // A higher factor gives a smaller file.
    std::mt19937 random(3);
    // Noise over the ramp gives the coarser setting detail to discard; the fixed seed makes the
    // picture the same on each run.
    const Bitmap b = make_bitmap(64, 64, [&random](int x, int) {
        return test::grey(static_cast<std::uint8_t>(x * 4 + random() % 40));
    });
    ASSERT_EQ(b.save(folder_ / "fine.jpg", FILE_FORMAT_JPEG, 24, 2), BITMAP_SUCCESS);
    ASSERT_EQ(b.save(folder_ / "coarse.jpg", FILE_FORMAT_JPEG, 24, 200), BITMAP_SUCCESS);
    EXPECT_LT(fs::file_size(folder_ / "coarse.jpg"), fs::file_size(folder_ / "fine.jpg"));
}

// Two kinds of refusal are told apart: an unsupported format or bit depth is an invalid argument,
// while a missing parent folder or a folder standing at the target name is a file error.
TEST_F(SaveTest, RefusesWhatItCannotWrite) {
    const Bitmap b = make_bitmap(8, 6, unique_pixel);
    EXPECT_EQ(b.save(folder_ / "x.png", 7, 24, 0), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.save(folder_ / "x.bmp", FILE_FORMAT_BMP, 8, 0), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.save(folder_ / "x.jpg", FILE_FORMAT_JPEG, 32, 2), BITMAP_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(b.save(folder_ / "missing" / "x.bmp", FILE_FORMAT_BMP, 24, 0), BITMAP_ERROR_FILE);
    fs::create_directory(folder_ / "a_folder");
    EXPECT_EQ(b.save(folder_ / "a_folder", FILE_FORMAT_BMP, 24, 0), BITMAP_ERROR_FILE);
    EXPECT_TRUE(fs::is_directory(folder_ / "a_folder"));
    EXPECT_EQ(names(), std::vector<std::string>{"a_folder"});  // nothing else left behind
}

TEST_F(SaveTest, ReplacesAnExistingFile) {
    const fs::path path = folder_ / "picture.bmp";
    {
        std::ofstream old(path);
        old << "old picture";
    }
    ASSERT_EQ(make_bitmap(8, 6, unique_pixel).save(path, FILE_FORMAT_BMP, 24, 0), BITMAP_SUCCESS);
    // Eight pixels take 24 bytes, already a multiple of 4, so these rows have no padding.
    EXPECT_EQ(read(path).size(), 14u + 40u + 6u * 24u);
    EXPECT_EQ(names(), std::vector<std::string>{"picture.bmp"});
}

// A write that fails half way (here: the process may not write files beyond 1,000 bytes, a
// real failure of write(2) with EFBIG) keeps the old file whole and leaves no partial file.
TEST_F(SaveTest, FailedWriteKeepsTheOldFile) {
    const fs::path path = folder_ / "picture.jpg";
    {
        std::ofstream old(path);
        old << "the old picture";
    }
    const Bitmap b = make_bitmap(64, 48, unique_pixel);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {};
    struct sigaction previous {};
    // By default SIGXFSZ ends the process when a write passes the limit. It is ignored before the
    // limit is lowered, so that write(2) returns an error instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit small = saved;
    // Only the soft limit is lowered; a process without privileges could not raise the hard limit
    // again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The results are stored and checked only after the limit and the signal handler are restored,
    // because both apply to the whole process, including files the test framework may write. The
    // BMP would need 54 + 48 * 192 = 9270 bytes, well over 1000.
    const int bmp = b.save(path, FILE_FORMAT_BMP, 24, 0);
    const int jpeg = b.save(path, FILE_FORMAT_JPEG, 24, 2);
    std::string error;
    const std::vector<std::uint8_t> bytes(5000, 7);
    const bool raw = write_file_atomically(path, bytes, &error);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(bmp, BITMAP_ERROR_FILE);
    EXPECT_EQ(jpeg, BITMAP_ERROR_FILE);
    EXPECT_FALSE(raw);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    const auto kept = read(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the old picture");
    EXPECT_EQ(names(), std::vector<std::string>{"picture.jpg"});
    // And once the limit is gone the same save succeeds.
    EXPECT_EQ(b.save(path, FILE_FORMAT_BMP, 24, 0), BITMAP_SUCCESS);
}

TEST_F(SaveTest, AtomicWriteOfPlainBytes) {
    const fs::path path = folder_ / "data.bin";
    const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    std::string error;
    ASSERT_TRUE(write_file_atomically(path, bytes, &error)) << error;
    EXPECT_EQ(read(path), bytes);
    // Empty input is a valid write: it replaces the five bytes with an empty file.
    ASSERT_TRUE(write_file_atomically(path, {}, &error)) << error;
    EXPECT_TRUE(read(path).empty());
    EXPECT_FALSE(write_file_atomically(folder_ / "no" / "such" / "folder.bin", bytes, &error));
    EXPECT_FALSE(error.empty());
    // A path ending in a slash has no file name part, so there is nothing to write to.
    EXPECT_FALSE(write_file_atomically(fs::path(folder_.string() + "/"), bytes, &error));
}

}  // namespace
}  // namespace qvx::pipeline
