// Recordings of the simulated camera through the whole frame feed: the stream thread, the
// recording thread and the chain, checked with ffprobe and by decoding the files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>

#include "link/command_set.h"
#include "link/messages.h"
#include "platform/clock.h"
#include "recorder/recorder_messages.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"
#include "support/case_name.h"
#include "support/read_only_folder.h"

namespace qvx::test::recorder {
namespace {

using namespace qvx::recorder;

// Keeps the newest picture the consumer painted.
class CapturingSink : public PictureSink {
  public:
    void present(const std::uint8_t* picture) override {
        std::lock_guard lock(mutex_);
        latest_.assign(picture, picture + PICTURE_BYTES);
        ++count_;
    }
    std::vector<std::uint8_t> latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }
    int count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> latest_;
    int count_ = 0;
};

EngineOptions with_sound(SoundInputFactory factory) {
    EngineOptions options;
    options.make_sound_input = std::move(factory);
    return options;
}

// The real sound server, or a skip.
#define REQUIRE_SOUND_SERVER()                                                          \
    do {                                                                                \
        std::string why_;                                                               \
        if (!SoundServer::instance(&why_)) GTEST_SKIP() << "no sound server: " << why_; \
    } while (0)

#define REQUIRE_FFPROBE() \
    if (!have_ffprobe()) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)"

struct ChoiceRow {
    std::string name;
    std::uint8_t video;
    std::uint8_t audio;
    std::string codec;
    std::string tag;
    std::string audio_codec;
};
void PrintTo(const ChoiceRow& row, std::ostream* os) {
    *os << row.name;
}
class RecordingChoiceTest : public ::testing::TestWithParam<ChoiceRow> {};

