/*
 * Saves small generated pictures into scratch folders through the bitmap, picture and quick-save
 * calls, then decodes the files and compares format, size and colours. The four-colour picture
 * feeds the orientation and colour checks, while noise feeds the file-size limit. Messages go into
 * a Recorder, so a test can show both that a success stays silent and that a refusal reports
 * exactly one message. Most cases are parameter rows run through a shared test body. The last
 * group builds a camera frame and a bitmap from the same colours, then reads the JPEG header to
 * tell which of the two was encoded.
 */
#include "output/still_save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QImage>
#include <cmath>
#include <cstdint>
#include <vector>

#include "output/still_files.h"
#include "pipeline/bitmap.h"
#include "pipeline/convert.h"
#include "pipeline/dib_header.h"
#include "support/local_time.h"

namespace qvx::output {
namespace {

using test::decode_file;
using test::ScratchFolder;

// A picture whose quarters tell top from bottom, left from right and red from blue.
constexpr QRgb TOP_LEFT = qRgb(230, 20, 20);
constexpr QRgb TOP_RIGHT = qRgb(20, 200, 40);
constexpr QRgb BOTTOM_LEFT = qRgb(30, 40, 220);
// With equal channels this quarter looks the same after a red and blue swap, so the other three
// have to reveal one. The closest is TOP_RIGHT, where a swap moves red and blue by 20, still
// beyond the largest tolerance used here, 8.
constexpr QRgb BOTTOM_RIGHT = qRgb(250, 250, 250);

// Here y counts from the top of the picture, so callers working in bottom-up memory rows must
// convert first. For 256 by 192, rows 0 to 95 are top and columns 0 to 127 are left.
QRgb quarter_colour(int x, int y, int width, int height) {
    const bool top = y < height / 2;
    const bool left = x < width / 2;
    return top ? (left ? TOP_LEFT : TOP_RIGHT) : (left ? BOTTOM_LEFT : BOTTOM_RIGHT);
}

// Format_BGR888, top row first, as the full-speed frozen picture hands it over.
QImage quarters_picture(int width, int height) {
    QImage image(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y) {
        // setPixel takes a QRgb and stores it in the image's own byte order, so no channel is
        // swapped by hand.
        for (int x = 0; x < width; ++x) image.setPixel(x, y, quarter_colour(x, y, width, height));
    }
    return image;
}

// The same picture in a library bitmap, filled bottom-up as the high-speed frozen thread fills
// it from the camera's row order.
pipeline::Bitmap quarters_bitmap(int width, int height) {
    const QImage picture = quarters_picture(width, height);
    // Rows are packed at width * 3 bytes with no padding. That equals a DIB's four-byte-aligned
    // row length when the width is a multiple of 4, as it is for the widths used here: 256 * 3 =
    // 768.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Picture row y goes to memory row height - 1 - y, so with 192 rows the top one lands in
        // row 191. The source is fetched by scan line because QImage may pad its rows.
        std::memcpy(rows.data() + static_cast<std::size_t>(height - 1 - y) * width * 3,
                    picture.constScanLine(y), static_cast<std::size_t>(width) * 3);
    }
    pipeline::Bitmap bitmap;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(bitmap.fill(pipeline::make_bitmap_info_header(width, height), rows),
              pipeline::BITMAP_SUCCESS);
    return bitmap;
}

// Noise that JPEG cannot squeeze, for files larger than a small file-size limit.
pipeline::Bitmap noise_bitmap(int width, int height) {
    pipeline::Bitmap bitmap;
    EXPECT_EQ(bitmap.create(width, height, 24), pipeline::BITMAP_SUCCESS);
    // A fixed seed gives the same noise on each run, so file sizes and failures can be repeated.
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int i = 0; i < width * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator that wraps at 2^32 repeat
            // after short cycles, which would make the noise easier to compress.
            row[i] = static_cast<std::uint8_t>(state >> 24);
        }
    }
    return bitmap;
}

