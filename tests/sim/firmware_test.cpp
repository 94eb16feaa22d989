/*
 * Drives the simulated camera through its command words and its frame stream, and checks replies,
 * state and picture bytes. A word holds the function in its high half and the argument in its low
 * half; the first two tests send it through handle_control, the later ones through handle_command.
 * Commands change the state that queries, state() and the next frame then show, so the order of
 * calls within a test matters. Hold functions run from their command until a stop or another
 * command ends them, and tests that measure this movement use a manual clock.
 */
#include "sim/firmware.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "sim/camera_words.h"
#include "tests/sim/sim_test_support.h"

namespace qvx::sim {
namespace {

using testing::word;

// Without start-up queries the first camera state reply already has the busy bit clear, which the
// tests that compare whole state words or single bits rely on.
FirmwareConfig ready_config() {
    FirmwareConfig c;
    c.busy_queries = 0;
    return c;
}

std::vector<std::uint8_t> read_frame(Firmware& fw) {
    // The buffer takes the size in force at the call, so a frame size command has to come before
    // it. The result is one whole frame only if no earlier read stopped in the middle of one.
    std::vector<std::uint8_t> frame(fw.frame_bytes());
    EXPECT_EQ(fw.read_frame_bytes(frame), frame.size());
    return frame;
}

bool valid_state(std::uint32_t reply, std::uint8_t function) {
    // The top byte repeats the function code and a separate bit marks the reply as valid:
    // 0x61800000 passes for 0x61, while 0x61000000 fails although its code matches.
    return (reply >> 24) == function && (reply & REPLY_VALID) != 0;
}

TEST(Firmware, RepliesCarryTheFunctionCodeAndTheValidBit) {
    struct Case {
        std::uint32_t word;
        std::uint32_t reply;
    };
    const Case cases[] = {
        {word(FN_QUERY_CAMERA_STATE, 0), 0x61800000},
        {word(FN_QUERY_IMAGE_STATE, 0), 0x62800000},
        {word(FN_QUERY_IRIS, 0), 0x65800000u | IRIS_DEFAULT},
        {word(FN_QUERY_ZOOM, 0), 0x69800000},
        {word(0x40, 0), 0},  // unknown function codes answer 0
        {word(0x7F, 5), 0},
        {word(0x00, 0), 0},
        {word(FN_LAMP, ARG_5), 0x03800005},  // commands are acknowledged
        {word(FN_FRAME_SIZE, FRAME_SIZE_FULL), 0x31800000},
    };
    // One firmware serves the whole table, so the lamp word has to follow the camera state query;
    // sent earlier, it would add the lamp bit to the expected 0x61800000.
    Firmware fw(ready_config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // Starts as true so that the call has to clear it; a handler that left it alone for
        // accepted requests would fail.
        bool stall = true;
        EXPECT_EQ(fw.handle_control(SIM_VENDOR_REQUEST, static_cast<std::uint16_t>(c.word >> 16),
                                    static_cast<std::uint16_t>(c.word), &stall),
                  c.reply);
        EXPECT_FALSE(stall);
    }
}

TEST(Firmware, OtherRequestCodesStall) {
    Firmware fw(ready_config());
    for (std::uint8_t request : {0x00, 0xB1, 0xAF, 0xFF}) {
        bool stall = false;
        // The word itself is a good query, so the request code alone causes the stall and the 0
        // reply.
        EXPECT_EQ(fw.handle_control(request, FN_QUERY_CAMERA_STATE, 0, &stall), 0u);
        EXPECT_TRUE(stall);
    }
    bool stall = false;
    fw.handle_control(0x01, FN_LAMP, ARG_5, &stall);
    EXPECT_FALSE(fw.state().picture.lamp_on);  // a stalled request does nothing
}

// Each camera state query uses up one step of the start-up. With 3 configured, queries one to
// three answer busy, yet valid, and the fourth is ready. A count of 0 skips the busy loop
// altogether.
TEST(Firmware, BusyForTheConfiguredNumberOfStateQueries) {
    for (std::uint32_t busy : {0u, 1u, 3u, 20u}) {
        SCOPED_TRACE(busy);
        FirmwareConfig c;
        c.busy_queries = busy;
        Firmware fw(c);
        // Other words do not use up the start-up.
        fw.handle_command(word(FN_QUERY_ZOOM, 0));
        fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0));
        EXPECT_EQ(fw.state().busy_remaining, busy);
        for (std::uint32_t i = 0; i < busy; ++i) {
            const std::uint32_t r = fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0));
            EXPECT_TRUE(valid_state(r, 0x61));
            EXPECT_NE(r & CAM_BUSY, 0u) << "query " << i;
        }
        // Asking several times more shows that the busy bit stays clear once the count has run
        // out.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)) & CAM_BUSY, 0u);
        }
    }
}

