// The transfers of a scan from the simulated camera: image information, native, memory and
// file transfers with their pixels, the pending transfers, the set-ups, and the operations
// around them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/twain/expected_still.h"
#include "tests/twain/twain_test_support.h"
#include "twain/template_bitmap.h"

namespace qvx::twain {
namespace {

using testing::expected_still;
using testing::Source;

// Copies the four bytes instead of casting the pointer, because offsets such as 2, 6, 10 and 14 in
// a bitmap file are not multiples of four. The value comes out in the host's byte order, so the
// comparisons below hold on a little-endian machine. The caller must know that four bytes are
// there.
std::uint32_t u32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A path that cannot be opened gives an empty vector and no error, so callers check the size
// before they index. The stream-buffer iterators take the bytes unformatted; formatted reading
// would skip bytes that look like white space.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Changes the view alone and leaves the other set-up fields at their defaults. The set-up has to
// be complete before the Source is constructed from it.
Source::Setup view(link::ViewMode mode) {
    Source::Setup setup;
    setup.view = mode;
    return setup;
}

// A Source constructed without a set-up scans the half view. The cases below that use 512 by 384
// pixels, 1536-byte rows or 589878-byte files without naming a view rely on that.
TEST(ImageInfo, HalfViewIs512By384RgbAt100Dpi) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_IMAGEINFO info;
    // The fill makes a field the source leaves unwritten show up as 0x5A bytes, which match none
    // of the expected values. A zeroed structure would hide a missing write to Frac, Planar or the
    // unused samples.
    std::memset(&info, 0x5A, sizeof info);
    ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.XResolution.Whole, 100);
    EXPECT_EQ(info.XResolution.Frac, 0);
    EXPECT_EQ(info.YResolution.Whole, 100);
    EXPECT_EQ(testing::value(info.ImageWidth), 512);
    EXPECT_EQ(testing::value(info.ImageLength), 384);
    EXPECT_EQ(info.SamplesPerPixel, 3);
    // Four entries read 8 although SamplesPerPixel is 3; only entries 4 to 7 are zero. An
    // application must therefore take the number of samples from SamplesPerPixel, not from
    // counting non-zero entries.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(info.BitsPerSample[i], 8) << i;
    for (int i = 4; i < 8; ++i) EXPECT_EQ(info.BitsPerSample[i], 0) << i;
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(info.Planar, TW_FALSE);
    EXPECT_EQ(info.PixelType, TWPT_RGB);
    EXPECT_EQ(info.Compression, TWCP_NONE);
}

TEST(ImageInfo, AnotherMessageIsBadProtocol) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_IMAGEINFO info{};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEINFO, MSG_SET, &info), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
}

TEST(ImageInfo, GrayReportsOneSample) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // The pixel type changes after the scan has been made, and the information follows the
    // capability as it is at the time of the call. This goes around the capability messages and
    // writes the store directly.
    source.ds().with_capabilities([](CapabilityStore& s) { s.set_pixel_type(TWPT_GRAY); });
    TW_IMAGEINFO info{};
    ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
    EXPECT_EQ(info.PixelType, TWPT_GRAY);
    EXPECT_EQ(info.BitsPerPixel, 8);
    EXPECT_EQ(info.SamplesPerPixel, 1);
    EXPECT_EQ(info.BitsPerSample[0], 8);
    EXPECT_EQ(info.BitsPerSample[1], 0);
}

// --- Native --------------------------------------------------------------------------------------

struct ViewCase {
    const char* name;
    link::ViewMode view;
    // Size in pixels of the picture this view gives. At three bytes a pixel the rows are 3072,
    // 1536 and 768 bytes, all multiples of four, so a bitmap needs no row padding and width *
    // height * 3 is the exact pixel size.
    int width;
    int height;
};
constexpr ViewCase VIEWS[] = {
    {"Full", link::VIEW_FULL, 1024, 768},
    {"Half", link::VIEW_HALF, 512, 384},
    {"Quarter", link::VIEW_QUARTER, 256, 192},
};

// The parameterised cases run as the suite Views/NativeTransfer. The plain TESTs further down that
// use the same suite name neither take this fixture nor see a parameter.
class NativeTransfer : public ::testing::TestWithParam<ViewCase> {};

TEST_P(NativeTransfer, HandsOverTheStillBehindTheTemplatesHeader) {
    const ViewCase& c = GetParam();
    Source source(view(c.view));
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    ASSERT_NE(handle, nullptr);
    // The block belongs to the caller once the transfer has handed it over, so it is wrapped at
    // once and freed even when a later ASSERT leaves the test.
    std::unique_ptr<std::uint8_t, FreeBlock> dib(static_cast<std::uint8_t*>(handle));
    // The finished transfer leaves the source in state 7; it takes a MSG_ENDXFER on the pending
    // transfers to bring it back to 6.
    EXPECT_EQ(source.ds().source_state(), 7u);

    // A native picture starts directly with the 40-byte information header, without the 14 bytes
    // of file header that a bitmap file has. The pixels therefore begin at byte 40 here and at
    // byte 54 in the file transfers.
    const auto header = read_template_header({dib.get(), 40});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->info.width, c.width);
    EXPECT_EQ(header->info.height, c.height);
    EXPECT_EQ(header->info.bit_count, 24);
    // For the full view this is 1024 * 768 * 3 = 2359296 bytes, the pixels alone without the
    // header.
    EXPECT_EQ(header->info.size_image, static_cast<std::uint32_t>(c.width * c.height * 3));
    const auto still = expected_still(c.width, c.height);
    EXPECT_EQ(std::memcmp(dib.get() + 40, still.data(), still.size()), 0)
        << "the pixels are the camera's still, bottom row first, blue-green-red";
    EXPECT_TRUE(source.boxes().boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Views, NativeTransfer, ::testing::ValuesIn(VIEWS), test::CaseName{});

