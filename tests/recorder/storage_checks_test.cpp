/*
 * Pins down the sums and decisions made around a recording's size and length: the estimated
 * kilobytes and their display text, the minutes read from text, the free-space decision, the file
 * systems with a 4 GiB file limit and the time limit in milliseconds. Most checks are tables,
 * where a row carries the inputs and the expected result and its name labels the test. Estimates
 * are in kilobytes while free space is in bytes, so the free-space rows also fix the conversion.
 * The volume tests at the end ask the running system and need a Linux machine with /proc mounted.
 */
#include "recorder/storage_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "recorder/recorder_types.h"
#include "recorder/volume_info.h"
#include "support/case_name.h"

namespace qvx::recorder {
namespace {

struct EstimateRow {
    std::string name;
    std::uint8_t video;
    std::uint8_t audio;
    std::uint32_t minutes;
    std::uint64_t kilobytes;
    std::string text;
};
// gtest finds this overload by the row's type and prints the name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const EstimateRow& row, std::ostream* os) {
    *os << row.name;
}

class EstimateTest : public ::testing::TestWithParam<EstimateRow> {};

TEST_P(EstimateTest, GivesSizeAndText) {
    const auto& row = GetParam();
    const Estimate e = compute_estimate(row.video, row.audio, row.minutes);
    EXPECT_EQ(e.kilobytes, row.kilobytes);
    EXPECT_EQ(e.text, row.text);
}

// (690,000 + 11,000) x 6,127 = 4,295,027,000 does not fit 32 bits: the product wraps, as the
// size display always computed it.
constexpr std::uint64_t WRAPPED = (701'000ull * 6'127ull) & 0xFFFFFFFFull;

// The rows fix the rates per minute: Xvid 5,100 KB, ADPCM sound 2,500 and AUDIO_NONE 11,000, so
// that last code does not mean silence. For 60 minutes of Xvid with ADPCM, 7,600 x 60 = 456,000
// KB, and divided by 1,024 that shows as 445.31 Mbyte. The unit follows the video code, not the
// size: VIDEO_NONE shows Gbyte even for zero minutes or for the small wrapped value.
INSTANTIATE_TEST_SUITE_P(
    Table, EstimateTest,
    ::testing::Values(
        EstimateRow{"StartUpXvidAdpcm60", VIDEO_XVID, AUDIO_ADPCM, 60, 456'000,
                    "예상 용량 : 445.31 Mbyte"},
        EstimateRow{"NonePcm3", VIDEO_NONE, AUDIO_NONE, 3, 2'103'000, "예상 용량 : 2.01 Gbyte"},
        EstimateRow{"XvidZeroMinutes", VIDEO_XVID, AUDIO_ADPCM, 0, 0, "예상 용량 : 0.00 Mbyte"},
        EstimateRow{"NoneZeroMinutes", VIDEO_NONE, AUDIO_ADPCM, 0, 0, "예상 용량 : 0.00 Gbyte"},
        EstimateRow{"XvidPcm", VIDEO_XVID, AUDIO_NONE, 10, 161'000, "예상 용량 : 157.23 Mbyte"},
        EstimateRow{"LowQualityAddsNoSound", VIDEO_MPEG4_LOW, AUDIO_NONE, 60, 102'000,
                    "예상 용량 : 99.61 Mbyte"},
        EstimateRow{"UnknownSoundCodeAddsNothing", VIDEO_XVID, 0, 1, 5'100,
                    "예상 용량 : 4.98 Mbyte"},
        EstimateRow{"NoneAdpcm3", VIDEO_NONE, AUDIO_ADPCM, 3, 2'077'500, "예상 용량 : 1.98 Gbyte"},
        EstimateRow{"WrapsAt32Bits", VIDEO_NONE, AUDIO_NONE, 6'127, WRAPPED,
                    "예상 용량 : 0.06 Gbyte"}),
    test::CaseName{});

// Shares its name with the parameterized fixture without a clash, because the table's tests are
// reported under the prefix Table/.
TEST(EstimateTest, WrappedProductIsTheLow32Bits) {
    // 4,295,027,000 - 2^32 = 59,704 KB.
    EXPECT_EQ(WRAPPED, 59'704u);
    // 6,126 minutes is the last length that still fits: 4,294,326,000 KB lies just below 2^32, so
    // nothing is cut off.
    EXPECT_EQ(compute_estimate(VIDEO_NONE, AUDIO_NONE, 6'126).kilobytes, 701'000ull * 6'126ull);
}

struct MinutesRow {
    std::string name;
    std::string text;
    std::uint32_t minutes;
};
void PrintTo(const MinutesRow& row, std::ostream* os) {
    *os << row.name;
}
class MinutesTest : public ::testing::TestWithParam<MinutesRow> {};
// Text that is not wholly a decimal number in 32-bit range gives 0, the same result as a real "0",
// so a caller cannot tell bad input from zero minutes. "12x" is refused whole, not read as 12.
TEST_P(MinutesTest, ReadsDecimal) {
    EXPECT_EQ(parse_minutes(GetParam().text), GetParam().minutes);
}
INSTANTIATE_TEST_SUITE_P(Table, MinutesTest,
                         ::testing::Values(MinutesRow{"Sixty", "60", 60},
                                           MinutesRow{"Three", "3", 3}, MinutesRow{"Empty", "", 0},
                                           MinutesRow{"Letters", "abc", 0},
                                           MinutesRow{"Trailing", "12x", 0},
                                           MinutesRow{"Zero", "0", 0},
                                           MinutesRow{"LeadingZeros", "007", 7},
                                           MinutesRow{"Largest", "4294967295", 4'294'967'295u},
                                           MinutesRow{"TooLarge", "4294967296", 0}),
                         test::CaseName{});

struct FreeRow {
    std::string name;
    std::uint64_t estimate_kb;
    // Empty when the free space could not be found out, which is a different case from zero bytes
    // free.
    std::optional<std::uint64_t> free_bytes;
    bool passes;
};
void PrintTo(const FreeRow& row, std::ostream* os) {
    *os << row.name;
}
class FreeSpaceTest : public ::testing::TestWithParam<FreeRow> {};
TEST_P(FreeSpaceTest, Decides) {
    EXPECT_EQ(free_space_check_passes(GetParam().estimate_kb, GetParam().free_bytes),
              GetParam().passes);
}
// The estimate must be strictly below the whole free kilobytes. With 456,000 x 1,024 bytes free,
// 455,999 KB passes and 456,000 KB does not. An estimate of 0 therefore still needs one full
// kilobyte: 1,023 bytes shift down to 0, and 0 is not below 0. Unknown free space lets the
// recording go ahead.
INSTANTIATE_TEST_SUITE_P(
    Table, FreeSpaceTest,
    ::testing::Values(FreeRow{"EqualFails", 456'000, 456'000ull * 1024, false},
                      FreeRow{"GreaterFails", 456'001, 456'000ull * 1024, false},
                      FreeRow{"OneLessPasses", 455'999, 456'000ull * 1024, true},
                      // The free bytes are shifted right by 10: 1,023 spare bytes are no kilobyte.
                      FreeRow{"PartialKilobyteDoesNotCount", 456'000, 456'000ull * 1024 + 1023,
                              false},
                      FreeRow{"ZeroMinutesPassWithOneKilobyte", 0, 1024, true},
                      FreeRow{"ZeroMinutesFailWithLess", 0, 1023, false},
                      FreeRow{"UnknownFreeSpacePasses", 456'000, std::nullopt, true}),
    test::CaseName{});

struct FsRow {
    std::string name;
    std::string fs;
    bool limited;
};
void PrintTo(const FsRow& row, std::ostream* os) {
    *os << row.name;
}
class FatFamilyTest : public ::testing::TestWithParam<FsRow> {};
TEST_P(FatFamilyTest, Knows4GiBLimit) {
    EXPECT_EQ(has_fat_file_limit(GetParam().fs), GetParam().limited);
}
// Looking for "fat" inside the name would not do: exfat contains it but has no such limit, while
// fuse.fusefat does count. An NTFS volume mounted through ntfs-3g reports itself as fuseblk, hence
// that row.
INSTANTIATE_TEST_SUITE_P(
    Table, FatFamilyTest,
    ::testing::Values(FsRow{"Vfat", "vfat", true}, FsRow{"Msdos", "msdos", true},
                      FsRow{"FuseFat", "fuse.fusefat", true}, FsRow{"Exfat", "exfat", false},
                      FsRow{"Ntfs", "ntfs", false}, FsRow{"Ntfs3g", "fuseblk", false},
                      FsRow{"Ext4", "ext4", false}, FsRow{"Tmpfs", "tmpfs", false},
                      FsRow{"Btrfs", "btrfs", false}),
    test::CaseName{});

TEST(TimeLimitTest, PeriodIsComputedIn64Bits) {
    EXPECT_EQ(time_limit_period_ms(0), 0u);
    EXPECT_EQ(time_limit_period_ms(60), 3'600'000u);
    // 71,583 minutes is the first whose period leaves 32 bits.
    EXPECT_EQ(time_limit_period_ms(71'582), 4'294'920'000u);
    // In 32 bits this product would wrap to 12,704 ms, ending a recording of over 49 days after
    // about 13 seconds. Unlike the size estimate, the period must not wrap.
    EXPECT_EQ(time_limit_period_ms(71'583), 4'294'980'000u);
    EXPECT_GT(time_limit_period_ms(71'583), 0xFFFFFFFFull);
    EXPECT_EQ(time_limit_period_ms(999'999'999), 59'999'999'940'000ull);
}

// A file directly under the root keeps the slash as its folder, and a bare name gives "." for the
// current folder, so the result is never an empty path in these cases.
TEST(VolumeInfoTest, FolderOfAPath) {
    EXPECT_EQ(folder_of("/home/user/video/sample.avi"), "/home/user/video");
    EXPECT_EQ(folder_of("/sample.avi"), "/");
    EXPECT_EQ(folder_of("sample.avi"), ".");
}

// The amount free in /tmp differs between machines, so only its being above zero is checked, while
// /proc has a type known in advance. A folder that does not exist must give no value rather than
// 0, because the free-space check passes on unknown but fails on zero.
TEST(VolumeInfoTest, TellsFreeSpaceAndFileSystemOfARealFolder) {
    SystemVolumeInfo volumes;
    const auto free = volumes.free_bytes("/tmp");
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    const auto fs = volumes.file_system("/proc");
    ASSERT_TRUE(fs.has_value());
    EXPECT_EQ(*fs, "proc");
    EXPECT_FALSE(volumes.free_bytes("/no/such/folder/anywhere").has_value());
    EXPECT_FALSE(volumes.file_system("/no/such/folder/anywhere").has_value());
}

}  // namespace
}  // namespace qvx::recorder