TEST(Firmware, BusyForever) {
    FirmwareConfig c;
    c.busy_forever = true;
    Firmware fw(c);
    // 200 queries are ten times the longest start-up in the counting test above, so a long
    // countdown would not pass for one without an end.
    for (int i = 0; i < 200; ++i) {
        EXPECT_NE(fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)) & CAM_BUSY, 0u);
    }
}

TEST(Firmware, InvalidRepliesFailTheValidityTests) {
    const platform::ManualTime time;  // the hold functions move by the sleeps alone
    FirmwareConfig c = ready_config();
    c.invalid_replies = true;
    Firmware fw(c);
    EXPECT_FALSE(valid_state(fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)), 0x61));
    EXPECT_FALSE(valid_state(fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0)), 0x62));
    // The zoom reply is used when it is at least 0x69800000 or its low half is 0.
    fw.handle_command(word(FN_ZOOM, ARG_5));
    platform::sleep_ms(1000);
    fw.handle_command(word(FN_STOP, ARG_5));
    const std::uint32_t zoom = fw.handle_command(word(FN_QUERY_ZOOM, 0));
    EXPECT_LT(zoom, 0x69800000u);
    EXPECT_NE(zoom & 0xFFFF, 0u);
    // The iris value has no validity test; it keeps its format.
    EXPECT_EQ(fw.handle_command(word(FN_QUERY_IRIS, 0)) >> 24, 0x65u);
}

TEST(Firmware, MemoryAbsentIsReportedAndTheMemoryDoesNothing) {
    FirmwareConfig c = ready_config();
    c.memory_absent = true;
    Firmware fw(c);
    // The absence shows in the camera state, while the save, recall and divide words must leave
    // both the store and the display bits untouched. Memory numbers start at 1, so memory 1 is
    // memory_stored[0].
    EXPECT_NE(fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)) & CAM_MEMORY_ABSENT, 0u);
    fw.handle_command(word(FN_IMAGE_SAVE, 1));
    fw.handle_command(word(FN_IMAGE_RECALL, 1));
    fw.handle_command(word(FN_IMAGE_DIVIDE, 9));
    EXPECT_FALSE(fw.state().memory_stored[0]);
    EXPECT_EQ(fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0)) & 0xFC00, 0u);

    // The same query on a camera with memory shows that the bit depends on the setting.
    Firmware with_memory(ready_config());
    EXPECT_EQ(with_memory.handle_command(word(FN_QUERY_CAMERA_STATE, 0)) & CAM_MEMORY_ABSENT, 0u);
}