TEST(NativeTransfer, AnotherMessageShowsTheBox) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_SET, &handle), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    // The whole list is compared, so a second box would fail the test as well as a changed one.
    // The two spaces at the end of the text are part of what is expected.
    EXPECT_EQ(source.boxes().boxes(),
              (std::vector<SourceBox>{{"Error (TWN00006)",
                                       "General failure in response to DAT_IMAGENATIVEXFER.  ",
                                       BoxIcon::INFORMATION, nullptr}}));
}

// --- Templates ----------------------------------------------------------------------------------

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // Binary mode matters on Windows, where text mode would write an extra byte before every 0x0A
    // and shift the rest of the template. An existing file is replaced.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A template folder with the full and quarter templates and `half` as XGA_HALF.bmp (none when
// empty).
std::filesystem::path template_folder(const std::filesystem::path& at,
                                      const std::vector<std::uint8_t>& half) {
    std::filesystem::create_directories(at);
    write_bytes(at / "XGA_FULL.bmp", make_template_file(1024, 768));
    write_bytes(at / "XGA_QUAT.bmp", make_template_file(256, 192));
    // The full and quarter templates are present and well formed in each case, so a failing
    // half-view transfer cannot be blamed on them, and shows that they do not stand in for the
    // half one.
    if (!half.empty()) write_bytes(at / "XGA_HALF.bmp", half);
    return at;
}

