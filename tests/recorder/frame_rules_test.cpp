#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "recorder/caption_length.h"
#include "recorder/elapsed_display.h"
#include "recorder/frame_feed.h"
#include "recorder/recorder_messages.h"
#include "recorder/recorder_types.h"
#include "support/case_name.h"
#include "support/local_time.h"

namespace qvx::recorder {
namespace {

std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct CaptionRow {
    std::string name;
    std::string caption;
    std::size_t bytes;
    bool fits;
};
void PrintTo(const CaptionRow& row, std::ostream* os) {
    *os << row.name;
}
class CaptionLengthTest : public ::testing::TestWithParam<CaptionRow> {};

TEST_P(CaptionLengthTest, CountsCodePage949Bytes) {
    EXPECT_EQ(cp949_length(GetParam().caption), GetParam().bytes);
    EXPECT_EQ(caption_fits(GetParam().caption), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptionLengthTest,
    ::testing::Values(CaptionRow{"Empty", "", 0, true},
                      CaptionRow{"FiftyLatinLetters", repeat("a", 50), 50, true},
                      CaptionRow{"FiftyOneLatinLetters", repeat("a", 51), 51, false},
                      CaptionRow{"TwentyFiveKorean", repeat("강", 25), 50, true},
                      CaptionRow{"TwentySixKorean", repeat("강", 26), 52, false},
                      CaptionRow{"KoreanAndLatinAtFifty", repeat("수", 24) + "ab", 50, true},
                      CaptionRow{"KoreanAndLatinAtFiftyOne", repeat("수", 24) + "abc", 51, false},
                      CaptionRow{"Lecture3", "Lecture 3", 9, true},
                      // Not in the code page: one replacement byte each.
                      CaptionRow{"Emoji", "\xF0\x9F\x98\x80", 1, true},
                      CaptionRow{"BrokenUtf8",
                                 "a\xFF"
                                 "b",
                                 3, true}),
    test::CaseName{});

struct ElapsedRow {
    std::string name;
    std::int64_t seconds;
    std::string shown;
};
void PrintTo(const ElapsedRow& row, std::ostream* os) {
    *os << row.name;
}
class ElapsedTest : public ::testing::TestWithParam<ElapsedRow> {};
TEST_P(ElapsedTest, Formats) {
    EXPECT_EQ(format_elapsed(GetParam().seconds), GetParam().shown);
}
INSTANTIATE_TEST_SUITE_P(
    Table, ElapsedTest,
    ::testing::Values(ElapsedRow{"Start", 0, "00:00:00"}, ElapsedRow{"OneSecond", 1, "00:00:01"},
                      ElapsedRow{"OneHourOneMinuteOneSecond", 3'661, "01:01:01"},
                      ElapsedRow{"LastSecondOfDay", 86'399, "23:59:59"},
                      ElapsedRow{"HoursRestartAfter24", 86'400, "00:00:00"},
                      ElapsedRow{"TwentyFiveHoursThreeMinutes", 25 * 3'600 + 3 * 60, "01:03:00"},
                      ElapsedRow{"TwoDaysAndABit", 2 * 86'400 + 59, "00:00:59"}),
    test::CaseName{});

struct OverlayRow {
    std::string name;
    bool stamp;
    bool caption_on;
    std::string caption;
    std::string text;
};
void PrintTo(const OverlayRow& row, std::ostream* os) {
    *os << row.name;
}
class OverlayTextTest : public ::testing::TestWithParam<OverlayRow> {};
TEST_P(OverlayTextTest, Composes) {
    const auto& r = GetParam();
    EXPECT_EQ(overlay_text(test::local_tm(2010, 9, 7, 14, 5, 9), r.stamp, r.caption_on, r.caption),
              r.text);
}
INSTANTIATE_TEST_SUITE_P(
    Table, OverlayTextTest,
    ::testing::Values(OverlayRow{"StampAndCaption", true, true, "Lecture 3",
                                 "2010.09.07 14:05:09  Lecture 3"},
                      OverlayRow{"StampOnly", true, false, "Lecture 3", "2010.09.07 14:05:09"},
                      OverlayRow{"CaptionOnly", false, true, "Lecture 3", "Lecture 3"},
                      OverlayRow{"Neither", false, false, "Lecture 3", ""},
                      OverlayRow{"EmptyCaptionOnly", false, true, "", ""},
                      // The two blanks stay before an empty caption.
                      OverlayRow{"StampAndEmptyCaption", true, true, "", "2010.09.07 14:05:09  "}),
    test::CaseName{});

struct ClockRow {
    std::string name;
    int frame;  // 0-based
    std::int64_t video_start, video_stop, sound_start, sound_stop, media_start, media_stop;
};
void PrintTo(const ClockRow& row, std::ostream* os) {
    *os << row.name;
}
class SampleClockTest : public ::testing::TestWithParam<ClockRow> {};
TEST_P(SampleClockTest, StampsFrame) {
    const auto& r = GetParam();
    SampleClock clock(FRAME_RATE);
    for (int i = 0; i < r.frame; ++i) clock.advance();
    EXPECT_EQ(clock.duration, 500'000);
    EXPECT_EQ(clock.video_start(), r.video_start);
    EXPECT_EQ(clock.video_stop(), r.video_stop);
    EXPECT_EQ(clock.sound_start(), r.sound_start);
    EXPECT_EQ(clock.sound_stop(), r.sound_stop);
    EXPECT_EQ(clock.media_start(), r.media_start);
    EXPECT_EQ(clock.media_stop(), r.media_stop);
}
INSTANTIATE_TEST_SUITE_P(
    Table, SampleClockTest,
    ::testing::Values(ClockRow{"First", 0, 0, 500'000, 1'500'000, 2'000'000, 0, 1},
                      ClockRow{"Second", 1, 500'000, 1'000'000, 2'000'000, 2'500'000, 1, 2},
                      ClockRow{"TwoHundredFirst", 200, 100'000'000, 100'500'000, 101'500'000,
                               102'000'000, 200, 201}),
    test::CaseName{});

TEST(FlipTest, TurnsThePictureBy180Degrees) {
    std::vector<std::uint8_t> picture(PICTURE_BYTES);
    // Every pixel carries its own position, and its three bytes differ.
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            std::uint8_t* p = picture.data() + (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4) | 0x80);
        }
    }
    const std::vector<std::uint8_t> original = picture;
    std::vector<std::uint8_t> turn(PICTURE_BYTES);
    flip_180(picture.data(), turn.data());
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const std::uint8_t* got =
                picture.data() + (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            const std::uint8_t* want =
                original.data() + (static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * FRAME_WIDTH +
                                   (FRAME_WIDTH - 1 - x)) *
                                      3;
            ASSERT_EQ(got[0], want[0]) << x << "," << y;
            ASSERT_EQ(got[1], want[1]) << x << "," << y;
            ASSERT_EQ(got[2], want[2]) << x << "," << y;
        }
    }
    flip_180(picture.data(), turn.data());
    EXPECT_EQ(picture, original);
}

TEST(MessagesTest, CaptionsAndDiskTexts) {
    EXPECT_EQ(avi_caption(1), "Error (AVI00001)");
    EXPECT_EQ(avi_caption(42), "Error (AVI00042)");
    EXPECT_EQ(disk_text(-28), std::string(TEXT_DISK) + "\n(0xFFFFFFE4)");
    EXPECT_EQ(disk_audio_text(-27), std::string(TEXT_DISK) + "-Audio\n(0xFFFFFFE5)");
}

}  // namespace
}  // namespace qvx::recorder
