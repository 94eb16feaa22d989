// The JPEG of a camera frame (encoded from its YCbCr) against the JPEG of the same frame
// converted to RGB first, as every still was saved before: both decoded by FFmpeg's own JPEG
// decoder (not the libjpeg that wrote them), compared with each other and with convert_color's
// picture. And the file's structure: baseline JFIF, the sampling the quality asks for, the
// resolution.
//
// Tolerance: at quality 95 the RGB file decodes some 46 dB from convert_color's picture on the
// simulated page (its loss alone); the YCbCr file must stay within 40 dB of both, that is its
// rms error below 2.6 levels. At quality 50 the JPEG loss itself is larger than that (28 dB on
// the quarter-size page), so there the YCbCr file must stay within 38 dB of the RGB file and no
// more than 1 dB further from convert_color than the RGB file is. The
// largest single difference is bounded by the colour edges, where the decoder interpolates the
// chroma between pairs that convert_color repeats: a quarter of the step between two neighbouring
// chroma values, times the 1.772 of blue, plus the JPEG's own ringing.

#include "pipeline/jpeg_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pipeline/convert.h"
#include "sim/picture.h"

namespace qvx::pipeline {
namespace {

namespace fs = std::filesystem;

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "ffmpeg";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// The picture of a JPEG file as FFmpeg decodes it: rgb24, top row first. Empty on failure.
std::vector<std::uint8_t> ffmpeg_decode(const std::string& ffmpeg, const fs::path& file,
                                        std::size_t bytes) {
    const std::string command =
        ffmpeg + " -v error -i '" + file.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::vector<std::uint8_t> picture(bytes);
    const std::size_t got = std::fread(picture.data(), 1, bytes, pipe);
    const int status = pclose(pipe);
    if (got != bytes || status != 0) return {};
    return picture;
}

struct Difference {
    double psnr = 0;
    int largest = 0;
};

Difference compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double squares = 0;
    Difference d;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = int(a[i]) - int(b[i]);
        squares += e * e;
        d.largest = std::max(d.largest, std::abs(e));
    }
    const double mse = squares / static_cast<double>(a.size());
    d.psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

// The sampling factors (h << 4 | v) of the three components and the density of a baseline
// JFIF file; empty when the file is not one.
struct Structure {
    bool baseline_jfif = false;
    int sampling[3] = {};
    int density_unit = -1;
    int x_density = 0;
};

Structure structure_of(const std::vector<std::uint8_t>& f) {
    Structure s;
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return s;
    bool jfif = false;
    bool sof0 = false;
    for (std::size_t at = 2; at + 4 <= f.size() && f[at] == 0xFF;) {
        const int marker = f[at + 1];
        const std::size_t length = static_cast<std::size_t>(f[at + 2] << 8 | f[at + 3]);
        const std::size_t body = at + 4;
        if (marker == 0xDA || body + length - 2 > f.size()) break;  // start of scan
        if (marker == 0xE0 && length >= 14 &&
            std::string(f.begin() + body, f.begin() + body + 4) == "JFIF") {
            jfif = true;
            s.density_unit = f[body + 7];
            s.x_density = f[body + 8] << 8 | f[body + 9];
        }
        if (marker == 0xC0 && length >= 17 && f[body + 5] == 3) {
            sof0 = true;
            for (int c = 0; c < 3; ++c) s.sampling[c] = f[body + 6 + 3 * c + 1];
        }
        if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return s;  // progressive, lossless or arithmetic: not what we write
        }
        at = body + length - 2;
    }
    s.baseline_jfif = jfif && sof0;
    return s;
}

std::vector<std::uint8_t> simulated_frame(int width, int height) {
    sim::FrameRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    sim::RenderScratch scratch;
    sim::render_frame(recipe, frame, scratch);
    return frame;
}

// Colour ramps with a little noise, for sizes the camera never gives (no whole blocks).
std::vector<std::uint8_t> ramp_frame(int width, int height) {
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 2);
    std::mt19937 random(5);
    for (int y = 0; y < height; ++y) {
        for (int g = 0; g < width / 2; ++g) {
            std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * width / 2 + g) * 4;
            p[0] = static_cast<std::uint8_t>(96 + y * 64 / height);
            p[1] = static_cast<std::uint8_t>(40 + 2 * g * 170 / width + random() % 3);
            p[2] = static_cast<std::uint8_t>(160 - g * 96 / width);
            p[3] = static_cast<std::uint8_t>(40 + (2 * g + 1) * 170 / width + random() % 3);
        }
    }
    return frame;
}

struct Case {
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
    const char* name;
    int width;
    int height;
    bool bottom_up;
    bool simulated;
    int quality;
    double min_psnr;  // between the two files, and of the YCbCr file against convert_color
                      // (or no more than 1 dB below the RGB file's own, where that is lower)
    int max_difference;
};