// Takes the bytes by value, so the caller's good template stays intact for the next case. Writes
// the low byte first: with_word(good, 28, 8, 2) puts 08 00 at offset 28. Offsets count from the
// start of the file, 14 more than in the information header, so 28 is the header's field at 14,
// the bit count. The range is not checked; at + size must lie within the vector.
std::vector<std::uint8_t> with_word(std::vector<std::uint8_t> bytes, std::size_t at,
                                    std::uint32_t value, std::size_t size = 4) {
    for (std::size_t i = 0; i < size; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

struct TemplateCase {
    const char* name;
    // The content of XGA_HALF.bmp; an empty vector means that the file is not made at all.
    std::vector<std::uint8_t> half;
    // Whether the transfer is expected to succeed with this template.
    bool picture;
};

// Each bad case changes one property of a good template, so that a failure points at that
// property; FullSized needs two words, width at 18 and height at 22. CutInTheHeader keeps 30
// bytes, which is 16 of the 40 information header bytes. TopDown stores -384 as a 32-bit height.
// Empty is one zero byte, because an empty vector already stands for the missing file.
std::vector<TemplateCase> template_cases() {
    const auto good = make_template_file(512, 384);
    // Drops the 14-byte file header, so the template begins with the information header.
    const std::vector<std::uint8_t> bare(good.begin() + 14, good.end());
    // A 12-byte core header with 16-bit fields, low byte first: size 12, width 0 + 2 * 256 = 512,
    // height 128 + 1 * 256 = 384, one plane, 24 bits. It has neither a file header nor pixels
    // behind it.
    std::vector<std::uint8_t> core{12, 0, 0, 0, 0, 2, 128, 1, 1, 0, 24, 0};
    return {
        {"Missing", {}, false},
        {"Generated", good, true},
        {"WithoutFileHeader", bare, true},
        {"CoreHeader", core, true},
        {"HeaderOnly", std::vector<std::uint8_t>(good.begin(), good.begin() + 54), true},
        {"CutInTheHeader", std::vector<std::uint8_t>(good.begin(), good.begin() + 30), false},
        {"EightBits", with_word(good, 28, 8, 2), false},
        {"Compressed", with_word(good, 30, 1), false},
        {"FullSized", with_word(with_word(good, 18, 1024), 22, 768), false},
        {"TopDown", with_word(good, 22, static_cast<std::uint32_t>(-384)), false},
        {"ShortImageSize", with_word(good, 34, 100), false},
        {"HeaderSize64", with_word(good, 14, 64), false},
        {"Empty", std::vector<std::uint8_t>(1, 0), false},
    };
}

class HalfTemplate : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(HalfTemplate, GivesAPictureOrTheTransferFails) {
    const TemplateCase& c = GetParam();
    // Declared before the source, so it is destroyed after it and the template folder exists as
    // long as the source does.
    testing::TempFolder folder;
    Source::Setup setup;
    setup.template_folder = template_folder(folder.path() / "lib", c.half);
    Source source(setup);
    ASSERT_NO_FATAL_FAILURE(source.reach(6));

    TW_HANDLE handle = nullptr;
    const TW_UINT16 rc = source.native(&handle);
    // Wrapped before the result is known, so that each way out of the test frees the block. A null
    // handle is fine here, since unique_ptr does not call its deleter for null.
    std::unique_ptr<std::uint8_t, FreeBlock> dib(static_cast<std::uint8_t*>(handle));
    if (c.picture) {
        EXPECT_EQ(rc, TWRC_XFERDONE);
        ASSERT_NE(handle, nullptr);
        const auto still = expected_still(512, 384);
        // The pixels come from the camera even when the template has none, as with HeaderOnly and
        // CoreHeader. They start at byte 40 in each good case, so the 12-byte core header does not
        // reach the application as it stands in the file.
        EXPECT_EQ(std::memcmp(dib.get() + 40, still.data(), still.size()), 0);
        return;
    }
    // No picture is not a transfer done: no handle, TWCC_OPERATIONERROR, still state 6.
    EXPECT_EQ(rc, TWRC_FAILURE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    EXPECT_EQ(source.ds().source_state(), 6u);
    // The native transfer fails silently, whereas the memory transfer below shows one box for the
    // same cause. The box list must be checked here, before that call adds to it.
    EXPECT_TRUE(source.boxes().boxes().empty());

    std::vector<std::uint8_t> buffer(65535);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 65535, buffer.data()};
    // The buffer is large enough for many rows, so the failure comes from the template and not
    // from the memory offered. A strip has no bitmap header, yet the memory transfer depends on
    // the template too.
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    EXPECT_EQ(source.boxes().captions(), std::vector<std::string>{"Error (TWN00005)"});
    // Two failed attempts have not used up the scan or moved the state.
    EXPECT_EQ(source.ds().source_state(), 6u);
    // The application can still give the transfer up.
    EXPECT_EQ(source.pending(MSG_RESET), TWRC_SUCCESS);
    EXPECT_EQ(source.ds().source_state(), 5u);
}

INSTANTIATE_TEST_SUITE_P(Transfers, HalfTemplate, ::testing::ValuesIn(template_cases()),
                         test::CaseName{});

// An allocator whose blocks cannot grow: the picture block cannot take the rows.
class NoGrowth : public HandleAllocator {
  public:
    // Only growing is overridden. The first allocation still works as in the base class, so the
    // failure comes at the step where the block must become larger.
    void* grow(void*, std::size_t, std::size_t) override { return nullptr; }
};

TEST(NativeTransfer, APictureBlockThatCannotGrowShowsItsBoxAndFails) {
    // The set-up holds only the address, so the allocator must be declared before the source and
    // outlive it.
    NoGrowth allocator;
    Source::Setup setup;
    setup.allocator = &allocator;
    Source source(setup);
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(source.native(&handle), TWRC_FAILURE);
    // The block begun before the failure is not handed to the application, so there is nothing for
    // the test to free.
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(
        source.boxes().boxes(),
        (std::vector<SourceBox>{{"QVX TWAIN Driver", "ReAlloc failed.", BoxIcon::NONE, nullptr}}));
}

// --- Memory
// ---------------------------------------------------------------------------------------

// A strip request as applications make it (the standard's own sample does so): every field that
// the source fills says "don't care".
TW_IMAGEMEMXFER dont_care_request(std::uint8_t* buffer, TW_UINT32 length) {
    // Left uninitialised because each field is assigned below. The don't-care values also serve
    // the tests: a field the source forgets to fill keeps a value that no picture size or offset
    // matches.
    TW_IMAGEMEMXFER xfer;
    xfer.Compression = TWON_DONTCARE16;
    xfer.BytesPerRow = xfer.Columns = xfer.Rows = TWON_DONTCARE32;
    xfer.XOffset = xfer.YOffset = xfer.BytesWritten = TWON_DONTCARE32;
    // The flags say that the application owns the memory and passes it as a pointer, so the buffer
    // stays the caller's after the call.
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, length, buffer};
    return xfer;
}

// Only whole rows fit a strip: 65535 / 3072 gives 21 rows, or 64512 bytes. After 36 strips 36 * 21
// = 756 rows are done, and the 37th carries the remaining 12 of 768.
TEST(MemoryTransfer, AFullPictureIn21RowStripsThenTwelve) {
    Source source(view(link::VIEW_FULL));
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_SETUPMEMXFER setup{};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
    EXPECT_EQ(testing::value(setup.MinBufSize), 16384u);
    EXPECT_EQ(testing::value(setup.MaxBufSize), 65535u);
    EXPECT_EQ(testing::value(setup.Preferred), 65535u);

    const auto still = expected_still(1024, 768);
    const std::size_t row = 1024 * 3;
    std::vector<std::uint8_t> buffer(setup.Preferred);
    std::vector<std::uint8_t> rows;  // what the application received, top row first
    for (int strip = 1; strip <= 37; ++strip) {
        // A new request for each strip, because the source overwrites the fields of the last one.
        // Reusing it would let values from the strip before pass for fresh ones.
        TW_IMAGEMEMXFER xfer = dont_care_request(buffer.data(), setup.Preferred);
        const TW_UINT16 rc = source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        const std::uint32_t expected_rows = strip < 37 ? 21 : 12;
        // The last strip itself answers TWRC_XFERDONE; the application gets its 12 rows together
        // with the news that the picture is complete, not in a further empty call.
        ASSERT_EQ(rc, strip < 37 ? TWRC_SUCCESS : TWRC_XFERDONE) << "strip " << strip;
        EXPECT_EQ(testing::value(xfer.Rows), expected_rows) << strip;
        EXPECT_EQ(testing::value(xfer.BytesWritten), expected_rows * row) << strip;
        EXPECT_EQ(testing::value(xfer.BytesPerRow), row);
        EXPECT_EQ(testing::value(xfer.Columns), 1024u);
        EXPECT_EQ(testing::value(xfer.XOffset), 0u);
        // The offset is the number of rows already sent, counted from the top: 0 for the first
        // strip, 21 for the second and 756 for the last.
        EXPECT_EQ(testing::value(xfer.YOffset), static_cast<std::uint32_t>(21 * (strip - 1)))
            << strip;
        EXPECT_EQ(xfer.Compression, TWCP_NONE) << "the source says the rows are not compressed";
        EXPECT_EQ(testing::value(xfer.Memory.Flags), TWMF_APPOWNS | TWMF_POINTER);
        // The first strip already moves the source to state 7, and the last one leaves it there.
        EXPECT_EQ(source.ds().source_state(), 7u);
        // Takes only the bytes reported as written. A full strip leaves the last 1023 bytes of the
        // buffer unused, and the 12-row strip leaves much more, all of which would shift the rows
        // that follow.
        rows.insert(rows.end(), buffer.begin(), buffer.begin() + xfer.BytesWritten);
    }
    // This has to stop the test, since the loops below index both vectors up to the full size.
    ASSERT_EQ(rows.size(), still.size());
    // The first strip starts with the top row; its first pixel is red, green, blue.
    const std::uint8_t* top = still.data() + 767 * row;
    EXPECT_EQ(rows[0], top[2]);
    EXPECT_EQ(rows[1], top[1]);
    EXPECT_EQ(rows[2], top[0]);
    // Memory transfers differ from the still in two ways: rows run from the top down, so received
    // row y is row 767 - y of the still, and each pixel is red-green-blue instead of
    // blue-green-red.
    for (int y = 0; y < 768; ++y) {
        const std::uint8_t* from = still.data() + static_cast<std::size_t>(767 - y) * row;
        const std::uint8_t* got = rows.data() + static_cast<std::size_t>(y) * row;
        bool same = true;
        // Gathers a row into one result, so a wrong picture gives one message with its row number
        // rather than one for each pixel.
        for (int x = 0; x < 1024 && same; ++x) {
            same = got[3 * x] == from[3 * x + 2] && got[3 * x + 1] == from[3 * x + 1] &&
                   got[3 * x + 2] == from[3 * x];
        }
        ASSERT_TRUE(same) << "row " << y;
    }

    // The transfer is done: one more call gets nothing, MSG_ENDXFER ends it.
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, setup.Preferred, buffer.data()};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_SEQERROR);
    // A value the source would not answer by itself, so the zero below proves that the count was
    // written.
    TW_UINT16 count = 0x5555;
    EXPECT_EQ(source.pending(MSG_ENDXFER, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    // A count of zero does not take the source down to state 5; the application needs MSG_RESET
    // for that.
    EXPECT_EQ(source.ds().source_state(), 6u);
}

struct BufferCase {
    const char* name;
    std::uint32_t length;
    // Passes a null pointer with the length left as it is, so the missing memory alone must cause
    // the failure.
    bool null_memory;
    TW_UINT16 rc;
    TW_UINT16 cc;
    // Rows expected in the first strip; not looked at in the cases that fail.
    std::uint32_t rows;
};
// A row of the half view has 512 * 3 = 1536 bytes. 16384 bytes hold 10 rows with 1024 to spare,
// 3071 is one byte short of two rows, and 1535 one short of a single row. WholePicture is 589824
// bytes, so its first strip is also the last and answers TWRC_XFERDONE.
constexpr BufferCase BUFFERS[] = {
    {"MinimumBuffer", 16384, false, TWRC_SUCCESS, TWCC_SUCCESS, 10},
    {"OneRow", 1536, false, TWRC_SUCCESS, TWCC_SUCCESS, 1},
    {"AlmostTwoRows", 3071, false, TWRC_SUCCESS, TWCC_SUCCESS, 1},
    {"WholePicture", 512 * 3 * 384, false, TWRC_XFERDONE, TWCC_SUCCESS, 384},
    {"LessThanARow", 1535, false, TWRC_FAILURE, TWCC_BADVALUE, 0},
    {"Empty", 0, false, TWRC_FAILURE, TWCC_BADVALUE, 0},
    {"NoMemory", 65535, true, TWRC_FAILURE, TWCC_BADVALUE, 0},
};

class MemoryBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(MemoryBuffer, TakesWholeRowsOnly) {
    const BufferCase& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // A guard byte after the application's buffer must stay untouched.
    std::vector<std::uint8_t> buffer(c.length + 1, 0xEE);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, c.length, c.null_memory ? nullptr : buffer.data()};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), c.rc);
    // Checked for the successes too, where the condition code must be TWCC_SUCCESS.
    EXPECT_EQ(source.status(), c.cc);
    EXPECT_EQ(buffer.back(), 0xEE);
    if (c.rc == TWRC_FAILURE) {
        // A buffer that is too small does not start the transfer, so the source is still in state
        // 6 with its scan.
        EXPECT_EQ(source.ds().source_state(), 6u);
        return;
    }
    EXPECT_EQ(testing::value(xfer.Rows), c.rows);
    EXPECT_EQ(testing::value(xfer.BytesWritten), c.rows * 1536);
}