// The keys send 0x0005 when the feature's bit is set, 0x000A when it is clear (the lamp has
// its own ON and OFF keys), so each word must move the bit to the other side.
TEST(Firmware, ToggleWordsSetAndClearTheirStateBits) {
    struct Case {
        const char* name;
        std::uint16_t function;
        std::uint16_t sets;
        std::uint16_t clears;
        std::uint32_t bit;
    };
    // The argument that sets a bit differs by row: the lamp bit is set by ARG_5, the other four by
    // ARG_A. For the aperture the bit means off, so ARG_A switches the feature off.
    const Case cases[] = {
        {"lamp", FN_LAMP, ARG_5, ARG_A, CAM_LAMP_ON},
        {"external", FN_INTERNAL, ARG_A, ARG_5, CAM_EXTERNAL},
        {"negative", FN_NEGATIVE, ARG_A, ARG_5, CAM_NEGATIVE},
        {"aperture", FN_APERTURE, ARG_A, ARG_5, CAM_APERTURE_OFF},
        {"hz", FN_HZ, ARG_A, ARG_5, CAM_HZ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new firmware for each row, so that the bit starts clear and no earlier row can affect
        // it.
        Firmware fw(ready_config());
        auto camera_state = [&fw] { return fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)); };
        EXPECT_EQ(camera_state() & c.bit, 0u);
        fw.handle_command(word(c.function, c.sets));
        EXPECT_NE(camera_state() & c.bit, 0u);
        EXPECT_TRUE(valid_state(camera_state(), 0x61));
        // Sent while the bit is set, so code that took any argument other than the setting one as
        // a clear would fail here.
        fw.handle_command(word(c.function, 0x0001));  // an argument of neither kind: no change
        EXPECT_NE(camera_state() & c.bit, 0u);
        fw.handle_command(word(c.function, c.clears));
        EXPECT_EQ(camera_state() & c.bit, 0u);
    }
}

TEST(Firmware, ExternalInputBlocksTheMemory) {
    Firmware fw(ready_config());
    // ARG_A selects the external input, as in the table above; the blocked bit must follow from
    // that alone, with no memory command sent.
    fw.handle_command(word(FN_INTERNAL, ARG_A));
    EXPECT_NE(fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)) & CAM_MEMORY_BLOCKED, 0u);
}

TEST(Firmware, RotationFollowsTheRotateArguments) {
    struct Case {
        std::uint16_t argument;
        std::uint32_t rotation;  // IMG_ROTATION value afterwards
    };
    // The Rot. key sends, by the current rotation 0, 90, 180, 270: 8, 0x0A, 0x0D, 0x05.
    const Case cases[] = {{ARG_ROTATE_90, 1}, {ARG_ROTATE_180, 2}, {ARG_ROTATE_270, 3},
                          {ARG_ROTATE_0, 0},  {ARG_ROTATE_270, 3}, {0x0001, 3}};
    Firmware fw(ready_config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        fw.handle_command(word(FN_ROTATE, c.argument));
        const std::uint32_t state = fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0));
        EXPECT_EQ((state & IMG_ROTATION_MASK) >> IMG_ROTATION_SHIFT, c.rotation);
        EXPECT_EQ(fw.state().picture.rotation, static_cast<int>(c.rotation));
    }
}