// Samples the middle of each quarter, away from the borders where JPEG mixes neighbouring colours.
// For 256 by 192 the points are (64,48), (192,48), (64,144) and (192,144). The points scale with
// the image's own size, so a wrong size goes unnoticed here and needs its own check.
void expect_quarters(const QImage& image, int tolerance) {
    const int w = image.width();
    const int h = image.height();
    for (const auto& [x, y] : {std::pair{w / 4, h / 4}, std::pair{3 * w / 4, h / 4},
                               std::pair{w / 4, 3 * h / 4}, std::pair{3 * w / 4, 3 * h / 4}}) {
        const QRgb got = image.pixel(x, y);
        const QRgb want = quarter_colour(x, y, w, h);
        EXPECT_TRUE(test::near_colour(got, want, tolerance))
            << "at " << x << "," << y << " got " << std::hex << got << " want " << want;
    }
}

struct Recorder {
    std::vector<StillMessage> messages;
    MessageReport report() {
        // The callback holds a pointer to this Recorder, so the Recorder must stay in place and
        // outlive the calls that report through it.
        return [this](const StillMessage& m) { messages.push_back(m); };
    }
};

// --- Save As: the format follows the end of the title ---------------------------------------

struct TitleCase {
    // Also becomes the test name's suffix, so it must be unique within the suite and made of
    // letters, digits and underscores.
    const char* label;
    // The name on disk is kept apart from the title, so a row can show which of the two decides
    // the format.
    const char* file_name;
    const char* title;
    const char* written_format;  // as decoded from the content; nullptr: refused with AIG00003
};
// GoogleTest finds this overload through the type's namespace and prints the label in place of the
// raw bytes of the struct.
void PrintTo(const TitleCase& row, std::ostream* out) {
    *out << row.label;
}

class SaveAsByTitle : public ::testing::TestWithParam<TitleCase> {};