INSTANTIATE_TEST_SUITE_P(Transfers, MemoryBuffer, ::testing::ValuesIn(BUFFERS), test::CaseName{});

TEST(MemoryTransfer, AnotherMessageShowsTheBox) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_IMAGEMEMXFER xfer{};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GETCURRENT, &xfer), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    EXPECT_EQ(source.boxes().boxes(),
              (std::vector<SourceBox>{{"Error (TWN00005)",
                                       "General failure in response to DAT_IMAGEMEMXFER.  ",
                                       BoxIcon::INFORMATION, nullptr}}));
}

TEST(Transfers, WithAnotherPixelTypeNoPictureIsBuilt) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // Set after the scan, so the still exists and the unsupported pixel type alone stops the
    // picture. All three ways of transfer must refuse it, and a refusal by one must not change the
    // answer of the next.
    source.ds().with_capabilities([](CapabilityStore& s) { s.set_pixel_type(TWPT_BW); });
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(source.native(&handle), TWRC_FAILURE);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    std::vector<std::uint8_t> buffer(65535);
    TW_IMAGEMEMXFER xfer{};
    xfer.Memory = {TWMF_APPOWNS | TWMF_POINTER, 65535, buffer.data()};
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    // A file transfer takes no data argument, as its target comes from DAT_SETUPFILEXFER; null is
    // the normal value here.
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
}