// A real recording: camera frames, sound from the sound server's sine source.
TEST_P(RecordingChoiceTest, RecordsWithTheSoundServer) {
    REQUIRE_SOUND_SERVER();
    REQUIRE_FFPROBE();
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("lesson.avi");
    Harness h("", with_sound(make_pulse_sound_input));
    h.state().video_compression.store(row.video);
    h.state().audio_compression.store(row.audio);
    h.start_recording(path);
    ASSERT_TRUE(h.wait_delivered(30, 20'000));
    h.stop();
    const RecordingReport report = h.engine().last_recording();
    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.failure_code, 0)
        << (h.host().messages().empty() ? "" : h.host().messages().back().text);
    EXPECT_TRUE(h.host().messages().empty());
    EXPECT_EQ(h.host().close_requests(), 0);
    EXPECT_GE(report.frames_delivered, 30u);

    auto probe = ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_TRUE(probe.video && probe.audio);
    auto& v = *probe.video;
    auto& a = *probe.audio;
    EXPECT_EQ(v["codec_name"], row.codec);
    EXPECT_EQ(v["codec_tag_string"], row.tag);
    EXPECT_EQ(v["width"], "512");
    EXPECT_EQ(v["height"], "384");
    EXPECT_EQ(v["r_frame_rate"], "20/1");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(report.frames_delivered));
    EXPECT_EQ(a["codec_name"], row.audio_codec);
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");
    if (row.audio == AUDIO_NONE) {
        EXPECT_EQ(a["sample_fmt"], "s16");
        EXPECT_EQ(a["bits_per_sample"], "16");
    }

    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, report.frames_delivered);
    // One 0.05 s buffer per frame, after 150 ms of nothing: the sound of a frame is stamped
    // three frames after its picture.
    const std::size_t offset = 6'615;
    ASSERT_GE(decoded.sound.size() / 2, offset + report.frames_delivered * 2'205);
    if (row.audio == AUDIO_NONE) {
        EXPECT_EQ(decoded.sound.size() / 2, offset + report.frames_delivered * 2'205);
        for (std::size_t i = 0; i < 2 * offset; ++i) ASSERT_EQ(decoded.sound[i], 0) << i;
        int loudest = 0;
        for (std::size_t i = 2 * offset; i < decoded.sound.size(); ++i) {
            loudest = std::max(loudest, std::abs(int{decoded.sound[i]}));
        }
        EXPECT_GT(loudest, 1'000) << "the sine source's sound is not in the file";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingChoiceTest,
    ::testing::Values(
        ChoiceRow{"NonePcm", VIDEO_NONE, AUDIO_NONE, "rawvideo", "[0][0][0][0]", "pcm_s16le"},
        ChoiceRow{"NoneAdpcm", VIDEO_NONE, AUDIO_ADPCM, "rawvideo", "[0][0][0][0]", "adpcm_ms"},
        ChoiceRow{"XvidPcm", VIDEO_XVID, AUDIO_NONE, "mpeg4", "XVID", "pcm_s16le"},
        ChoiceRow{"XvidAdpcm", VIDEO_XVID, AUDIO_ADPCM, "mpeg4", "XVID", "adpcm_ms"},
        ChoiceRow{"Div3Pcm", VIDEO_MPEG4_LOW, AUDIO_NONE, "msmpeg4v3", "DIV3", "pcm_s16le"},
        ChoiceRow{"Div3Adpcm", VIDEO_MPEG4_LOW, AUDIO_ADPCM, "msmpeg4v3", "DIV3", "adpcm_ms"}),
    test::CaseName{});

// --- Sound in bursts ------------------------------------------------------------------------

// The tests' sine source has a fixed latency of two seconds: the server hands its sound over in
// two-second bursts, whatever fragment size the recorder asks for. A recording must ride them
// out; beside another program that records the same source, the first burst comes up to two
// seconds after the recorder connects.
struct BurstRow {
    std::string name;
    bool second_reader;
};
void PrintTo(const BurstRow& row, std::ostream* os) {
    *os << row.name;
}
class BurstySoundTest : public ::testing::TestWithParam<BurstRow> {};

TEST_P(BurstySoundTest, RecordsThroughTheBursts) {
    std::string why;
    SoundServer* server = SoundServer::instance(&why);
    if (!server) GTEST_SKIP() << "no sound server: " << why;
    std::optional<SecondSoundReader> reader;
    if (GetParam().second_reader) {
        reader.emplace(*server);
        if (!reader->ready()) GTEST_SKIP() << reader->why();
    }
    TempDir dir;
    const std::string path = dir.file("bursts.avi");
    Harness h("", with_sound(make_pulse_sound_input));
    h.state().video_compression.store(VIDEO_XVID);
    h.state().audio_compression.store(AUDIO_NONE);
    h.start_recording(path);
    // Six and a half seconds of pictures: past three of the source's bursts.
    constexpr std::uint64_t PICTURES = 130;
    ASSERT_TRUE(h.wait_delivered(PICTURES, 60'000));
    h.stop();
    const RecordingReport report = h.engine().last_recording();
    ASSERT_TRUE(report.finished);
    ASSERT_EQ(report.failure_code, 0)
        << (h.host().messages().empty() ? "" : h.host().messages().back().caption);
    EXPECT_TRUE(h.host().messages().empty());
    EXPECT_GE(report.frames_delivered, PICTURES);
    // The test stands on the bursts: a source that delivers steadily proves nothing here.
    EXPECT_GE(report.sound_source_latency_ms, 1'000u) << "the sine source is not bursty here";

    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, report.frames_delivered);
    // The sound keeps up with the pictures (never ahead of them), but for what the last burst
    // still held back.
    const std::uint64_t sound_frames = decoded.sound.size() / 2;
    const std::uint64_t picture_frames = 6'615 + report.frames_delivered * 2'205;
    const std::uint64_t held_back = report.sound_source_latency_ms * 44'100 / 1'000 + 2'205;
    EXPECT_LE(sound_frames, picture_frames);
    EXPECT_GE(sound_frames + held_back, picture_frames);
}

INSTANTIATE_TEST_SUITE_P(Table, BurstySoundTest,
                         ::testing::Values(BurstRow{"Alone", false},
                                           BurstRow{"BesideAnotherReader", true}),
                         test::CaseName{});

// A sound source that stops for good still ends the recording with AVI00032, once no sound has
// come for the time-out (a second, and the source's latency on top, none here).
TEST(SoundStopTest, ASourceThatStopsEndsTheRecordingWithAvi00032) {
    TempDir dir;
    const std::string path = dir.file("stopped.avi");
    // A sound card at its real pace that goes quiet after a second (20 buffers).
    Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::REAL_TIME, 20)));
    h.state().video_compression.store(VIDEO_XVID);
    h.state().audio_compression.store(AUDIO_NONE);
    h.start_recording(path);
    ASSERT_TRUE(h.wait_recording_finished(30'000));
    ASSERT_TRUE(h.host().wait_for_close(5'000));
    h.stop();
    EXPECT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00032)"});
    const RecordingReport report = h.engine().last_recording();
    EXPECT_EQ(report.failure_code, 32);
    // A second of pictures with sound, then the time-out's second without: about 40.
    EXPECT_GE(report.frames_delivered, 20u);
    EXPECT_LE(report.frames_delivered, 80u);
    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, report.frames_delivered);
    EXPECT_EQ(decoded.sound.size() / 2, 6'615u + 20u * 2'205u);
}

// --- Picture time and wall time ------------------------------------------------------------

// The file's pictures follow the wall clock whatever the camera delivers, and the sound (a
// sound card at its real pace) stays in step with them.
struct PaceRow {
    std::string name;
    std::string sim;
    bool slower_than_the_file;
};
void PrintTo(const PaceRow& row, std::ostream* os) {
    *os << row.name;
}
class PicturePaceTest : public ::testing::TestWithParam<PaceRow> {};

TEST_P(PicturePaceTest, PictureTimeIsWallTimeAndTheSoundStaysInStep) {
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("pace.avi");
    Harness h(row.sim, with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::REAL_TIME)));
    h.state().video_compression.store(VIDEO_XVID);
    h.state().audio_compression.store(AUDIO_NONE);
    h.start_recording(path);
    ASSERT_TRUE(h.wait_delivered(80, 60'000));  // four seconds of pictures
    h.stop();
    const RecordingReport report = h.engine().last_recording();
    ASSERT_EQ(report.failure_code, 0);
    if (row.slower_than_the_file) {
        EXPECT_GT(report.pictures_repeated, 0u);
    }

    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, report.frames_delivered);
    const double picture_seconds = static_cast<double>(decoded.frame_count) / FRAME_RATE;
    const double sound_seconds = static_cast<double>(decoded.sound.size() / 2) / 44'100.0 - 0.15;
    // The recording ran for wall_seconds; its pictures last as long, but for the wait for the
    // first sound and the last frame's interval.
    EXPECT_NEAR(picture_seconds, report.wall_seconds, 0.4)
        << report.frames_dropped << " frames dropped, " << report.pictures_repeated
        << " pictures repeated";
    EXPECT_NEAR(sound_seconds, picture_seconds, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Table, PicturePaceTest,
                         ::testing::Values(
                             // 393,216 bytes a frame: 3.9 MB/s is 10 frames a second, 5.5 MB/s 14.
                             PaceRow{"TenFramesASecond", "throughput=3932160", true},
                             PaceRow{"FourteenFramesASecond", "throughput=5505024", true},
                             PaceRow{"CameraAtItsOwnSpeed", "", false}),
                         test::CaseName{});

// --- Pictures: flip, overlay, preview ------------------------------------------------------

struct PictureRow {
    std::string name;
    bool flip;
    bool stamp;
    bool caption_on;
    std::string caption;
    bool text_expected;
};
void PrintTo(const PictureRow& row, std::ostream* os) {
    *os << row.name;
}
class RecordedPictureTest : public ::testing::TestWithParam<PictureRow> {
  protected:
    void SetUp() override { REQUIRE_FFPROBE(); }
};

// The decoded picture (top row first) against the camera's own, turned where asked.
std::vector<std::uint8_t> expected_picture(bool flip) {
    auto picture = reference_picture_bottom_up();
    if (flip) {
        std::vector<std::uint8_t> turn(PICTURE_BYTES);
        flip_180(picture.data(), turn.data());
    }
    return top_down(picture);
}

// Pixels of the top-left 300 x 16 that differ from the expected picture.
int overlay_pixels(const std::vector<std::uint8_t>& decoded,
                   const std::vector<std::uint8_t>& expected) {
    int differing = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 300; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            if (std::memcmp(decoded.data() + at, expected.data() + at, 3) != 0) ++differing;
        }
    }
    return differing;
}

TEST_P(RecordedPictureTest, HoldsTheTurnAndTheOverlayAndThePreviewHasNoText) {
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("picture.avi");
    CapturingSink sink;
    EngineOptions options = with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED));
    options.sink = &sink;
    Harness h("", std::move(options));
    h.state().video_compression.store(VIDEO_NONE);
    h.state().audio_compression.store(AUDIO_NONE);
    h.state().flip_on.store(row.flip ? 1 : 0);
    h.state().stamp_time_on.store(row.stamp ? 1 : 0);
    h.state().caption_on.store(row.caption_on ? 1 : 0);
    h.state().set_caption(row.caption);
    h.start_recording(path);
    ASSERT_TRUE(h.wait_delivered(5, 20'000));
    h.stop();
    ASSERT_EQ(h.engine().last_recording().failure_code, 0);

    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_FALSE(decoded.frames.empty());
    const auto expected = expected_picture(row.flip);
    const auto& frame = decoded.frames[0];
    if (row.text_expected) {
        EXPECT_GT(overlay_pixels(frame, expected), 200);
        // The rest of the picture is the camera's.
        EXPECT_TRUE(std::equal(frame.begin() + 16 * PICTURE_ROW_BYTES, frame.end(),
                               expected.begin() + 16 * PICTURE_ROW_BYTES));
    } else {
        EXPECT_TRUE(frame == expected);
    }
    // The preview shows the same turn, and never the text.
    ASSERT_GT(sink.count(), 0);
    EXPECT_TRUE(top_down(sink.latest()) == expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordedPictureTest,
    ::testing::Values(PictureRow{"Plain", false, false, false, "", false},
                      PictureRow{"FlipPutsTopLeftAtBottomRight", true, false, false, "", false},
                      PictureRow{"StampAndCaption", false, true, true, "Lecture 3", true},
                      PictureRow{"StampOnly", false, true, false, "Lecture 3", true},
                      PictureRow{"CaptionOnly", false, false, true, "Lecture 3", true},
                      PictureRow{"BothOffDrawNothing", false, false, false, "Lecture 3", false},
                      PictureRow{"EmptyCaptionDrawsNothing", false, false, true, "", false},
                      PictureRow{"FlipWithText", true, true, true, "강의 3", true}),
    test::CaseName{});

// A compressed recording takes the camera's frame straight to the encoder's I420 and draws the
// text in it; decoded, it stays within the codec's loss of a recording made the former way (the
// RGB picture with the text, through swscale, into the same encoder): each within 1 dB of the
// other's distance from the RGB picture, and 36 dB or closer to each other (the text's
// antialiased edges differ most). The preview still gets the RGB picture without the text.
struct CompressedRow {
    std::string name;
    std::uint8_t video;
    bool flip;
    std::string caption;
};
void PrintTo(const CompressedRow& row, std::ostream* os) {
    *os << row.name;
}
class CompressedPictureTest : public ::testing::TestWithParam<CompressedRow> {
  protected:
    void SetUp() override { REQUIRE_FFPROBE(); }
};

TEST_P(CompressedPictureTest, DecodesWithinTheCodecsLossOfTheFormerWay) {
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("compressed.avi");
    std::tm when{};
    when.tm_year = 110;
    when.tm_mon = 8;
    when.tm_mday = 7;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    CapturingSink sink;
    EngineOptions options = with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED));
    options.sink = &sink;
    options.local_time = [when] { return when; };
    Harness h("", std::move(options));
    h.state().video_compression.store(row.video);
    h.state().audio_compression.store(AUDIO_NONE);
    h.state().flip_on.store(row.flip ? 1 : 0);
    h.state().stamp_time_on.store(1);
    h.state().caption_on.store(1);
    h.state().set_caption(row.caption);
    h.start_recording(path);
    ASSERT_TRUE(h.wait_delivered(5, 20'000));
    h.stop();
    ASSERT_EQ(h.engine().last_recording().failure_code, 0);

    // The former way: the RGB picture, turned, the text drawn over it in RGB, then swscale.
    auto made = OverlaySurface::make(nullptr, VideoPicture::BGR_BOTTOM_UP);
    ASSERT_TRUE(made.surface);
    auto bottom_up = reference_picture_bottom_up();
    if (row.flip) {
        std::vector<std::uint8_t> turn(PICTURE_BYTES);
        flip_180(bottom_up.data(), turn.data());
    }
    std::memcpy(made.surface->pixels(), bottom_up.data(), PICTURE_BYTES);
    made.surface->draw(overlay_text(when, true, true, row.caption));
    const std::vector<std::uint8_t> with_text(made.surface->pixels(),
                                              made.surface->pixels() + PICTURE_BYTES);
    const std::string former_path = dir.file("former.avi");
    ASSERT_EQ(write_pictures(former_path, row.video, 5, former_yuv420(with_text)), 5u);

    const Decoded decoded = decode_file(path, 3);
    const Decoded former = decode_file(former_path, 3);
    ASSERT_TRUE(decoded.ok && former.ok) << decoded.error << former.error;
    ASSERT_GE(decoded.frames.size(), 3u);
    ASSERT_GE(former.frames.size(), 3u);
    const auto truth = top_down(with_text);
    for (std::size_t f = 0; f < 3; ++f) {
        const double direct_loss = psnr(decoded.frames[f], truth);
        const double former_loss = psnr(former.frames[f], truth);
        EXPECT_GE(direct_loss, former_loss - 1.0) << "frame " << f;
        EXPECT_GE(psnr(decoded.frames[f], former.frames[f]), 36.0)
            << "frame " << f << " (" << direct_loss << " and " << former_loss
            << " dB from the RGB picture)";
    }
    // The text is there: the cell is dark with bright strokes, the picture's own top-left not.
    int dark = 0;
    int bright = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 120; ++x) {
            const std::uint8_t* p =
                decoded.frames[0].data() + (static_cast<std::size_t>(y) * FRAME_WIDTH + x) * 3;
            const int grey = (p[0] + p[1] + p[2]) / 3;
            dark += grey < 40 ? 1 : 0;
            bright += grey > 200 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 600);
    EXPECT_GT(bright, 100);
    // The preview shows the turned camera picture, never the text.
    ASSERT_GT(sink.count(), 0);
    EXPECT_TRUE(top_down(sink.latest()) == expected_picture(row.flip));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CompressedPictureTest,
    ::testing::Values(CompressedRow{"Xvid", VIDEO_XVID, false, "Lecture 3"},
                      CompressedRow{"XvidTurned", VIDEO_XVID, true, "Lecture 3"},
                      CompressedRow{"Div3", VIDEO_MPEG4_LOW, false, "Lecture 3"},
                      CompressedRow{"Div3TurnedKorean", VIDEO_MPEG4_LOW, true, "강의 3"}),
    test::CaseName{});

TEST(FlipReferenceTest, TheCameraTopLeftPixelLandsBottomRightWhenFlipped) {
    // The camera's top-left pixel is, in its bottom-up frame, the first pixel of the last row.
    const auto camera = top_down(reference_picture_bottom_up());
    const auto flipped = expected_picture(true);
    const std::size_t last = (static_cast<std::size_t>(FRAME_HEIGHT) * FRAME_WIDTH - 1) * 3;
    EXPECT_EQ(std::memcmp(flipped.data() + last, camera.data(), 3), 0);
}

// --- Codec fall-backs ----------------------------------------------------------------------

TEST(CodecFallbackTest, MissingVideoEncoderRecordsUncompressedAndTheNextRecordingTriesAgain) {
    REQUIRE_FFPROBE();
    TempDir dir;
    EngineOptions options = with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED));
    options.catalog.hidden = {"libxvid", "mpeg4"};
    Harness h("", std::move(options));
    h.state().video_compression.store(VIDEO_XVID);
    h.state().audio_compression.store(AUDIO_ADPCM);
    for (int recording = 1; recording <= 2; ++recording) {
        const std::string path = dir.file("fallback" + std::to_string(recording) + ".avi");
        h.start_recording(path);
        ASSERT_TRUE(h.wait_delivered(5, 20'000));
        h.stop();
        const auto messages = h.host().messages();
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(recording));
        EXPECT_EQ(messages.back().caption, "Error (AVI00014)");
        EXPECT_EQ(messages.back().text, TEXT_AVI00014);
        EXPECT_EQ(messages.back().icon, link::MessageIcon::WARNING);
        EXPECT_EQ(h.host().uncompressed_calls(), recording);
        EXPECT_EQ(h.host().close_requests(), 0);  // the recording went on
        EXPECT_EQ(h.state().video_compression.load(), VIDEO_XVID);
        auto probe = ffprobe(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        EXPECT_EQ((*probe.video)["codec_name"], "rawvideo");
        EXPECT_EQ((*probe.audio)["codec_name"], "adpcm_ms");
    }
}

TEST(CodecFallbackTest, MissingAdpcmRecordsPcm) {
    REQUIRE_FFPROBE();
    TempDir dir;
    EngineOptions options = with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED));
    options.catalog.hidden = {"adpcm_ms"};
    Harness h("", std::move(options));
    h.state().video_compression.store(VIDEO_NONE);
    h.state().audio_compression.store(AUDIO_ADPCM);
    h.start_recording(dir.file("pcm.avi"));
    ASSERT_TRUE(h.wait_delivered(5, 20'000));
    h.stop();
    ASSERT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00021)"});
    EXPECT_EQ(h.host().messages()[0].text, TEXT_AVI00021_NO_ADPCM);
    EXPECT_EQ(h.host().close_requests(), 0);
    auto probe = ffprobe(dir.file("pcm.avi"));
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_EQ((*probe.audio)["codec_name"], "pcm_s16le");
}

struct ListAskRow {
    std::string name;
    std::uint8_t video;
    std::uint8_t audio;
    std::uint32_t video_lists;
    std::uint32_t audio_lists;
};
void PrintTo(const ListAskRow& row, std::ostream* os) {
    *os << row.name;
}
class CompressorListAskTest : public ::testing::TestWithParam<ListAskRow> {};

TEST_P(CompressorListAskTest, AsksOnlyForTheListsItNeeds) {
    const auto& row = GetParam();
    TempDir dir;
    Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
    h.state().video_compression.store(row.video);
    h.state().audio_compression.store(row.audio);
    h.start_recording(dir.file("lists.avi"));
    ASSERT_TRUE(h.wait_delivered(3, 20'000));
    h.stop();
    const auto report = h.engine().last_recording();
    EXPECT_EQ(report.convert.video_lists_requested, row.video_lists);
    EXPECT_EQ(report.convert.audio_lists_requested, row.audio_lists);
    EXPECT_EQ(report.convert.audio_encoder, row.audio == AUDIO_NONE ? "pcm_s16le" : "adpcm_ms");
}

INSTANTIATE_TEST_SUITE_P(Table, CompressorListAskTest,
                         ::testing::Values(ListAskRow{"PcmNeverAsksForTheSoundList", VIDEO_XVID,
                                                      AUDIO_NONE, 1, 0},
                                           ListAskRow{"AdpcmAsks", VIDEO_XVID, AUDIO_ADPCM, 1, 1},
                                           ListAskRow{"UncompressedNeverAsksForTheVideoList",
                                                      VIDEO_NONE, AUDIO_ADPCM, 0, 1}),
                         test::CaseName{});

// --- Failures ------------------------------------------------------------------------------

class RecordingFailureTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::set_time_divisor(5); }
    void TearDown() override { platform::set_time_divisor(1); }
};

TEST_F(RecordingFailureTest, UnwritableFolderGivesAvi00024AndNoFile) {
    TempDir dir;
    Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
    const std::string path = dir.file("no/such/folder/lesson.avi");
    h.start_recording(path);
    ASSERT_TRUE(h.wait_recording_finished(10'000));
    ASSERT_TRUE(h.host().wait_for_close(5'000));
    h.stop();
    ASSERT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00024)"});
    EXPECT_EQ(h.host().messages()[0].text, TEXT_AVI00024);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no")));
}

TEST_F(RecordingFailureTest, ReadOnlyFolderGivesAvi00024AndNoFile) {
    TempDir dir;
    test::ReadOnlyFolder locked(dir.file("locked"));
    if (!locked.ready()) GTEST_SKIP() << locked.why();
    const std::string& folder = locked.path();
    Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
    h.start_recording(folder + "/lesson.avi");
    ASSERT_TRUE(h.wait_recording_finished(10'000));
    h.stop();
    EXPECT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00024)"});
    EXPECT_FALSE(std::filesystem::exists(folder + "/lesson.avi"));
}

TEST_F(RecordingFailureTest, NoSoundSourceGivesAvi00032) {
    // libpulse is pointed at a server that does not exist: no sound ever arrives.
    const char* old = std::getenv("PULSE_SERVER");
    const std::string saved = old ? old : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/qvx-no-sound", 1);
    TempDir dir;
    {
        Harness h("", with_sound(make_pulse_sound_input));
        h.start_recording(dir.file("silent.avi"));
        ASSERT_TRUE(h.wait_recording_finished(20'000));
        ASSERT_TRUE(h.host().wait_for_close(5'000));
        h.stop();
        EXPECT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00032)"});
        EXPECT_EQ(h.host().messages()[0].text, TEXT_AVI00032);
        EXPECT_EQ(h.engine().last_recording().frames_delivered, 0u);
    }
    if (old) {
        setenv("PULSE_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("PULSE_SERVER");
    }
    // The file was finished: empty, but a valid AVI.
    const Decoded decoded = decode_file(dir.file("silent.avi"), 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, 0u);
}

TEST_F(RecordingFailureTest, FileSizeLimitGivesAvi00030AndAPlayableFile) {
    TempDir dir;
    const std::string path = dir.file("limited.avi");
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    limit.rlim_cur = 8 * 1024 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::uint64_t delivered = 0;
    {
        Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
        h.state().video_compression.store(VIDEO_NONE);
        h.state().audio_compression.store(AUDIO_NONE);
        h.start_recording(path);
        const bool ended = h.wait_recording_finished(30'000);
        setrlimit(RLIMIT_FSIZE, &old);
        ASSERT_TRUE(ended);
        ASSERT_TRUE(h.host().wait_for_close(5'000));
        h.stop();
        ASSERT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00030)"});
        EXPECT_EQ(h.host().messages()[0].text, disk_text(-EFBIG));
        delivered = h.engine().last_recording().frames_delivered;
    }
    signal(SIGXFSZ, old_handler);
    EXPECT_GE(delivered, 5u);
    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_GE(decoded.frame_count + 1, delivered);
    EXPECT_GE(decoded.frame_count, 5u);
    EXPECT_GT(decoded.sound.size(), 0u);
}

TEST_F(RecordingFailureTest, FullDiskGivesAvi00030AndAPlayableFile) {
    TempDir dir;
    const std::string folder = dir.file("small");
    std::filesystem::create_directory(folder);
    if (geteuid() != 0)
        GTEST_SKIP() << "a small tmpfs needs root; the file-size limit test covers the rest";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=6m") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    }
    const std::string path = folder + "/full.avi";
    std::uint64_t delivered = 0;
    {
        Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
        h.state().video_compression.store(VIDEO_NONE);
        h.state().audio_compression.store(AUDIO_ADPCM);
        h.start_recording(path);
        ASSERT_TRUE(h.wait_recording_finished(30'000));
        h.stop();
        ASSERT_EQ(h.host().captions(), std::vector<std::string>{"Error (AVI00030)"});
        EXPECT_EQ(h.host().messages()[0].text, disk_text(-ENOSPC));
        delivered = h.engine().last_recording().frames_delivered;
    }
    const Decoded decoded = decode_file(path, 1);
    umount(folder.c_str());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_GE(delivered, 5u);
    EXPECT_GE(decoded.frame_count + 1, delivered);
    EXPECT_GE(decoded.frame_count, 5u);
}

TEST_F(RecordingFailureTest, UnpluggedCameraEndsTheProgramAndKeepsTheRecording) {
    TempDir dir;
    const std::string path = dir.file("unplugged.avi");
    // A camera at the file's 20 frames a second, so that each of its frames has a picture of
    // its own: a faster one would see some dropped to keep picture time with wall time.
    Harness h("unplug_after_frames=12,throughput=7864320",
              with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
    h.state().video_compression.store(VIDEO_XVID);
    h.start_recording(path);
    ASSERT_TRUE(h.host().wait_for_close(20'000));
    ASSERT_TRUE(h.wait_recording_finished(20'000));
    h.stop();
    EXPECT_EQ(h.host().captions(), std::vector<std::string>{std::string(link::CAPTION_ABK00005)});
    EXPECT_EQ(h.host().messages()[0].text, link::LINK_LOST_TEXT);
    EXPECT_EQ(h.state().closing.load(), 1u);
    EXPECT_EQ(h.engine().last_recording().failure_code, 0);
    const Decoded decoded = decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, h.engine().last_recording().frames_delivered);
    EXPECT_GE(decoded.frame_count, 10u);
}

TEST_F(RecordingFailureTest, StalledReadFailsAfterTheWatchdog) {
    Harness h("stall_after_frames=5",
              with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::AS_NEEDED)));
    h.start_preview();
    ASSERT_TRUE(h.host().wait_for_close(20'000));
    h.stop();
    EXPECT_EQ(h.host().captions(), std::vector<std::string>{std::string(link::CAPTION_ABK00005)});
    EXPECT_EQ(h.state().closing.load(), 1u);
    EXPECT_EQ(h.engine().frames_read(), 5u);
}

// --- Camera keys during a recording --------------------------------------------------------

TEST(RecordingKeysTest, KeyPressedWhileRecordingGoesOutWithTheNextRead) {
    TempDir dir;
    Harness h("", with_sound(FakeSoundInput::factory(FakeSoundInput::Pace::REAL_TIME)));
    h.start_recording(dir.file("keys.avi"));
    ASSERT_TRUE(h.wait_delivered(5, 20'000));
    const link::CommandWord tele = link::make_command(link::FN_ZOOM, link::ARG_ZOOM_TELE);
    const std::uint64_t read_before = h.engine().frames_read();
    h.link().queue_command(tele);
    auto sent = [&] {
        const auto words = h.kit().command_words();
        return std::find(words.begin(), words.end(), tele) != words.end();
    };
    ASSERT_TRUE(wait_until(sent, 5'000));
    // Sent while the next frame was being read: at most that read has finished since.
    EXPECT_LE(h.engine().frames_read(), read_before + 2);
    const std::uint64_t delivered = h.engine().frames_delivered();
    ASSERT_TRUE(h.wait_delivered(delivered + 5, 20'000));
    h.stop();
    EXPECT_EQ(h.engine().last_recording().failure_code, 0);
    EXPECT_TRUE(h.host().messages().empty());
    // The recorder polls nothing while streaming: the only words are the frame size and the key.
    for (const auto word : h.kit().command_words()) {
        EXPECT_TRUE(word == tele || word == 0x00310001u) << std::hex << word;
    }
}

}  // namespace
}  // namespace qvx::test::recorder