TEST_P(SaveAsByTitle, WritesTheFormatOfTheTitleOrRefuses) {
    const TitleCase& row = GetParam();
    ScratchFolder folder;
    Recorder recorder;
    const pipeline::Bitmap bitmap = quarters_bitmap(256, 192);
    const SaveAsChoice choice{folder.path() / row.file_name, row.title};

    const int result = save_bitmap_as(bitmap, choice, recorder.report());

    // A refusal means result 0, one message and an empty folder. The early return is needed
    // because there is no file to decode.
    if (row.written_format == nullptr) {
        EXPECT_EQ(result, 0);
        ASSERT_EQ(recorder.messages.size(), 1u);
        EXPECT_EQ(recorder.messages[0], AIG00003);
        EXPECT_TRUE(folder.names().empty());
        return;
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(recorder.messages.empty());
    // Comparing the whole listing also catches a leftover temporary file and a name whose letter
    // case was changed.
    EXPECT_EQ(folder.names(), std::vector<std::string>{row.file_name});
    const test::DecodedFile decoded = decode_file(choice.path);
    EXPECT_EQ(decoded.format, QByteArray(row.written_format));
    EXPECT_EQ(decoded.image.size(), QSize(256, 192));
}

// The empty_title row pairs a .jpg path with an empty title and expects a refusal, so the path's
// extension must not stand in for the title. The title "ab" is shorter than a dot and three
// letters, which covers reading the end of a very short title.
INSTANTIATE_TEST_SUITE_P(
    StillSave, SaveAsByTitle,
    ::testing::Values(TitleCase{"upper_case_jpg", "photo.JPG", "photo.JPG", "jpeg"},
                      TitleCase{"bmp", "scan.bmp", "scan.bmp", "bmp"},
                      TitleCase{"mixed_case_bmp", "Scan.BmP", "Scan.BmP", "bmp"},
                      TitleCase{"jpeg", "photo.jpeg", "photo.jpeg", nullptr},
                      TitleCase{"png", "photo.png", "photo.png", nullptr},
                      TitleCase{"title_of_two", "ab", "ab", nullptr},
                      TitleCase{"empty_title", "x.jpg", "", nullptr}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// --- The picture's size, orientation and colours ---------------------------------------------

struct PictureCase {
    // Both SavedPicture tests run on these rows, but the bitmap test ignores view_mode because a
    // bitmap carries its own size.
    const char* label;
    link::ViewMode view_mode;
    const char* title;
    QSize size;
    int tolerance;  // 0 for BMP; JPEG at its best quality keeps flat colours close
};
void PrintTo(const PictureCase& row, std::ostream* out) {
    *out << row.label;
}

class SavedPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(SavedPicture, DecodesUprightInItsColoursAtTheViewModesSize) {
    const PictureCase& row = GetParam();
    ScratchFolder folder;
    Recorder recorder;
    const SaveAsChoice choice{folder.path() / row.title, row.title};

    // ASSERT stops here on failure, since the decoding below needs the written file.
    ASSERT_EQ(save_picture_as(quarters_picture(row.size.width(), row.size.height()), row.view_mode,
                              choice, recorder.report()),
              1);

    EXPECT_TRUE(recorder.messages.empty());
    const test::DecodedFile decoded = decode_file(choice.path);
    ASSERT_EQ(decoded.image.size(), row.size);
    expect_quarters(decoded.image, row.tolerance);
}

// The input rows are stored bottom-up, so a save that treated them as top-down would put the blue
// quarter where red is expected.
TEST_P(SavedPicture, FromABitmapFilledBottomUpDecodesUpright) {
    const PictureCase& row = GetParam();
    ScratchFolder folder;
    Recorder recorder;
    const SaveAsChoice choice{folder.path() / row.title, row.title};

    ASSERT_EQ(save_bitmap_as(quarters_bitmap(row.size.width(), row.size.height()), choice,
                             recorder.report()),
              1);

    const test::DecodedFile decoded = decode_file(choice.path);
    ASSERT_EQ(decoded.image.size(), row.size);
    expect_quarters(decoded.image, row.tolerance);
}

// The size in each row must be the one belonging to its view mode, because a picture of another
// size is refused, as the RefusedPicture rows show.
INSTANTIATE_TEST_SUITE_P(
    StillSave, SavedPicture,
    ::testing::Values(PictureCase{"full_bmp", link::VIEW_FULL, "a.bmp", {1024, 768}, 0},
                      PictureCase{"half_jpg", link::VIEW_HALF, "a.jpg", {512, 384}, 6},
                      PictureCase{"quarter_bmp", link::VIEW_QUARTER, "a.bmp", {256, 192}, 0},
                      PictureCase{"screen_jpg", link::VIEW_SCREEN, "a.jpg", {1024, 768}, 6}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

struct RefusedPictureCase {
    const char* label;
    link::ViewMode view_mode;
    QImage picture;
    StillMessage message;
};
void PrintTo(const RefusedPictureCase& row, std::ostream* out) {
    *out << row.label;
}

class RefusedPicture : public ::testing::TestWithParam<RefusedPictureCase> {};

// The title is a valid .bmp in each run, so the refusal comes from the picture or the view mode
// and not from the format choice.
TEST_P(RefusedPicture, ShowsItsMessageAndWritesNothing) {
    const RefusedPictureCase& row = GetParam();
    ScratchFolder folder;
    Recorder recorder;
    const SaveAsChoice choice{folder.path() / "a.bmp", "a.bmp"};

    EXPECT_EQ(save_picture_as(row.picture, row.view_mode, choice, recorder.report()), 0);

    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], row.message);
    EXPECT_TRUE(folder.names().empty());
}

// In numbers, the first picture has 512 * 384 * 3 = 589,824 bytes where 1024 * 768 * 3 = 2,359,296
// are needed. The RGB32 picture has four bytes per pixel, more than 24-bit needs, so a check for
// too few bytes alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    StillSave, RefusedPicture,
    ::testing::Values(
        // A half-size picture where the view mode says full size: the fill finds too few bytes.
        RefusedPictureCase{"smaller_than_the_view", link::VIEW_FULL, quarters_picture(512, 384),
                           AIG00001},
        RefusedPictureCase{"not_24_bits", link::VIEW_QUARTER,
                           quarters_picture(256, 192).convertToFormat(QImage::Format_RGB32),
                           AIG00001},
        // No size belongs to the mode, so no bitmap can be made for it.
        RefusedPictureCase{"unknown_view_mode", 3, quarters_picture(256, 192), AIG00002}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

// --- Quick save ---------------------------------------------------------------------------------

TEST(QuickSave, NamesTheFileByTheLocalTimeInTheFolder) {
    // Month 9 and hour 9 must come out as 09. The fixed width keeps names in time order when
    // sorted as text.
    EXPECT_EQ(quick_save_path("/pictures/QuickCap", test::local_tm(2010, 9, 17, 9, 46, 22)),
              std::filesystem::path("/pictures/QuickCap/20100917_094622.jpg"));
    EXPECT_EQ(quick_save_path("q", test::local_tm(2027, 12, 31, 23, 59, 5)),
              std::filesystem::path("q/20271231_235905.jpg"));
}

TEST(QuickSave, CreatesAMissingFolderAndWritesAJpeg) {
    ScratchFolder scratch;
    Recorder recorder;
    // Not created here, so the save itself has to make this folder.
    const auto folder = scratch.path() / "QuickCap";

    EXPECT_EQ(quick_save_bitmap(quarters_bitmap(1024, 768), folder,
                                test::local_tm(2026, 1, 2, 3, 4, 5), recorder.report()),
              1);

    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(ScratchFolder::names_in(folder), std::vector<std::string>{"20260102_030405.jpg"});
    const test::DecodedFile decoded = decode_file(folder / "20260102_030405.jpg");
    EXPECT_EQ(decoded.format, "jpeg");
    ASSERT_EQ(decoded.image.size(), QSize(1024, 768));
    expect_quarters(decoded.image, 6);
}

TEST(QuickSave, ReusesAnExistingFolderAndKeepsItsFiles) {
    ScratchFolder scratch;
    Recorder recorder;
    const auto folder = scratch.path() / "QuickCap";
    std::filesystem::create_directory(folder);
    test::write_bytes(folder / "earlier.txt", "kept");

    EXPECT_EQ(quick_save_bitmap(quarters_bitmap(256, 192), folder,
                                test::local_tm(2026, 1, 2, 3, 4, 5), recorder.report()),
              1);

    EXPECT_TRUE(recorder.messages.empty());
    // The comparison depends on order, and the name starting with a digit sorts before
    // earlier.txt.
    EXPECT_EQ(ScratchFolder::names_in(folder),
              (std::vector<std::string>{"20260102_030405.jpg", "earlier.txt"}));
    EXPECT_EQ(test::file_bytes(folder / "earlier.txt"), "kept");
}

// Both saves get the same time and so the same name. Noise goes first, so if the first picture
// survived, the colour check at the end would fail.
TEST(QuickSave, TwoInTheSameSecondLeaveOneFileWithTheSecondPicture) {
    ScratchFolder scratch;
    Recorder recorder;
    const auto folder = scratch.path() / "QuickCap";
    const std::tm same = test::local_tm(2026, 6, 7, 8, 9, 10);

    ASSERT_EQ(quick_save_bitmap(noise_bitmap(256, 192), folder, same, recorder.report()), 1);
    ASSERT_EQ(quick_save_bitmap(quarters_bitmap(256, 192), folder, same, recorder.report()), 1);

    EXPECT_TRUE(recorder.messages.empty());
    EXPECT_EQ(ScratchFolder::names_in(folder), std::vector<std::string>{"20260607_080910.jpg"});
    expect_quarters(decode_file(folder / "20260607_080910.jpg").image, 6);
}

TEST(QuickSave, AMissingParentFolderFailsWithAig00004AndCreatesNothing) {
    ScratchFolder scratch;
    Recorder recorder;
    // Two levels are missing, while the save is expected to create just the last one. The empty
    // scratch folder at the end shows that "gone" was not created either.
    const auto folder = scratch.path() / "gone" / "QuickCap";

    EXPECT_EQ(quick_save_bitmap(quarters_bitmap(256, 192), folder,
                                test::local_tm(2026, 1, 2, 3, 4, 5), recorder.report()),
              0);

    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], AIG00004);
    EXPECT_TRUE(scratch.names().empty());
}

// --- A full disk ------------------------------------------------------------------------------

// Lowers this process's file-size limit, as a nearly full disk would stop a write, with SIGXFSZ
// ignored so that the write fails with EFBIG instead of ending the process; both come back at
// the end of the scope.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, so no write can meet the low limit while
    // SIGXFSZ still ends the process. The old limit is read first because the lowered one is a
    // copy of it.
    explicit FileSizeLimit(rlim_t bytes) {
        old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit lowered = old_limit_;
        // Just the soft limit changes. The hard limit stays as it was, which lets a process
        // without privileges raise the soft one again in the destructor.
        lowered.rlim_cur = bytes;
        applied_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    // Undone in reverse order: the limit goes back up before the old signal handling returns.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit_);
        ::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the limit and the handler a second time, possibly while the original is
    // still in its scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // False when setrlimit refused the value. A test must check this, or it would run without the
    // limit it relies on.
    bool applied() const { return applied_; }

  private:
    rlimit old_limit_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool applied_ = false;
};

struct FullDiskCase {
    const char* label;
    bool quick;
};
void PrintTo(const FullDiskCase& row, std::ostream* out) {
    *out << row.label;
}

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// The old file is written before the limit is lowered and sits exactly where the save will write.
// In the quick case that works because the same time gives the same name.
TEST_P(FullDisk, FailsWithAig00004AndKeepsTheOldFileWhole) {
    ScratchFolder folder;
    Recorder recorder;
    // As a BMP this is over 1024 * 768 * 3 = 2,359,296 bytes, about nine times the 262,144-byte
    // limit. Noise keeps the JPEG large too.
    const pipeline::Bitmap bitmap = noise_bitmap(1024, 768);
    const std::tm when = test::local_tm(2026, 3, 4, 5, 6, 7);
    const auto target =
        GetParam().quick ? quick_save_path(folder.path(), when) : folder.path() / "still.bmp";
    const std::string old_bytes = "the picture saved before";
    test::write_bytes(target, old_bytes);

    // Not a result these tests expect from a save, so the 0 checked below must come from the call
    // itself.
    int result = -1;
    {
        // The limit covers the whole process, so the inner scope ends before the checks and
        // GoogleTest's own output. A failing ASSERT inside it still runs the destructor.
        FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(limit.applied());
        result = GetParam().quick
                     ? quick_save_bitmap(bitmap, folder.path(), when, recorder.report())
                     : save_bitmap_as(bitmap, SaveAsChoice{target, "still.bmp"}, recorder.report());
    }

    EXPECT_EQ(result, 0);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0], AIG00004);
    // Nothing half-written beside it either.
    EXPECT_EQ(folder.names(), std::vector<std::string>{target.filename().string()});
    EXPECT_EQ(test::file_bytes(target), old_bytes);
}