TEST(Transfers, AtAnotherResolutionNoPictureIsBuilt) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // Half a dot away from the 100 dpi that the image information reports, so even a fraction
    // counts as another resolution.
    source.ds().with_capabilities([](CapabilityStore& s) { s.set_x_resolution(100.5f); });
    TW_HANDLE handle = nullptr;
    EXPECT_EQ(source.native(&handle), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
}

// --- File
// -------------------------------------------------------------------------------------------

TW_SETUPFILEXFER setup_file(const std::filesystem::path& name) {
    // The structure starts zeroed and at most 255 characters are copied, so the last byte of the
    // name remains its terminating zero.
    TW_SETUPFILEXFER setup{};
    const std::string text = name.string();
    std::memcpy(setup.FileName, text.c_str(), std::min<std::size_t>(text.size(), 255));
    // The format and the reference number are deliberately unlike the TWFF_BMP and 0 that the
    // source reports, which shows that it does not echo what the application set.
    setup.Format = TWFF_TIFF;
    setup.VRefNum = 3;
    return setup;
}

// Checks a half-view file: 14 bytes of file header, 40 of information header and 512 * 384 * 3 =
// 589824 of pixels make 589878. The size is asserted first because the reads after it need the
// bytes. That ASSERT leaves only this function; the calling test is marked failed but goes on.
void expect_bitmap_file(const std::filesystem::path& path) {
    const auto file = read_file(path);
    ASSERT_EQ(file.size(), 589878u) << path;
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32(file.data() + 2), 589878u);
    // The two reserved 16-bit fields of the file header, read as one word.
    EXPECT_EQ(u32(file.data() + 6), 0u);
    // The offset of the pixels, 14 + 40, followed by the size of the information header.
    EXPECT_EQ(u32(file.data() + 10), 54u);
    EXPECT_EQ(u32(file.data() + 14), 40u);
    const auto still = expected_still(512, 384);
    EXPECT_EQ(std::memcmp(file.data() + 54, still.data(), still.size()), 0);
}

// DAT_SETUPFILEXFER tells the application the file the transfer writes to: the default until a
// MSG_SET, then the name set; MSG_GETDEFAULT the default always.
TEST(FileTransfer, SetupReportsTheFileTheTransferWrites) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // Asks with one message and returns the name, checking on the way what must hold for each
    // answer. The last byte of the name is tested because the structure was filled with 0x5A and
    // the string made from it needs a terminating zero.
    const auto reported = [&source](TW_UINT16 msg) {
        TW_SETUPFILEXFER setup;
        std::memset(&setup, 0x5A, sizeof setup);
        EXPECT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, msg, &setup), TWRC_SUCCESS);
        EXPECT_EQ(setup.Format, TWFF_BMP);
        EXPECT_EQ(setup.VRefNum, 0);
        EXPECT_EQ(setup.FileName[255], 0);
        return std::string(setup.FileName);
    };
    const std::string fallback = (source.temp() / "twain.bmp").string();
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        EXPECT_EQ(reported(msg), fallback);
    }
    const auto chosen = source.temp() / "chosen.bmp";
    TW_SETUPFILEXFER setup = setup_file(chosen);
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    EXPECT_TRUE(std::filesystem::exists(chosen)) << "MSG_SET makes the file";
    // The file is created empty, so its size tells later whether a transfer has written to it.
    EXPECT_EQ(std::filesystem::file_size(chosen), 0u);
    EXPECT_EQ(reported(MSG_GET), chosen.string());
    EXPECT_EQ(reported(MSG_GETCURRENT), chosen.string());
    // Setting a name leaves the default answer alone; only MSG_GET and MSG_GETCURRENT follow the
    // set name.
    EXPECT_EQ(reported(MSG_GETDEFAULT), fallback);

    ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    EXPECT_EQ(source.ds().source_state(), 7u);
    expect_bitmap_file(chosen);
    // The picture went to the chosen file alone, and asking for the default name three times did
    // not create that file either.
    EXPECT_FALSE(std::filesystem::exists(fallback));
}

TEST(FileTransfer, BeforeAnySetItWritesTheReportedDefault) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    expect_bitmap_file(source.temp() / "twain.bmp");
}