// The position is in the low half of the reply and follows the clock while the hold lasts. Two
// queries half a second apart must therefore rise, with the high half fixed at 0x6980, and after
// the stop a further second must change nothing.
TEST(Firmware, ZoomMovesWhileHeldAndStopsOnStop) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    auto zoom = [&fw] { return fw.handle_command(word(FN_QUERY_ZOOM, 0)); };
    EXPECT_EQ(zoom(), 0x69800000u);

    fw.handle_command(word(FN_ZOOM, ARG_5));  // tele
    EXPECT_EQ(fw.state().hold, HoldFunction::ZOOM);
    platform::sleep_ms(500);
    const std::uint32_t first = zoom();
    platform::sleep_ms(500);
    const std::uint32_t second = zoom();
    EXPECT_GT(first & 0xFFFF, 0u);
    EXPECT_GT(second & 0xFFFF, first & 0xFFFF);
    EXPECT_EQ(second & 0xFFFF0000, 0x69800000u);

    fw.handle_command(word(FN_STOP, ARG_5));
    const std::uint32_t stopped = zoom();
    // Stopping may bring the position up to date once more but must not set it back, hence at
    // least the last value read.
    EXPECT_GE(stopped & 0xFFFF, second & 0xFFFF);
    platform::sleep_ms(1000);
    EXPECT_EQ(zoom(), stopped);
    EXPECT_EQ(fw.state().hold, HoldFunction::NONE);

    // Held long enough it reaches the digital end and stays there.
    fw.handle_command(word(FN_ZOOM, ARG_5));
    platform::sleep_ms(20'000);
    EXPECT_EQ(zoom() & 0xFFFF, static_cast<std::uint32_t>(ZOOM_MAX));
    // A new direction replaces the running hold. After long enough the zoom rests at 0, where the
    // reply is exactly 0x69800000 and does not wrap below it.
    fw.handle_command(word(FN_ZOOM, ARG_A));  // wide, without a stop in between
    platform::sleep_ms(20'000);
    EXPECT_EQ(zoom(), 0x69800000u);
    fw.handle_command(word(FN_STOP, ARG_5));
}

TEST(Firmware, HoldFunctionsMoveTheirValuesBothWays) {
    struct Case {
        const char* name;
        std::uint16_t function;
        // A pointer to member lets the same loop read a different field of the picture for each
        // function.
        int PictureParams::*field;
        int start;
    };
    const Case cases[] = {
        {"focus", FN_FOCUS, &PictureParams::focus, FOCUS_SHARP},
        {"iris", FN_IRIS, &PictureParams::iris, IRIS_DEFAULT},
        {"red", FN_RED, &PictureParams::red_gain, GAIN_DEFAULT},
        {"blue", FN_BLUE, &PictureParams::blue_gain, GAIN_DEFAULT},
    };
    const platform::ManualTime time;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The firmware is new for each row but the clock runs on, so a hold must count from its
        // own start and not from time zero.
        Firmware fw(ready_config());
        EXPECT_EQ(fw.state().picture.*c.field, c.start);
        fw.handle_command(word(c.function, ARG_5));
        platform::sleep_ms(500);
        fw.handle_command(word(FN_STOP, ARG_5));
        const int up = fw.state().picture.*c.field;
        EXPECT_GT(up, c.start);
        fw.handle_command(word(c.function, ARG_A));
        // Three times as long as the upward hold, so the value has clearly turned back from where
        // it stopped.
        platform::sleep_ms(1500);
        fw.handle_command(word(FN_STOP, ARG_5));
        EXPECT_LT(fw.state().picture.*c.field, up);
    }
}

TEST(Firmware, IrisReplyFollowsTheIris) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    fw.handle_command(word(FN_IRIS, ARG_A));
    // A minute is enough to reach the lower limit; the reply must then carry IRIS_MIN itself in
    // its low bits, with the code and valid bit unchanged.
    platform::sleep_ms(60'000);
    fw.handle_command(word(FN_STOP, ARG_5));
    EXPECT_EQ(fw.handle_command(word(FN_QUERY_IRIS, 0)), 0x65800000u | IRIS_MIN);
}

TEST(Firmware, AutoFocusAndAutoWhiteReturnToTheirNeutralPositions) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    fw.handle_command(word(FN_FOCUS, ARG_A));
    platform::sleep_ms(500);
    fw.handle_command(word(FN_STOP, ARG_5));
    fw.handle_command(word(FN_RED, ARG_5));
    platform::sleep_ms(500);
    // Starting blue ends red without a stop word, yet red keeps what it gained: it must still be
    // above its default when both are read.
    fw.handle_command(word(FN_BLUE, ARG_A));  // replaces the red hold
    platform::sleep_ms(500);
    fw.handle_command(word(FN_STOP, ARG_5));
    FirmwareState s = fw.state();
    EXPECT_LT(s.picture.focus, FOCUS_SHARP);
    EXPECT_GT(s.picture.red_gain, GAIN_DEFAULT);
    EXPECT_LT(s.picture.blue_gain, GAIN_DEFAULT);

    fw.handle_command(word(FN_AF, ARG_5));
    fw.handle_command(word(FN_AWC, ARG_5));
    // The snapshot is a copy, so it has to be taken again to see what the two commands did. Auto
    // focus restores the focus, auto white both gains, and each auto white command is counted.
    s = fw.state();
    EXPECT_EQ(s.picture.focus, FOCUS_SHARP);
    EXPECT_EQ(s.picture.red_gain, GAIN_DEFAULT);
    EXPECT_EQ(s.picture.blue_gain, GAIN_DEFAULT);
    EXPECT_EQ(s.awc_count, 1u);
}