INSTANTIATE_TEST_SUITE_P(StillSave, FullDisk,
                         ::testing::Values(FullDiskCase{"save_as_bmp", false},
                                           FullDiskCase{"quick_save_jpeg", true}),
                         [](const auto& case_info) { return std::string(case_info.param.label); });

// --- From the camera's frame ------------------------------------------------------------------

// A camera frame (rows bottom-up, as the high-speed stream sends them) whose quarters have the
// chroma of the four quarter colours, and the bitmap the frozen-picture thread fills from it.
struct CameraStill {
    // The camera member is built from this vector's data pointer. Moving the struct keeps that
    // buffer, but resizing the vector or using a copy after the original is gone would leave the
    // pointer dangling.
    std::vector<std::uint8_t> frame;
    pipeline::Bitmap bitmap;
    pipeline::CameraFrame camera;
};

CameraStill camera_still(int width, int height) {
    CameraStill still;
    // Two bytes per pixel: a four-byte group holds two pixels with their own luma and one shared
    // pair of chroma values.
    still.frame.resize(static_cast<std::size_t>(width) * height * 2);
    for (int r = 0; r < height; ++r) {
        const int y = height - 1 - r;  // memory row r is picture row y
        // Steps by one group, so the width must be even. Both pixels get the colour at x, which is
        // exact while the middle column is even, as 256 is for width 512.
        for (int x = 0; x < width; x += 2) {
            const QRgb c = quarter_colour(x, y, width, height);
            // BT.601 full range, as the camera's groups carry it.
            const double luma = 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
            // For TOP_LEFT (230, 20, 20) luma is 82.79, cb is 128 - 62.79 / 1.772 = 92.57 and cr
            // is 128 + 147.21 / 1.402 = 233, so the group becomes 233, 83, 93, 83. The four
            // quarter colours stay within a byte. Pure blue would give a cb of about 255.5, at the
            // very edge, so take care when changing the colours.
            const double cb = 128 + (qBlue(c) - luma) / 1.772;
            const double cr = 128 + (qRed(c) - luma) / 1.402;
            std::uint8_t* g = still.frame.data() + (static_cast<std::size_t>(r) * width + x) * 2;
            g[0] = static_cast<std::uint8_t>(std::lround(cr));
            g[1] = g[3] = static_cast<std::uint8_t>(std::lround(luma));
            g[2] = static_cast<std::uint8_t>(std::lround(cb));
        }
    }
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(width) * height * 3);
    // The call gets a byte count but no width or height, so the frame's bottom-up row order
    // carries over into rows, as the bitmap fill expects.
    pipeline::convert_color(rows.data(), still.frame.data(), still.frame.size());
    auto header = pipeline::make_bitmap_info_header(width, height);
    header.x_pels_per_meter = header.y_pels_per_meter = pipeline::BITMAP_PELS_PER_METER_72DPI;
    EXPECT_EQ(still.bitmap.fill(header, rows), pipeline::BITMAP_SUCCESS);
    still.camera = pipeline::CameraFrame{still.frame.data(), width, height, true};
    return still;
}