// A refused name is still the name the transfer writes to: it fails there rather than write
// over the file of the name set before (a scan the user kept), and an empty name goes back to
// the default. DAT_SETUPFILEXFER / MSG_GET says so.
struct RefusedNameCase {
    const char* name;
    std::string file;  // below the test's folder; "" for an empty name
    TW_UINT16 transfer_rc;
    // Left empty when the transfer fails, where it is not used.
    const char* written;  // the file the transfer wrote, below the test's folder
};

// The three names fail for different reasons: a parent folder that does not exist, a path that is
// itself a folder, and no name at all. MSG_SET refuses each one, but only the empty name still
// leads to a successful transfer.
std::vector<RefusedNameCase> refused_names() {
    return {
        {"NoSuchFolder", "no such folder/scan.bmp", TWRC_FAILURE, ""},
        {"AFolder", ".", TWRC_FAILURE, ""},
        {"Empty", "", TWRC_XFERDONE, "twain.bmp"},
    };
}

class RefusedFileName : public ::testing::TestWithParam<RefusedNameCase> {};

TEST_P(RefusedFileName, IsRefusedAndNeverWritesOverTheLastOne) {
    const RefusedNameCase& c = GetParam();
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    const auto good = source.temp() / "good.bmp";
    TW_SETUPFILEXFER setup = setup_file(good);
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    // The empty name must not be joined to the folder, since that would give the folder's own path
    // instead of an empty name.
    setup = setup_file(c.file.empty() ? std::filesystem::path() : source.temp() / c.file);
    EXPECT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADVALUE);
    TW_SETUPFILEXFER reported{};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &reported), TWRC_SUCCESS);
    // A refused name is reported exactly as it was given, so AFolder comes back with its final
    // dot; the empty name is reported as the default file.
    EXPECT_EQ(std::string(reported.FileName),
              (source.temp() / (c.file.empty() ? std::string("twain.bmp") : c.file)).string());

    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), c.transfer_rc);
    // MSG_SET made this file with no bytes, so any size above zero would mean that the transfer
    // fell back to the earlier name.
    EXPECT_EQ(std::filesystem::file_size(good), 0u) << "the earlier file is left as it was";
    if (c.transfer_rc == TWRC_FAILURE) {
        EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
        EXPECT_EQ(source.ds().source_state(), 6u);
    } else {
        expect_bitmap_file(source.temp() / c.written);
    }
}

INSTANTIATE_TEST_SUITE_P(FileTransfer, RefusedFileName, ::testing::ValuesIn(refused_names()),
                         test::CaseName{});

TEST(FileTransfer, AFileThatCannotBeWrittenIsAFailedTransfer) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    const auto folder = source.temp() / "gone";
    std::filesystem::create_directories(folder);
    TW_SETUPFILEXFER setup = setup_file(folder / "scan.bmp");
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    // The folder goes away after the name was accepted, so the failure can only come up in the
    // transfer itself and not in MSG_SET.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    // The scan is not lost with the failed write: the source stays in state 6 and does not count
    // the transfer as done.
    EXPECT_EQ(source.ds().source_state(), 6u);
}

TEST(FileTransfer, ANameIsCutAt255Characters) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_SETUPFILEXFER setup{};
    const std::string folder = source.temp().string() + "/";
    // Fills all 256 bytes, then puts the folder in front. The source has to stop at 255 characters
    // by itself, because no zero ends the name.
    std::memset(setup.FileName, 'x', sizeof setup.FileName);  // no terminating zero at all
    std::memcpy(setup.FileName, folder.data(), folder.size());
    ASSERT_EQ(source.call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup), TWRC_SUCCESS);
    // The expected name is built with an explicit length for the same reason; the 256th character
    // is the one dropped.
    const std::string cut(setup.FileName, 255);
    EXPECT_TRUE(std::filesystem::exists(cut));
    ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr), TWRC_XFERDONE);
    expect_bitmap_file(cut);
}

// --- Pending transfers
// ----------------------------------------------------------------------------

