// Every failure point of the recording chain, made to fail on purpose: each shows its own code
// and text, asks the dialog to close, never leaves the stream waiting, and a failure inside the
// frame loop still finishes the file with what was delivered before it.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "platform/clock.h"
#include "recorder/recorder_messages.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"
#include "support/case_name.h"

namespace qvx::test::recorder {
namespace {

using namespace qvx::recorder;
using media::Step;

// Runs one recording per table row with a single fault planned in the media chain, then compares
// what the host was shown, what the engine reports and what is on disk. A row names the step to
// break, how many calls succeed first and what must follow. The parametrised test plans the fault
// before it builds the harness, starts recording, waits for the end and only then reads the
// results. The rows fall into faults during set-up, which leave no file, and faults once frames
// flow or at the final stop, which leave a decodable one. A separate test covers faults that are
// retried and never reach the user.
struct FaultRow {
    std::string name;
    Step step;
    std::uint32_t after_calls;  // how many calls pass before the fault
    int code;
    std::string text;
    bool file_kept;  // the file exists and decodes afterwards
};
// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of the struct's bytes.
void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.name;
}

class RecordingFaultTest : public ::testing::TestWithParam<FaultRow> {
  protected:
    void SetUp() override { platform::set_time_divisor(5); }
    // The divisor is set through a free function and not held by the fixture, so it would carry
    // over into later tests. TearDown runs even when a failed ASSERT leaves the test body early.
    void TearDown() override { platform::set_time_divisor(1); }
};

TEST_P(RecordingFaultTest, ShowsItsCodeAndEndsTheRecording) {
    const auto& row = GetParam();
    // Declared before the harness and so destroyed after it: the folder outlives everything that
    // writes into it.
    TempDir dir;
    const std::string path = dir.file("fault.avi");
    EngineOptions options;
    options.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED);
    options.faults = std::make_shared<media::FaultPlan>();
    // The plan has to be complete before the options are moved into the harness below, and before
    // recording starts, because set-up rows fail on the very first call of their step.
    options.faults->fail(row.step, row.after_calls);
    Harness h("", std::move(options));
    // Both compressions are switched on so that the compressor steps are reached: an uncompressed
    // recording never requests the video compressor list, and its rows would then have no call to
    // fail.
    h.state().video_compression.store(VIDEO_XVID);
    h.state().audio_compression.store(AUDIO_ADPCM);
    h.start_recording(path);
    // Other faults end the recording by themselves, but this step comes only when a recording
    // ends. So the test lets five frames through, then clears both flags to bring about an
    // ordinary end.
    if (row.step == Step::STOP_CONVERT) {
        ASSERT_TRUE(h.wait_delivered(5, 20'000));
        h.state().streaming.store(0);
        h.state().consuming.store(0);
    }
    ASSERT_TRUE(h.wait_recording_finished(20'000));
    ASSERT_TRUE(h.host().wait_for_close(5'000));
    h.stop();

    const auto messages = h.host().messages();
    // Exactly one message: a second one would mean that the same failure was reported twice. It is
    // an ASSERT because the lines below index messages[0].
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].caption, avi_caption(row.code));
    EXPECT_EQ(messages[0].text, row.text);
    EXPECT_EQ(messages[0].icon, link::MessageIcon::WARNING);
    EXPECT_EQ(h.host().close_requests(), 1);
    const auto report = h.engine().last_recording();
    EXPECT_EQ(report.failure_code, row.code);
    // The stream was not left waiting for the buffer: stop() above joined it.
    if (!row.file_kept) {
        // A set-up failure must not leave an empty or partial file behind, and with no file there
        // is nothing to decode.
        EXPECT_FALSE(std::filesystem::exists(path));
        return;
    }
    // In the frame loop each step is expected once per frame, so with after_calls = 5 the sixth
    // call fails and five frames are delivered. The STOP_CONVERT row has no fixed count, since
    // frames may still arrive between the wait for five and the clearing of the flags; there the
    // decoded count below is the real check.
    EXPECT_EQ(report.frames_delivered,
              row.step == Step::STOP_CONVERT ? report.frames_delivered : row.after_calls);
    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, report.frames_delivered);
}

// The disk texts are built from an error code, so the expected strings are made from the injected
// code and not written out as fixed text.
const std::string INJECTED_DISK = disk_text(media::MEDIA_E_INJECTED);
const std::string INJECTED_DISK_AUDIO = disk_audio_text(media::MEDIA_E_INJECTED);

// after_calls is 0 throughout, so the first call of each step fails and no file may remain. Code
// 14 has no row because a missing video encoder does not end the recording: it goes on
// uncompressed, as CodecFallbackTest checks.
INSTANTIATE_TEST_SUITE_P(
    SetUp, RecordingFaultTest,
    ::testing::Values(
        FaultRow{"Avi00001ThreadInit", Step::THREAD_INIT, 0, 1, std::string(TEXT_AVI00001), false},
        FaultRow{"Avi00002CaptureObject", Step::CREATE_CAPTURE, 0, 2, std::string(TEXT_AVI00002),
                 false},
        FaultRow{"Avi00004CaptureBuffer", Step::SET_CAPTURE_BUFFER, 0, 4,
                 std::string(TEXT_AVI00004), false},
        FaultRow{"Avi00005ConvertObject", Step::CREATE_CONVERT, 0, 5, std::string(TEXT_LIBRARY),
                 false},
        FaultRow{"Avi00006Source", Step::CREATE_SOURCE, 0, 6, std::string(TEXT_LIBRARY), false},
        FaultRow{"Avi00007StreamCount", Step::SET_STREAM_COUNT, 0, 7, std::string(TEXT_AVI00007),
                 false},
        FaultRow{"Avi00008VideoType", Step::CREATE_VIDEO_TYPE, 0, 8, std::string(TEXT_LIBRARY),
                 false},
        FaultRow{"Avi00009MajorType", Step::SET_VIDEO_MAJOR_TYPE, 0, 9, std::string(TEXT_AVI00009),
                 false},
        FaultRow{"Avi00010Subtype", Step::SET_VIDEO_SUBTYPE, 0, 10, std::string(TEXT_AVI00010),
                 false},
        FaultRow{"Avi00011FormatType", Step::SET_VIDEO_FORMAT_TYPE, 0, 11,
                 std::string(TEXT_AVI00011), false},
        FaultRow{"Avi00012CompressorList", Step::GET_VIDEO_COMPRESSORS, 0, 12,
                 std::string(TEXT_AVI00012), false},
        FaultRow{"Avi00013FindCompressor", Step::FIND_VIDEO_COMPRESSOR, 0, 13,
                 std::string(TEXT_AVI00013), false},
        FaultRow{"Avi00015SelectCompressor", Step::SELECT_VIDEO_COMPRESSOR, 0, 15,
                 std::string(TEXT_AVI00015), false},
        FaultRow{"Avi00016FormatData", Step::SET_VIDEO_FORMAT_DATA, 0, 16,
                 std::string(TEXT_AVI00016), false},
        FaultRow{"Avi00017FixedSize", Step::SET_VIDEO_FIXED_SIZE, 0, 17, std::string(TEXT_AVI00017),
                 false},
        FaultRow{"Avi00018SampleSize", Step::SET_VIDEO_SAMPLE_SIZE, 0, 18,
                 std::string(TEXT_AVI00018), false},
        FaultRow{"Avi00019VideoMediaType", Step::SET_VIDEO_MEDIA_TYPE, 0, 19,
                 std::string(TEXT_AVI00019), false},
        FaultRow{"Avi00020AudioTarget", Step::CREATE_AUDIO_TARGET, 0, 20,
                 std::string(TEXT_AVI00020), false},
        FaultRow{"Avi00021AudioType", Step::CREATE_AUDIO_TYPE, 0, 21, std::string(TEXT_AVI00021),
                 false},
        FaultRow{"Avi00022AudioMediaType", Step::SET_AUDIO_MEDIA_TYPE, 0, 22,
                 std::string(TEXT_AVI00022), false},
        FaultRow{"Avi00023ConvertSource", Step::SET_CONVERT_SOURCE, 0, 23,
                 std::string(TEXT_AVI00023), false},
        FaultRow{"Avi00024OutputFile", Step::SET_OUTPUT_FILE, 0, 24, std::string(TEXT_AVI00024),
                 false},
        FaultRow{"Avi00025TargetFormat", Step::SET_TARGET_FORMAT, 0, 25, std::string(TEXT_AVI00025),
                 false},
        FaultRow{"Avi00026Surface", Step::CREATE_SURFACE, 0, 26, std::string(TEXT_AVI00026), false},
        FaultRow{"Avi00027Picture", Step::CREATE_PICTURE, 0, 27, std::string(TEXT_AVI00027), false},
        FaultRow{"Avi00028Font", Step::CREATE_FONT, 0, 28, std::string(TEXT_AVI00028), false},
        FaultRow{"Avi00029StartConvert", Step::START_CONVERT, 0, 29, std::string(TEXT_AVI00029),
                 false}),
    test::CaseName{});

// In the frame loop, after five good frames.
INSTANTIATE_TEST_SUITE_P(
    FrameLoop, RecordingFaultTest,
    ::testing::Values(
        FaultRow{"Avi00030VideoSample", Step::GET_VIDEO_SAMPLE, 5, 30, INJECTED_DISK, true},
        FaultRow{"Avi00031SoundSample", Step::GET_SOUND_SAMPLE, 5, 31, INJECTED_DISK_AUDIO, true},
        FaultRow{"Avi00032CapturedSound", Step::GET_CAPTURED_SOUND, 5, 32,
                 std::string(TEXT_AVI00032), true},
        FaultRow{"Avi00033SoundData", Step::SET_SOUND_DATA, 5, 33, std::string(TEXT_AVI00033),
                 true},
        FaultRow{"Avi00034VideoTime", Step::SET_VIDEO_TIME, 5, 34, std::string(TEXT_AVI00034),
                 true},
        FaultRow{"Avi00035MediaTime", Step::SET_MEDIA_TIME, 5, 35, std::string(TEXT_AVI00035),
                 true},
        FaultRow{"Avi00036SyncPoint", Step::SET_SYNC_POINT, 5, 36, std::string(TEXT_AVI00036),
                 true},
        FaultRow{"Avi00037VideoData", Step::SET_VIDEO_DATA, 5, 37, std::string(TEXT_AVI00037),
                 true},
        FaultRow{"Avi00038Deliver", Step::DELIVER_VIDEO, 5, 38, std::string(TEXT_AVI00038), true},
        FaultRow{"Avi00042StopConvert", Step::STOP_CONVERT, 0, 42, std::string(TEXT_AVI00042),
                 true}),
    test::CaseName{});

// The video sample is asked for three times (after 200 ms and 500 ms) before the disk counts as
// full: two failures in a row are ridden out.
TEST(RecordingRetryTest, TwoFailedVideoSamplesAreRetried) {
    platform::set_time_divisor(5);
    TempDir dir;
    EngineOptions options;
    options.make_sound_input = FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED);
    options.faults = std::make_shared<media::FaultPlan>();
    // Three calls pass and the next two fail. Calls 1 to 3 serve the first three frames, calls 4
    // and 5 fail for the fourth, and call 6, its third and last try, succeeds. One more failure
    // would use up the tries and end the recording with code 30.
    options.faults->fail(Step::GET_VIDEO_SAMPLE, 3, media::MEDIA_E_INJECTED, 2);
    Harness h("", std::move(options));
    h.start_recording(dir.file("retry.avi"));
    // Eight frames is well past the fourth, so reaching it proves that the recording went on after
    // the failed calls.
    ASSERT_TRUE(h.wait_delivered(8, 20'000));
    h.stop();
    platform::set_time_divisor(1);
    // Retries that succeed stay silent: no message for the user and no failure code in the report.
    EXPECT_TRUE(h.host().messages().empty());
    EXPECT_EQ(h.engine().last_recording().failure_code, 0);
}

}  // namespace
}  // namespace qvx::test::recorder
