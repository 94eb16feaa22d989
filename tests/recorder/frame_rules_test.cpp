/*
 * Table-driven checks of what a recorder puts into its file: caption limits, elapsed and overlay
 * text, time stamps for pictures and sound, picture pacing, the picture flip and error texts. For
 * the tables, a row struct holds inputs and expected results, an empty fixture carries the row as
 * its parameter, and one test body runs once per row. The clock and pacer tests build a fresh
 * object per row and feed it in order, because its answers depend on what it was given before. The
 * flip and the messages need no table and are plain tests.
 */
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

// Builds captions of an exact length for the table below. A count of zero or less gives an empty
// string.
std::string repeat(const std::string& unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

struct CaptionRow {
    std::string name;
    std::string caption;
    // Length in code page 949, not in the UTF-8 that the caption is held in: 25 Korean syllables
    // are 75 bytes in UTF-8 but 50 here.
    std::size_t bytes;
    bool fits;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const CaptionRow& row, std::ostream* os) {
    *os << row.name;
}
// Adds nothing to the base; it exists so that the test body and its table can be tied together by
// the fixture name.
class CaptionLengthTest : public ::testing::TestWithParam<CaptionRow> {};

TEST_P(CaptionLengthTest, CountsCodePage949Bytes) {
    EXPECT_EQ(cp949_length(GetParam().caption), GetParam().bytes);
    EXPECT_EQ(caption_fits(GetParam().caption), GetParam().fits);
}

// The limit is 50 bytes inclusive, tested from both sides. A Korean syllable costs two bytes and a
// Latin letter one, so 24 syllables plus "ab" make 48 + 2 = 50 and still fit, while "abc" makes 51
// and does not. The broken UTF-8 literal is split in two because "b" is a hex digit and would
// otherwise be read as part of the \xFF escape.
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
// Whole days are discarded, so the hours never reach 24: 25 h 3 min is 90,180 s, less 86,400
// leaves 3,780 s, shown as 01:03:00.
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
// The caption text is supplied even in rows where it is switched off, which proves that the flag
// alone decides. The two blanks belong to the stamp and caption pair, so neither part carries them
// when shown alone.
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
    // The row is filled by position, so the order of these fields must match the tables. Picture
    // and sound times are in units of 100 ns, while the media values count frames.
    std::int64_t video_start, video_stop, sound_start, sound_stop, media_start, media_stop;
};
void PrintTo(const ClockRow& row, std::ostream* os) {
    *os << row.name;
}
class SampleClockTest : public ::testing::TestWithParam<ClockRow> {};
TEST_P(SampleClockTest, StampsFrame) {
    const auto& r = GetParam();
    SampleClock clock(FRAME_RATE);
    // The clock starts on frame 0, so n advances bring it to frame n.
    for (int i = 0; i < r.frame; ++i) clock.advance();
    // One frame time: 50 ms at 10,000 units per millisecond.
    EXPECT_EQ(clock.duration, 500'000);
    EXPECT_EQ(clock.video_start(), r.video_start);
    EXPECT_EQ(clock.video_stop(), r.video_stop);
    EXPECT_EQ(clock.sound_start(), r.sound_start);
    EXPECT_EQ(clock.sound_stop(), r.sound_stop);
    EXPECT_EQ(clock.media_start(), r.media_start);
    EXPECT_EQ(clock.media_stop(), r.media_stop);
}
// Sound runs three frame times (1,500,000) ahead of the picture with the same number. Frame 200
// starts at 200 * 500,000 = 100,000,000, and its sound at 101,500,000.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleClockTest,
    ::testing::Values(ClockRow{"First", 0, 0, 500'000, 1'500'000, 2'000'000, 0, 1},
                      ClockRow{"Second", 1, 500'000, 1'000'000, 2'000'000, 2'500'000, 1, 2},
                      ClockRow{"TwoHundredFirst", 200, 100'000'000, 100'500'000, 101'500'000,
                               102'000'000, 200, 201}),
    test::CaseName{});

// Camera frames arriving at the given times (ms after the first): which are dropped, and how
// many slots before each are filled with the previous picture.
struct PaceRow {
    std::string name;
    std::vector<std::uint64_t> arrivals;
    // One expected result per arrival, in the same order.
    std::vector<PicturePacer::Placement> placements;
};
void PrintTo(const PaceRow& row, std::ostream* os) {
    *os << row.name;
}
class PicturePacerTest : public ::testing::TestWithParam<PaceRow> {};
TEST_P(PicturePacerTest, KeepsPictureTimeWithWallTime) {
    const auto& r = GetParam();
    // Must stop the test here, since the loop indexes both lists with one counter and would read
    // past a shorter placement list.
    ASSERT_EQ(r.arrivals.size(), r.placements.size());
    PicturePacer pacer(FRAME_RATE);
    std::uint64_t kept = 0;
    std::uint64_t repeated = 0;
    for (std::size_t i = 0; i < r.arrivals.size(); ++i) {
        // Any origin: the clock is the system's.
        const auto placement = pacer.place(1'000'000 + r.arrivals[i]);
        EXPECT_EQ(placement.drop, r.placements[i].drop) << "frame " << i;
        EXPECT_EQ(placement.repeats, r.placements[i].repeats) << "frame " << i;
        // A dropped frame takes no slot. A kept one takes its own slot plus one for each repeat
        // placed before it.
        kept += placement.drop ? 0 : 1;
        repeated += placement.repeats;
    }
    EXPECT_EQ(pacer.slots_filled(), kept + repeated);
    // Slots are 50 ms apart and counted from the first arrival, so the next one follows from the
    // number filled, not from the latest arrival. In the long gap row 5 kept and 59 repeated make
    // 64 slots, which puts the next at 3,200 ms.
    EXPECT_EQ(pacer.next_slot_ms(), 1'000'000 + pacer.slots_filled() * 50);
}
using P = PicturePacer::Placement;
constexpr P KEEP{false, 0};
constexpr P DROP{true, 0};
// Overloads the string helper above; the single numeric argument selects this one. The frame is
// kept after n repeats.
constexpr P repeat(std::uint64_t n) {
    return {false, n};
}
// Lateness is rounded to the nearest slot. At fourteen frames a second, 71 is 21 ms past slot 50
// and needs no repeat, but 143 is 43 ms past slot 100 and needs one. In the long gap, 3,000 is 59
// slots past 50, but only 20 are filled, so the next slot is 1,100. Then 3,050 is 39 slots behind
// and again gets 20, and 3,100 is 19 behind 2,150 and catches up.
INSTANTIATE_TEST_SUITE_P(
    Table, PicturePacerTest,
    ::testing::Values(
        PaceRow{"AtTheFileRate", {0, 50, 100, 150, 200}, {KEEP, KEEP, KEEP, KEEP, KEEP}},
        // Within half a frame time of its slot, a frame keeps it.
        PaceRow{"JitterAroundTheRate", {0, 49, 101, 126, 203}, {KEEP, KEEP, KEEP, KEEP, KEEP}},
        // Two frames in five have a slot of their own.
        PaceRow{"FiftyFramesASecondDrops",
                {0, 20, 40, 60, 80, 100, 120, 140, 160, 180},
                {KEEP, DROP, KEEP, DROP, KEEP, DROP, DROP, KEEP, DROP, KEEP}},
        PaceRow{"FourteenFramesASecondRepeats",
                {0, 71, 143, 214, 286, 357},
                {KEEP, KEEP, repeat(1), KEEP, repeat(1), KEEP}},
        PaceRow{"TenFramesASecondRepeatsEveryOther",
                {0, 100, 200, 300},
                {KEEP, repeat(1), repeat(1), repeat(1)}},
        // Three seconds without a frame: a second of repeats per frame until caught up.
        PaceRow{"LongGapCatchesUpASecondAtATime",
                {0, 3'000, 3'050, 3'100, 3'150},
                {KEEP, repeat(20), repeat(20), repeat(19), KEEP}}),
    test::CaseName{});

struct SoundClockRow {
    std::string name;
    std::vector<std::size_t> buffers;  // bytes written, one entry per sample
    std::int64_t start, stop;          // of the next sample of `next_bytes`
    std::size_t next_bytes;
};
void PrintTo(const SoundClockRow& row, std::ostream* os) {
    *os << row.name;
}
class SoundClockTest : public ::testing::TestWithParam<SoundClockRow> {};
TEST_P(SoundClockTest, TimesTheSoundByWhatWentBefore) {
    const auto& r = GetParam();
    SoundClock clock(FRAME_RATE);
    // Only the bytes already written move the clock, so a sample's start must be read before its
    // own bytes are added.
    for (const std::size_t bytes : r.buffers) clock.advance(bytes);
    EXPECT_EQ(clock.start(), r.start);
    EXPECT_EQ(clock.stop_after(r.next_bytes), r.stop);
}
// A full buffer of 8,820 bytes lasts one frame time, and the three-frame lead is there before any
// sound is written. Flooring applies to the running total, not to each sample: two sample frames
// are 453.5 units and give 453, where adding two floored values would give 452 and drift over a
// long recording.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundClockTest,
    ::testing::Values(
        SoundClockRow{"FirstBufferThreeFramesAfterThePicture", {}, 1'500'000, 2'000'000, 8'820},
        SoundClockRow{"OneBufferLater", {8'820}, 2'000'000, 2'500'000, 8'820},
        SoundClockRow{"TwoHundredBuffersLater", std::vector<std::size_t>(200, 8'820), 101'500'000,
                      102'000'000, 8'820},
        // A burst taken with one picture times the same as its buffers one by one.
        SoundClockRow{"ABurstOfFourBuffers", {4 * 8'820}, 3'500'000, 4'000'000, 8'820},
        SoundClockRow{"NothingYet", {0, 0}, 1'500'000, 1'500'000, 0},
        // One sample frame is 226.75 units: times are floored to whole units.
        SoundClockRow{"OneSampleFrame", {4}, 1'500'226, 1'500'453, 4}),
    test::CaseName{});

TEST(FlipTest, TurnsThePictureBy180Degrees) {
    std::vector<std::uint8_t> picture(PICTURE_BYTES);
    // Every pixel carries its own position, and its three bytes differ.
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            std::uint8_t* p = picture.data() + (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            // The low bytes of x and y repeat every 256 pixels, so their high bits are packed
            // here. Positions stay distinct up to 4096 pixels wide and 2048 high, beyond which the
            // bit fields would overlap.
            p[2] = static_cast<std::uint8_t>((x >> 8) | ((y >> 8) << 4) | 0x80);
        }
    }
    const std::vector<std::uint8_t> original = picture;
    std::vector<std::uint8_t> turn(PICTURE_BYTES);
    // The result is read back from the first buffer; the second is working space of the same size.
    flip_180(picture.data(), turn.data());
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        for (int x = 0; x < FRAME_WIDTH; ++x) {
            const std::uint8_t* got =
                picture.data() + (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            const std::uint8_t* want =
                original.data() + (static_cast<std::size_t>(FRAME_HEIGHT - 1 - y) * FRAME_WIDTH +
                                   (FRAME_WIDTH - 1 - x)) *
                                      3;
            // Asserts rather than expects, so a wrong flip reports its first bad pixel instead of
            // one failure per pixel.
            ASSERT_EQ(got[0], want[0]) << x << "," << y;
            ASSERT_EQ(got[1], want[1]) << x << "," << y;
            ASSERT_EQ(got[2], want[2]) << x << "," << y;
        }
    }
    // A second half turn must restore the picture exactly.
    flip_180(picture.data(), turn.data());
    EXPECT_EQ(picture, original);
}

// Caption numbers are padded with zeros to five digits. Negative codes appear as 32-bit two's
// complement, so -28 becomes 0xFFFFFFE4.
TEST(MessagesTest, CaptionsAndDiskTexts) {
    EXPECT_EQ(avi_caption(1), "Error (AVI00001)");
    EXPECT_EQ(avi_caption(42), "Error (AVI00042)");
    EXPECT_EQ(disk_text(-28), std::string(TEXT_DISK) + "\n(0xFFFFFFE4)");
    EXPECT_EQ(disk_audio_text(-27), std::string(TEXT_DISK) + "-Audio\n(0xFFFFFFE5)");
}

}  // namespace
}  // namespace qvx::recorder
