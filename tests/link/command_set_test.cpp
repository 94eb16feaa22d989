/*
 * Checks how 32-bit camera link words are built and read, against fixed hexadecimal values.
 * Command words are composed from a function and an argument, and state words are wrapped in
 * CameraStateWord or ImageStateWord and asked for validity and flags. The later tests join the
 * two: a polled state word goes in and the next toggle or rotate command comes out. The tests
 * share no state, so they can run in any order.
 */
#include "link/command_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qvx::link {
namespace {

TEST(CommandWord, FunctionTravelsInUpperHalf) {
    EXPECT_EQ(make_command(FN_ZOOM, ARG_ZOOM_TELE), 0x00260005u);
    EXPECT_EQ(function_of(0x00260005u), 0x0026);
    EXPECT_EQ(argument_of(0x00260005u), 0x0005);
    EXPECT_EQ(CMD_QUERY_CAMERA_STATE, 0x00610000u);
    EXPECT_EQ(CMD_EXIT, 0x00330005u);
}

struct ValidityCase {
    std::uint32_t reply;
    bool camera_valid;
    bool image_valid;
};

class StateWordValidity : public ::testing::TestWithParam<ValidityCase> {};

// Both wrappers get the same word, so a reply taken for the wrong kind shows up: 0x62800000 must
// be valid as an image state and invalid as a camera state. 0x617FFFFF has the right top byte and
// each lower bit set except bit 23, and still fails.
TEST_P(StateWordValidity, TopByteAndBit23) {
    const auto c = GetParam();
    EXPECT_EQ(CameraStateWord{c.reply}.valid(), c.camera_valid) << std::hex << c.reply;
    EXPECT_EQ(ImageStateWord{c.reply}.valid(), c.image_valid) << std::hex << c.reply;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, StateWordValidity,
    ::testing::Values(ValidityCase{0x61800000, true, false}, ValidityCase{0x617FFFFF, false, false},
                      ValidityCase{0x62800000, false, true}, ValidityCase{0x60800000, false, false},
                      ValidityCase{0x61C00404, true, false}, ValidityCase{0x00000000, false, false},
                      ValidityCase{0xFFFFFFFF, false, false},
                      ValidityCase{0x62FFFFFF, false, true}),
    [](const auto& row) {
        // "reply_" and eight hex digits make 14 characters, which with the terminator take 15 of
        // the 16 bytes.
        char name[16];
        std::snprintf(name, sizeof name, "reply_%08X", static_cast<unsigned>(row.param.reply));
        return std::string(name);
    });

TEST(CameraStateWord, BitsOfTheExampleReply) {
    const CameraStateWord state{0x61800404};
    EXPECT_TRUE(state.valid());
    EXPECT_TRUE(state.lamp_on());
    EXPECT_TRUE(state.aperture_off());
    EXPECT_FALSE(state.busy());
    EXPECT_FALSE(state.negative());
    EXPECT_FALSE(state.external());
    // The flags are read without asking valid() first: this word has a zero top byte and no bit
    // 23, yet busy() answers true. Callers have to check validity themselves.
    EXPECT_TRUE(CameraStateWord{1u << 22}.busy());
    EXPECT_TRUE(CameraStateWord{1u << 12}.memory_absent());
    EXPECT_TRUE(CameraStateWord{1u << 4}.memory_blocked());
}

TEST(ImageStateWord, RotationAndMemoryDisplay) {
    // Bits 12 and 13 hold the number of quarter turns: 0x3000 gives 3, so 270 degrees.
    EXPECT_EQ(ImageStateWord{0x62803000}.rotation_degrees(), 270u);
    EXPECT_EQ(ImageStateWord{0x62801000}.rotation_degrees(), 90u);
    EXPECT_TRUE(ImageStateWord{0x62800400}.divided());
    EXPECT_TRUE(ImageStateWord{0x62800400}.memory_display());
    EXPECT_TRUE(ImageStateWord{0x62804000}.frozen());
    EXPECT_TRUE(ImageStateWord{0x62804000}.memory_display());
    EXPECT_FALSE(ImageStateWord{0x628003FF}.memory_display());
}

struct ZoomCase {
    std::uint16_t position;
    bool high_speed;
    bool digital;
    bool shown;
};

class ZoomLabel : public ::testing::TestWithParam<ZoomCase> {};

// The digital threshold depends on the speed: 1862 at high speed, 1770 otherwise. Position 1800
// lies between the two and so gives different answers.
TEST_P(ZoomLabel, ThresholdAndHiddenPositions) {
    const auto c = GetParam();
    EXPECT_EQ(zoom_is_digital(c.position, c.high_speed), c.digital) << c.position;
    EXPECT_EQ(zoom_position_shown(c.position, c.high_speed), c.shown) << c.position;
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ZoomLabel,
    ::testing::Values(ZoomCase{1861, true, false, true}, ZoomCase{1862, true, true, true},
                      ZoomCase{1769, false, false, true}, ZoomCase{1770, false, true, true},
                      ZoomCase{1800, true, false, true}, ZoomCase{1800, false, true, true},
                      ZoomCase{1280, true, false, true}, ZoomCase{1280, false, false, true},
                      ZoomCase{2560, true, true, false}, ZoomCase{2560, false, true, false},
                      ZoomCase{0, true, false, true}),
    [](const auto& row) {
        // The position alone would repeat, as 1800 and 1280 occur at both speeds, and gtest needs
        // unique names.
        return std::to_string(row.param.position) +
               (row.param.high_speed ? "_high_speed" : "_full_speed");
    });

TEST(ZoomReply, UsableWhenAtLeastValidMarkOrLowHalfZero) {
    // 0x69800000 is the smallest word accepted by the comparison; 0x697FFFFF, one less, is refused
    // because its low half is not zero either.
    EXPECT_TRUE(zoom_reply_usable(0x69800000));
    EXPECT_TRUE(zoom_reply_usable(0x69800745));
    EXPECT_TRUE(zoom_reply_usable(0x7A000001));  // above the mark as an unsigned number
    EXPECT_TRUE(zoom_reply_usable(0x12340000));  // low half zero
    EXPECT_FALSE(zoom_reply_usable(0x697FFFFF));
    EXPECT_FALSE(zoom_reply_usable(0x00000745));
    EXPECT_EQ(value_of(0x69800745), 0x0745);
}

TEST(IrisValue, HiddenValues) {
    // Unlike the zoom position, the iris value is hidden at 1280 too.
    EXPECT_FALSE(iris_value_shown(1280));
    EXPECT_FALSE(iris_value_shown(2560));
    EXPECT_TRUE(iris_value_shown(1279));
    EXPECT_TRUE(iris_value_shown(0));
}

TEST(ToggleCommands, ArgumentFollowsLastPolledState) {
    const CameraStateWord all{0x61800000u | (1u << CAM_EXTERNAL) | (1u << CAM_NEGATIVE) |
                              (1u << CAM_APERTURE_OFF) | (1u << CAM_HZ)};
    const CameraStateWord none{0x61800000u};
    EXPECT_EQ(internal_toggle_command(all), 0x00040005u);
    EXPECT_EQ(internal_toggle_command(none), 0x0004000Au);
    EXPECT_EQ(negative_toggle_command(all), 0x00050005u);
    EXPECT_EQ(negative_toggle_command(none), 0x0005000Au);
    EXPECT_EQ(aperture_toggle_command(all), 0x00090005u);
    EXPECT_EQ(aperture_toggle_command(none), 0x0009000Au);
    EXPECT_EQ(hz_toggle_command(all), 0x000A0005u);
    EXPECT_EQ(hz_toggle_command(none), 0x000A000Au);
    // Freeze runs opposite to the four camera toggles: a set bit 14 gives argument 0x000A, while a
    // set camera bit gives 0x0005.
    EXPECT_EQ(freeze_toggle_command(ImageStateWord{0x62804000}), 0x0012000Au);
    EXPECT_EQ(freeze_toggle_command(ImageStateWord{0x62800000}), 0x00120005u);
}

TEST(RotateCommand, NextStepByCurrentRotation) {
    // The argument follows bits 12 and 13: 0, 1, 2 and 3 give 0x08, 0x0A, 0x0D and 0x05.
    EXPECT_EQ(rotate_command(ImageStateWord{0x62800000}), 0x00110008u);
    EXPECT_EQ(rotate_command(ImageStateWord{0x62801000}), 0x0011000Au);
    EXPECT_EQ(rotate_command(ImageStateWord{0x62802000}), 0x0011000Du);
    EXPECT_EQ(rotate_command(ImageStateWord{0x62803000}), 0x00110005u);
}

}  // namespace
}  // namespace qvx::link