// The luma sampling factor (h << 4 | v) of a baseline JPEG: 0x21 for the camera's YCbCr, 0x11
// for the bitmap's RGB at the saves' quality. 0 when there is no baseline frame header.
int luma_sampling(const std::string& bytes) {
    // Starts after the two-byte start marker. The bound keeps at + 11 inside the data, so input
    // shorter than 14 bytes returns 0.
    for (std::size_t at = 2; at + 11 < bytes.size(); ++at) {
        // The casts matter because char may be signed, and 0xFF would then compare as -1.
        if (static_cast<std::uint8_t>(bytes[at]) == 0xFF &&
            static_cast<std::uint8_t>(bytes[at + 1]) == 0xC0) {
            // After the marker come length (2 bytes), precision (1), height (2), width (2),
            // component count (1) and the first component's id (1). That puts its sampling byte at
            // offset 11.
            return static_cast<std::uint8_t>(bytes[at + 11]);
        }
    }
    return 0;
}

struct CameraSaveCase {
    const char* label;
    bool quick;
    const char* title;           // Save As only
    bool camera;                 // the camera's frame comes along
    int camera_width;            // the frame's width (another size than the bitmap's is unused)
    const char* written_format;  // as decoded
    int sampling;                // JPEG only
};
void PrintTo(const CameraSaveCase& row, std::ostream* out) {
    *out << row.label;
}