TEST(Firmware, PresetsStoreAndRestoreZoomFocusAndIris) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    fw.handle_command(word(FN_ZOOM, ARG_5));
    platform::sleep_ms(1000);
    fw.handle_command(word(FN_IRIS, ARG_5));  // ends the zoom
    platform::sleep_ms(500);
    fw.handle_command(word(FN_STOP, ARG_5));
    // Taken after the stop, so these are settled values that the saved preset must match exactly.
    // Preset numbers start at 1, so preset 2 is presets[1].
    const PictureParams stored = fw.state().picture;
    fw.handle_command(word(FN_PRESET_SAVE, 2));
    EXPECT_EQ(fw.state().presets[1], (OpticsPreset{stored.zoom, stored.focus, stored.iris}));

    // Moves zoom and focus away from the saved values; otherwise executing the preset could do
    // nothing and still pass.
    fw.handle_command(word(FN_ZOOM, ARG_A));
    platform::sleep_ms(10'000);
    fw.handle_command(word(FN_FOCUS, ARG_5));
    platform::sleep_ms(300);
    // Executing a preset while a hold function runs ends the hold.
    fw.handle_command(word(FN_PRESET_EXECUTE, 2));
    // If the focus hold were still running, this pause would carry the focus away from the
    // restored value.
    platform::sleep_ms(300);
    const PictureParams now = fw.state().picture;
    EXPECT_EQ(now.zoom, stored.zoom);
    EXPECT_EQ(now.focus, stored.focus);
    EXPECT_EQ(now.iris, stored.iris);

    // Preset numbers outside 1..4 do nothing.
    fw.handle_command(word(FN_PRESET_SAVE, 5));
    fw.handle_command(word(FN_PRESET_EXECUTE, 0));
    EXPECT_EQ(fw.state().picture, now);
}

TEST(Firmware, MemoryDisplaysSetTheirImageStateBits) {
    struct Step {
        std::uint32_t word;
        std::uint32_t memory_bits;  // bits 10..15 of the image state afterwards
        DisplayMode display;
    };
    // The steps share one firmware and each starts from the display the last one left. Recall 3
    // shows the memory saved in the first step, shift needs the divided display before it, and the
    // recall of 9 must keep the one from 5. Freezing sets its own bit but leaves the display mode
    // at live.
    const Step steps[] = {
        {word(FN_IMAGE_SAVE, 3), 0, DisplayMode::LIVE},
        {word(FN_IMAGE_RECALL, 3), IMG_RECALLED, DisplayMode::RECALL},
        {word(FN_FREE, ARG_5), 0, DisplayMode::LIVE},
        {word(FN_IMAGE_DIVIDE, 3), IMG_DIVIDED, DisplayMode::DIVIDED},
        {word(FN_SHIFT, ARG_5), IMG_DIVIDED, DisplayMode::DIVIDED},
        {word(FN_IMAGE_DIVIDE, 9), IMG_NINE_WAY, DisplayMode::NINE_WAY},
        {word(FN_IMAGE_RECALL, 5), IMG_RECALLED, DisplayMode::RECALL},  // chosen from the nine
        {word(FN_IMAGE_RECALL, 9), IMG_RECALLED, DisplayMode::RECALL},  // no memory 9: no change
        {word(FN_FREE, ARG_5), 0, DisplayMode::LIVE},
        {word(FN_FREEZE, ARG_5), IMG_FROZEN, DisplayMode::LIVE},
        {word(FN_FREEZE, ARG_A), 0, DisplayMode::LIVE},
    };
    Firmware fw(ready_config());
    for (const Step& s : steps) {
        SCOPED_TRACE(s.word);
        fw.handle_command(s.word);
        const std::uint32_t state = fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0));
        EXPECT_TRUE(valid_state(state, 0x62));
        EXPECT_EQ(state & 0xFC00, s.memory_bits);
        EXPECT_EQ(fw.state().display, s.display);
    }
    // Memory 3 was saved, so index 2 is set. Memory 5 was recalled without a save, and showing it
    // must not mark it as stored.
    EXPECT_TRUE(fw.state().memory_stored[2]);
    EXPECT_FALSE(fw.state().memory_stored[4]);
}