TEST(PendingTransfers, CountsOfOneScan) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_UINT16 count = 0;
    ASSERT_EQ(source.pending(MSG_GET, &count), TWRC_SUCCESS);
    // The count includes the scan not yet transferred, so it is 1 before the transfer.
    EXPECT_EQ(count, 1);
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    // The application owns the native block, and this test only needs the state the transfer
    // leaves behind.
    std::free(handle);
    ASSERT_EQ(source.pending(MSG_GET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0) << "state 7 without feeder";
    ASSERT_EQ(source.pending(MSG_ENDXFER, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(source.ds().source_state(), 6u) << "back to 6 even with Count 0";
    // Ending the transfer also frees the scan, so another one could start; the next call shows
    // that the still cannot be fetched again, even though state 6 is the state in which transfers
    // begin.
    EXPECT_TRUE(source.ds().scan_idle());
    EXPECT_EQ(source.ds().pending_count(), 0);
    // After the end the scan is gone: nothing more to transfer.
    EXPECT_EQ(source.native(&handle), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_OPERATIONERROR);
    ASSERT_EQ(source.pending(MSG_ENDXFER, &count), TWRC_FAILURE);
    EXPECT_EQ(source.ds().pending_count(), 0) << "never below 0";
}

TEST(PendingTransfers, WithTheFeederTheFirstEndOfTheLibrarysLifeAnswersZero) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // A one-value container by hand: the item type in the first two bytes, the item in the four
    // after them, low byte first. Setting bytes 0 and 2 is enough because the rest are zero.
    std::vector<std::uint8_t> container(8, 0);
    container[0] = TWTY_BOOL;
    container[2] = TW_TRUE;
    TW_CAPABILITY feeder{CAP_FEEDERENABLED, TWON_ONEVALUE, container.data()};
    ASSERT_EQ(source.call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &feeder), TWRC_SUCCESS);
    TW_UINT16 count = 0;
    ASSERT_EQ(source.pending(MSG_GET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 1);
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    std::free(handle);
    ASSERT_EQ(source.pending(MSG_GET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 1) << "state 7 with feeder: one still pending";
    ASSERT_EQ(source.pending(MSG_ENDXFER, &count), TWRC_SUCCESS);
    // The answer is 0 although MSG_GET said 1 just before, so the count from state 7 must not be
    // used to predict this one.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(source.ds().pending_count(), 0);
    ASSERT_EQ(source.pending(MSG_GET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
}

TEST(PendingTransfers, ResetGoesBackTo5AndFreesTheScanKeys) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(7));
    EXPECT_FALSE(source.ds().scan_idle());
    TW_UINT16 count = 0x5555;
    // From state 7 a reset goes straight to 5, without a MSG_ENDXFER for the open transfer first.
    ASSERT_EQ(source.pending(MSG_RESET, &count), TWRC_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(source.ds().source_state(), 5u);
    EXPECT_EQ(source.ds().pending_count(), 0);
    EXPECT_TRUE(source.ds().scan_idle());
}

TEST(PendingTransfers, AnotherMessageShowsItsBox) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    // Called without a count, which a refused message does not need.
    EXPECT_EQ(source.pending(MSG_STOPFEEDER), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    EXPECT_EQ(source.boxes().boxes(),
              (std::vector<SourceBox>{{"Error (TWN00006-4)",
                                       "General failure in response to DAT_PENDINGXFER.  ",
                                       BoxIcon::INFORMATION, nullptr}}));
}

TEST(SetupMemory, AnotherMessageShowsItsBox) {
    Source source;
    // Opening is enough here; no scan is made, so the refusal does not depend on a picture being
    // there.
    ASSERT_EQ(source.open(), TWRC_SUCCESS);
    TW_SETUPMEMXFER setup{};
    EXPECT_EQ(source.call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_SET, &setup), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    EXPECT_EQ(source.boxes().boxes(),
              (std::vector<SourceBox>{
                  {"Error (TWN00003)",
                   "General failure in response to DAT_SETUPMEMXFER, not supported.  ",
                   BoxIcon::INFORMATION, nullptr}}));
}

// --- Palette, responses, layout, colour
// --------------------------------------------------------------

TEST(Palette8, ReportsNoColoursWithoutAPicture) {
    Source source;
    ASSERT_NO_FATAL_FAILURE(source.reach(6));
    TW_PALETTE8 palette;
    // Filled so that the zero colour count is seen to be written by the source.
    std::memset(&palette, 0x5A, sizeof palette);
    ASSERT_EQ(source.call(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette), TWRC_SUCCESS);
    EXPECT_EQ(palette.NumColors, 0);
    EXPECT_EQ(palette.PaletteType, TWPA_RGB);
    // These messages succeed without a check on the palette's content, while MSG_GETCURRENT below
    // is the one refused.
    for (TW_UINT16 msg : {MSG_GETDEFAULT, MSG_SET, MSG_RESET}) {
        EXPECT_EQ(source.call(DG_IMAGE, DAT_PALETTE8, msg, &palette), TWRC_SUCCESS);
    }
    EXPECT_EQ(source.call(DG_IMAGE, DAT_PALETTE8, MSG_GETCURRENT, &palette), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
    // The still is still there for its transfer.
    TW_HANDLE handle = nullptr;
    ASSERT_EQ(source.native(&handle), TWRC_XFERDONE);
    std::free(handle);
}

TEST(Responses, SetIsKeptAndResetIsTheIdentityRamp) {
    Source source;
    // The call passes a bare pointer without a length, so the table must have all 256 entries;
    // entry 255 is read back below.
    std::array<TW_ELEMENT8, 256> table{};
    for (int i = 0; i < 256; ++i) {
        // The index runs while the channels hold 1, 2 and 3, so a kept table cannot be mistaken
        // for the identity ramp, and a swap of channels would show.
        table[static_cast<std::size_t>(i)] = {static_cast<TW_UINT8>(i), 1, 2, 3};
    }
    ASSERT_EQ(source.call(DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, table.data()), TWRC_SUCCESS);
    ASSERT_EQ(source.call(DG_IMAGE, DAT_RGBRESPONSE, MSG_SET, table.data()), TWRC_SUCCESS);
    source.ds().with_transfers([](const ImageTransfers& t) {
        EXPECT_EQ(t.gray_table()[255].Channel3, 3);
        EXPECT_EQ(t.rgb_table()[255].Channel1, 1);
    });
    // A reset needs no table from the application, hence the null pointer. Only the gray table is
    // reset, so that the RGB one can show it is kept apart.
    ASSERT_EQ(source.call(DG_IMAGE, DAT_GRAYRESPONSE, MSG_RESET, nullptr), TWRC_SUCCESS);
    source.ds().with_transfers([](const ImageTransfers& t) {
        const TW_ELEMENT8 last = t.gray_table()[255];
        EXPECT_EQ(last.Index, 255);
        EXPECT_EQ(last.Channel1, 255);
        EXPECT_EQ(last.Channel2, 255);
        EXPECT_EQ(last.Channel3, 255);
        EXPECT_EQ(t.gray_table()[0].Channel3, 0);
        EXPECT_EQ(t.rgb_table()[255].Channel1, 1) << "the other table is its own";
    });
    // These are answered with success even with a null pointer, so success here does not mean that
    // a table was delivered.
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_QUERYSUPPORT}) {
        EXPECT_EQ(source.call(DG_IMAGE, DAT_GRAYRESPONSE, msg, nullptr), TWRC_SUCCESS);
    }
}

// The whole part is signed and the fraction counts 65536ths: 8.5 is Whole 8 and Frac 32768. Halves
// come back exactly, but 0.1 is stored as about 6554 / 65536, which is why the colour values below
// are compared with a tolerance.
double value(const TW_FIX32& f) {
    return f.Whole + f.Frac / 65536.0;
}

// The layout is the frame of ICAP_FRAMES, the letter page, and every scan is the first frame of
// the first page of the first document.
TEST(ImageLayout, IsTheOneFrameOfTheFirstPage) {
    Source source;
    for (TW_UINT16 msg : {MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT}) {
        TW_IMAGELAYOUT layout;
        std::memset(&layout, 0x5A, sizeof layout);
        ASSERT_EQ(source.call(DG_IMAGE, DAT_IMAGELAYOUT, msg, &layout), TWRC_SUCCESS);
        EXPECT_EQ(value(layout.Frame.Left), 0.0);
        EXPECT_EQ(value(layout.Frame.Top), 0.0);
        // Exact comparison is right for 8.5 and 11, since fixed point and double both hold them
        // without rounding.
        EXPECT_EQ(value(layout.Frame.Right), 8.5);
        EXPECT_EQ(value(layout.Frame.Bottom), 11.0);
        EXPECT_EQ(testing::value(layout.DocumentNumber), 1u);
        EXPECT_EQ(testing::value(layout.PageNumber), 1u);
        EXPECT_EQ(testing::value(layout.FrameNumber), 1u);
    }
    TW_IMAGELAYOUT layout{};
    // Setting and resetting are accepted, here with a layout of zeros; the test does not ask what
    // they change.
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout), TWRC_SUCCESS);
    EXPECT_EQ(source.call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_QUERYSUPPORT, &layout), TWRC_FAILURE);
    EXPECT_EQ(source.status(), TWCC_BADPROTOCOL);
}