class SaveFromCamera : public ::testing::TestWithParam<CameraSaveCase> {};

TEST_P(SaveFromCamera, EncodesAJpegFromTheFrameAndEverythingElseFromTheBitmap) {
    const CameraSaveCase& row = GetParam();
    ScratchFolder folder;
    Recorder recorder;
    const CameraStill still = camera_still(512, 384);
    pipeline::CameraFrame camera = still.camera;
    // Changed on a copy, so the frame and bitmap in still keep matching. The frame_of_another_size
    // row claims 256 here against a bitmap 512 wide.
    camera.width = row.camera_width;
    // Null means no frame came along, and the save is then expected to encode from the bitmap.
    const pipeline::CameraFrame* given = row.camera ? &camera : nullptr;
    const std::tm when = test::local_tm(2026, 3, 4, 5, 6, 7);
    std::filesystem::path written;
    if (row.quick) {
        ASSERT_EQ(quick_save_bitmap(still.bitmap, folder.path(), when, recorder.report(), given),
                  1);
        written = quick_save_path(folder.path(), when);
    } else {
        written = folder.path() / row.title;
        ASSERT_EQ(save_bitmap_as(still.bitmap, SaveAsChoice{written, row.title}, recorder.report(),
                                 given),
                  1);
    }
    EXPECT_TRUE(recorder.messages.empty());
    const test::DecodedFile decoded = decode_file(written);
    EXPECT_EQ(decoded.format, row.written_format);
    ASSERT_EQ(decoded.image.size(), QSize(512, 384));
    // The colours were already rounded to 8-bit luma and chroma when the frame was built, so even
    // the BMP may differ slightly from the quarter colours.
    expect_quarters(decoded.image, 8);
    const std::string bytes = test::file_bytes(written);
    if (std::string(row.written_format) == "jpeg") {
        // The decoded colours look alike from either source, so the sampling byte is what shows
        // whether the frame or the bitmap was encoded.
        EXPECT_EQ(luma_sampling(bytes), row.sampling);
    } else {
        // A BMP is the bitmap's bytes whatever came along.
        const auto plain = folder.path() / "plain.bmp";
        // Saved without a frame and under a second name, giving a reference that the first BMP
        // must match byte for byte.
        ASSERT_EQ(save_bitmap_as(still.bitmap, SaveAsChoice{plain, "plain.bmp"}, recorder.report()),
                  1);
        EXPECT_EQ(bytes, test::file_bytes(plain));
    }
}

// Rows with and without a frame come in pairs that differ in the expected sampling, 0x21 against
// 0x11. The last row passes a frame of the wrong width and expects 0x11, so a mismatch falls back
// to the bitmap without a message.
INSTANTIATE_TEST_SUITE_P(
    StillSave, SaveFromCamera,
    ::testing::Values(
        CameraSaveCase{"quick_save_with_frame", true, "", true, 512, "jpeg", 0x21},
        CameraSaveCase{"quick_save_without_frame", true, "", false, 512, "jpeg", 0x11},
        CameraSaveCase{"save_as_jpg_with_frame", false, "still.jpg", true, 512, "jpeg", 0x21},
        CameraSaveCase{"save_as_jpg_without_frame", false, "still.jpg", false, 512, "jpeg", 0x11},
        CameraSaveCase{"save_as_bmp_with_frame", false, "still.bmp", true, 512, "bmp", 0},
        CameraSaveCase{"frame_of_another_size", true, "", true, 256, "jpeg", 0x11}),
    [](const auto& case_info) { return std::string(case_info.param.label); });

}  // namespace
}  // namespace qvx::output