TEST(Firmware, FrameSizeCommandChoosesTheFrame) {
    struct Case {
        std::uint16_t argument;
        std::size_t bytes;
        int width;
    };
    // Each size is width times height times two bytes: 1024 x 768 x 2 is 1,572,864, and halving
    // both sides divides it by four, to 393,216 and then 98,304.
    const Case cases[] = {{FRAME_SIZE_FULL, 1'572'864, 1024},
                          {FRAME_SIZE_HALF, 393'216, 512},
                          {FRAME_SIZE_QUARTER, 98'304, 256},
                          {7, 98'304, 256}};  // not a size: the last one stays
    Firmware fw(ready_config());
    EXPECT_EQ(fw.frame_bytes(), 393'216u);  // half until told otherwise
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        fw.handle_command(word(FN_FRAME_SIZE, c.argument));
        EXPECT_EQ(fw.frame_bytes(), c.bytes);
        EXPECT_EQ(fw.state().frame_width, c.width);
        EXPECT_EQ(read_frame(fw).size(), c.bytes);
    }
}

// Two firmwares with the same commands must produce the same stream, whatever the size of the
// reads. One is read as two whole frames, the other in pieces, and the joined bytes are compared.
TEST(Firmware, ChunkedReadsGiveTheSameBytesAsWholeFrames) {
    Firmware whole(ready_config());
    Firmware chunked(ready_config());
    for (Firmware* fw : {&whole, &chunked})
        fw->handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_FULL));

    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 2; ++i) {
        const auto frame = read_frame(whole);
        expected.insert(expected.end(), frame.begin(), frame.end());
    }
    // Chunks of the full-speed path, then odd sizes that cross the frame boundary.
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> chunk(65'536);
    // 24 chunks of 65,536 are 1,572,864 bytes, exactly one full frame, so the counter must stand
    // at 1 before the odd sizes begin.
    for (int i = 0; i < 24; ++i) {
        chunk.resize(65'536);
        chunked.read_frame_bytes(chunk);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(chunked.frames_completed(), 1u);
    for (std::size_t size : {1u, 3u, 4096u, 100'001u}) {
        chunk.resize(size);
        chunked.read_frame_bytes(chunk);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    // The odd reads add 104,101 bytes, which leaves 1,468,763 to complete the second frame.
    chunk.resize(expected.size() - got.size());
    chunked.read_frame_bytes(chunk);
    got.insert(got.end(), chunk.begin(), chunk.end());
    EXPECT_TRUE(got == expected);
    EXPECT_EQ(chunked.frames_completed(), 2u);
    EXPECT_EQ(whole.frames_completed(), 2u);
}

TEST(Firmware, FrameSizeCommandStartsAFreshFrame) {
    Firmware fw(ready_config());
    fw.handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_FULL));
    std::vector<std::uint8_t> part(1000);
    fw.read_frame_bytes(part);  // a frame begun, then abandoned
    // The size command also resets the read position. If the old offset of 1000 stayed, the next
    // read would begin inside the picture and differ from that of the fresh firmware.
    fw.handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_QUARTER));
    const auto frame = read_frame(fw);

    Firmware fresh(ready_config());
    fresh.handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_QUARTER));
    EXPECT_TRUE(frame == read_frame(fresh));
    EXPECT_EQ(fw.frames_completed(), 1u);  // the abandoned frame does not count
}

TEST(Firmware, AFramesPictureIsFixedWhenItsFirstByteIsRead) {
    Firmware fw(ready_config());
    fw.handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_QUARTER));
    const auto before = read_frame(fw);
    std::vector<std::uint8_t> frame(fw.frame_bytes());
    // Both reads fill the same buffer through views: 10 bytes first, then the other 98,294, so the
    // result can be compared as one frame.
    std::span<std::uint8_t> all(frame);
    fw.read_frame_bytes(all.first(10));
    fw.handle_command(word(FN_NEGATIVE, ARG_A));  // changes the picture mid-frame
    fw.read_frame_bytes(all.subspan(10));
    EXPECT_TRUE(frame == before);
    EXPECT_FALSE(read_frame(fw) == before);  // the next frame shows it
}