TEST(CieColor, PlaceholdersAndTheApplicationsOtherFields) {
    Source source;
    TW_CIECOLOR cie;
    std::memset(&cie, 0, sizeof cie);
    // Marks two fields that the source does not fill. They must come back unchanged at the end, so
    // the source has to write field by field and not clear or replace the whole structure.
    cie.StageABC.Decode[1].Gamma = {7, 7};
    cie.StageLMN.Decode[2].EndOut = {9, 9};
    ASSERT_EQ(source.call(DG_IMAGE, DAT_CIECOLOR, MSG_GET, &cie), TWRC_SUCCESS);
    EXPECT_EQ(cie.ColorSpace, 2);
    EXPECT_EQ(cie.LowEndian, 0);
    EXPECT_EQ(cie.DeviceDependent, 1);
    EXPECT_EQ(testing::value(cie.VersionNumber), 0);
    EXPECT_NEAR(value(cie.StageABC.Decode[0].StartIn), 0.1, 1e-4);
    EXPECT_NEAR(value(cie.StageLMN.Decode[0].StartIn), 1.1, 1e-4);
    // Entry i lies in row i / 3 and column i % 3, and its value is the row plus a tenth of the
    // column: i = 5 is row 1, column 2, so 1.2. Both stages hold the same matrix.
    const double mix[9] = {0, 0.1, 0.2, 1, 1.1, 1.2, 2, 2.1, 2.2};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(value(cie.StageABC.Mix[i / 3][i % 3]), mix[i], 1e-4) << i;
        EXPECT_NEAR(value(cie.StageLMN.Mix[i / 3][i % 3]), mix[i], 1e-4) << i;
    }
    EXPECT_NEAR(value(cie.WhitePoint.X), 4.4, 1e-4);
    EXPECT_NEAR(value(cie.WhitePoint.Z), 6.6, 1e-4);
    // These three points share the same placeholder coordinates, while the white point above has
    // its own X of 4.4.
    for (const TW_CIEPOINT& p : {cie.BlackPoint, cie.WhitePaper, cie.BlackInk}) {
        EXPECT_NEAR(value(p.X), 1.1, 1e-4);
        EXPECT_NEAR(value(p.Y), 5.5, 1e-4);
        EXPECT_NEAR(value(p.Z), 6.6, 1e-4);
    }
    EXPECT_NEAR(value(cie.Samples[0]), 99.99, 1e-4);
    EXPECT_EQ(cie.StageABC.Decode[1].Gamma.Whole, 7) << "fields not named are the application's";
    EXPECT_EQ(cie.StageLMN.Decode[2].EndOut.Frac, 9);
}

}  // namespace
}  // namespace qvx::twain