class CameraJpeg : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        ffmpeg_ = find_ffmpeg();
        if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
        folder_ = fs::temp_directory_path() / ("qvx_camera_jpeg_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        if (!folder_.empty()) fs::remove_all(folder_);
    }
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string ffmpeg_;
    fs::path folder_;
};

TEST_P(CameraJpeg, DecodesWithinTheJpegsLossOfTheRgbPath) {
    const Case& c = GetParam();
    const std::vector<std::uint8_t> frame =
        c.simulated ? simulated_frame(c.width, c.height) : ramp_frame(c.width, c.height);
    const std::size_t row_in = static_cast<std::size_t>(c.width) * 2;
    const std::size_t row_out = static_cast<std::size_t>(c.width) * 3;
    // convert_color's picture, top row first, as blue-green-red rows and as rgb24.
    std::vector<std::uint8_t> bgr(row_out * c.height);
    std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(c.height));
    std::vector<std::uint8_t> truth(bgr.size());
    for (int y = 0; y < c.height; ++y) {
        const int from = c.bottom_up ? c.height - 1 - y : y;
        std::uint8_t* out = bgr.data() + row_out * y;
        convert_color(out, frame.data() + row_in * from, row_in);
        rows[static_cast<std::size_t>(y)] = out;
        for (std::size_t i = 0; i < row_out; i += 3) {
            truth[row_out * y + i] = out[i + 2];
            truth[row_out * y + i + 1] = out[i + 1];
            truth[row_out * y + i + 2] = out[i];
        }
    }
    const JpegSettings settings{c.quality, 2834};
    std::vector<std::uint8_t> from_rgb;
    std::vector<std::uint8_t> from_camera;
    ASSERT_TRUE(encode_jpeg(BgrRows{rows.data(), c.width, c.height}, settings, from_rgb));
    ASSERT_TRUE(encode_jpeg(CameraFrame{frame.data(), c.width, c.height, c.bottom_up}, settings,
                            from_camera));

    const Structure s = structure_of(from_camera);
    EXPECT_TRUE(s.baseline_jfif);
    // The camera's chroma is one pair per two pixels across: 2 x 1 luma sampling keeps all of
    // it; below the full-colour quality it is averaged over two rows as well.
    EXPECT_EQ(s.sampling[0], c.quality >= JPEG_FULL_COLOUR_QUALITY ? 0x21 : 0x22);
    EXPECT_EQ(s.sampling[1], 0x11);
    EXPECT_EQ(s.sampling[2], 0x11);
    EXPECT_EQ(s.density_unit, 1);
    EXPECT_EQ(s.x_density, 72);

    const auto rgb_decoded = ffmpeg_decode(ffmpeg_, write("rgb.jpg", from_rgb), truth.size());
    const auto camera_decoded =
        ffmpeg_decode(ffmpeg_, write("camera.jpg", from_camera), truth.size());
    ASSERT_FALSE(rgb_decoded.empty());
    ASSERT_FALSE(camera_decoded.empty()) << "FFmpeg cannot decode the file";
    const Difference between = compare(camera_decoded, rgb_decoded);
    const Difference to_truth = compare(camera_decoded, truth);
    const Difference rgb_to_truth = compare(rgb_decoded, truth);
    EXPECT_GE(between.psnr, c.min_psnr) << "against the RGB path's file";
    EXPECT_GE(to_truth.psnr, std::min(c.min_psnr, rgb_to_truth.psnr - 1.0))
        << "against convert_color (the RGB file: " << rgb_to_truth.psnr << " dB)";
    EXPECT_LE(between.largest, c.max_difference);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CameraJpeg,
    ::testing::Values(Case{"page_1024x768", 1024, 768, true, true, 95, 40.0, 40},
                      Case{"page_512x384", 512, 384, true, true, 95, 40.0, 40},
                      Case{"page_256x192_quality_50", 256, 192, true, true, 50, 38.0, 48},
                      Case{"ramps_250x190_top_down", 250, 190, false, false, 95, 40.0, 12},
                      Case{"ramps_250x190_quality_80", 250, 190, true, false, 80, 40.0, 12}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CameraJpegInput, RefusesWhatIsNoFrame) {
    std::vector<std::uint8_t> file{1, 2, 3};
    const std::vector<std::uint8_t> frame(64, 128);
    EXPECT_FALSE(encode_jpeg(CameraFrame{frame.data(), 7, 2, true}, JpegSettings{}, file));
    EXPECT_TRUE(file.empty());
    EXPECT_FALSE(encode_jpeg(CameraFrame{frame.data(), 0, 2, true}, JpegSettings{}, file));
    EXPECT_FALSE(encode_jpeg(CameraFrame{nullptr, 8, 2, true}, JpegSettings{}, file));
    EXPECT_TRUE(encode_jpeg(CameraFrame{frame.data(), 8, 4, true}, JpegSettings{}, file));
    EXPECT_FALSE(file.empty());
}

}  // namespace
}  // namespace qvx::pipeline