TEST(Firmware, FreezeHoldsThePicture) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    const auto live = read_frame(fw);
    // Freezing keeps the picture shown, not the camera: the lamp and zoom words still take effect
    // underneath, and the first frame after the release must differ from the live one taken
    // before.
    fw.handle_command(word(FN_FREEZE, ARG_5));
    fw.handle_command(word(FN_LAMP, ARG_5));
    fw.handle_command(word(FN_ZOOM, ARG_5));
    platform::sleep_ms(500);
    EXPECT_TRUE(read_frame(fw) == live);
    EXPECT_TRUE(fw.state().frozen);
    fw.handle_command(word(FN_FREEZE, ARG_A));
    EXPECT_FALSE(read_frame(fw) == live);
}

TEST(Firmware, MemoriesShowTheStoredPicture) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    fw.handle_command(word(FN_FRAME_SIZE, FRAME_SIZE_QUARTER));
    // Saved before the zoom moves, so the frame read next shows the same picture as memory 1 and
    // serves as the reference for the recall.
    fw.handle_command(word(FN_IMAGE_SAVE, 1));
    const auto stored = read_frame(fw);
    fw.handle_command(word(FN_ZOOM, ARG_5));
    platform::sleep_ms(1000);
    fw.handle_command(word(FN_STOP, ARG_5));
    const auto zoomed = read_frame(fw);
    // The comparisons below tell stored and live pictures apart, which means nothing if the zoom
    // left the frame unchanged, so the test ends here in that case.
    ASSERT_FALSE(zoomed == stored);

    fw.handle_command(word(FN_IMAGE_RECALL, 1));
    EXPECT_TRUE(read_frame(fw) == stored);

    // Dividing combines the live picture with memory 1, so the frame must match neither of them
    // alone, and shift must change it again.
    fw.handle_command(word(FN_IMAGE_DIVIDE, 1));
    const auto divided = read_frame(fw);
    EXPECT_FALSE(divided == stored);
    EXPECT_FALSE(divided == zoomed);
    fw.handle_command(word(FN_SHIFT, ARG_5));
    EXPECT_TRUE(fw.state().shifted);
    const auto shifted = read_frame(fw);
    EXPECT_FALSE(shifted == divided);

    fw.handle_command(word(FN_IMAGE_DIVIDE, 9));
    const auto nine = read_frame(fw);
    EXPECT_FALSE(nine == divided);
    fw.handle_command(word(FN_FREE, ARG_5));
    // The zoom was stopped earlier, so the live picture returns byte for byte once the memory
    // display ends.
    EXPECT_TRUE(read_frame(fw) == zoomed);
}

TEST(Firmware, ExitEndsAHoldAndIsCounted) {
    const platform::ManualTime time;
    Firmware fw(ready_config());
    fw.handle_command(word(FN_ZOOM, ARG_5));
    // The first exit ends the zoom hold; the second finds nothing held and must still be counted.
    fw.handle_command(word(FN_EXIT, ARG_5));
    fw.handle_command(word(FN_EXIT, ARG_5));
    const FirmwareState s = fw.state();
    EXPECT_EQ(s.exit_count, 2u);
    EXPECT_EQ(s.hold, HoldFunction::NONE);
}

TEST(Firmware, StateSnapshotMatchesTheQueries) {
    Firmware fw(ready_config());
    fw.handle_command(word(FN_LAMP, ARG_5));
    fw.handle_command(word(FN_ROTATE, ARG_ROTATE_180));
    // Taken before the queries, so the words in the snapshot are worked out without them. The lamp
    // adds 0x4 to the camera state, and half a turn is rotation value 2 shifted left by 12, which
    // gives 0x2000 in the image state.
    const FirmwareState s = fw.state();
    EXPECT_EQ(s.camera_state_word, fw.handle_command(word(FN_QUERY_CAMERA_STATE, 0)));
    EXPECT_EQ(s.image_state_word, fw.handle_command(word(FN_QUERY_IMAGE_STATE, 0)));
    EXPECT_EQ(s.camera_state_word, 0x61800004u);
    EXPECT_EQ(s.image_state_word, 0x62802000u);
}

}  // namespace
}  // namespace qvx::sim
