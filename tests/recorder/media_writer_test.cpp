/*
 * Checks the AVI writing chain from its parts up to finished files: media types, compressor lists,
 * the output path, then whole recordings. complete_video() and complete_sound() supply the stream
 * types that the chain tests share. record_direct() joins a SampleSource to a MediaWriter, sends
 * pictures and a tone through them and returns the results, which the tests compare with what
 * ffprobe, the decoder or the AVI header reports. Compressors are selected and types set before
 * the source is connected; path and target format follow, then start(), the deliveries and stop().
 * Results are MEDIA_OK, MEDIA_E_INVALID or a negated errno value.
 */
#include "recorder/media_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "recorder/frame_feed.h"
#include "recorder/recorder_types.h"
#include "recorder_test_support.h"
#include "support/case_name.h"
#include "support/read_only_folder.h"

namespace qvx::recorder::media {
namespace {

using test::recorder::Decoded;
using test::recorder::TempDir;

// --- Media types ---------------------------------------------------------------------------

MediaType complete_video() {
    // The flag tells a video type from a sound type; complete_sound() passes false. The checks are
    // EXPECT because ASSERT needs a function that returns void, so a refused setter is reported
    // and the type is returned all the same.
    MediaType t(nullptr, true);
    EXPECT_EQ(t.set_major_type(MEDIATYPE_VIDEO), MEDIA_OK);
    EXPECT_EQ(t.set_subtype(MEDIASUBTYPE_RGB24), MEDIA_OK);
    EXPECT_EQ(t.set_format_type(FORMAT_VIDEOINFO), MEDIA_OK);
    const auto block = video_info_header(FRAME_RATE);
    EXPECT_EQ(t.set_format_data(block), MEDIA_OK);
    EXPECT_EQ(t.set_fixed_size_samples(false), MEDIA_OK);
    EXPECT_EQ(t.set_sample_size(static_cast<std::uint32_t>(PICTURE_BYTES)), MEDIA_OK);
    return t;
}

MediaType complete_sound() {
    MediaType t(nullptr, false);
    EXPECT_EQ(t.set_major_type(MEDIATYPE_AUDIO), MEDIA_OK);
    EXPECT_EQ(t.set_subtype(MEDIASUBTYPE_PCM), MEDIA_OK);
    EXPECT_EQ(t.set_format_type(FORMAT_WAVEFORMATEX), MEDIA_OK);
    const auto block = wave_format_pcm();
    EXPECT_EQ(t.set_format_data(block), MEDIA_OK);
    EXPECT_EQ(t.set_fixed_size_samples(true), MEDIA_OK);
    // The size given here is that of a whole second of sound, not SOUND_BUFFER_BYTES, the size of
    // the buffers that record_direct() delivers.
    EXPECT_EQ(t.set_sample_size(static_cast<std::uint32_t>(SOUND_BYTES_PER_SECOND)), MEDIA_OK);
    return t;
}

TEST(FormatBlockTest, VideoInfoHeaderHoldsThePublishedValues) {
    const auto b = video_info_header(20);
    // Reads a little-endian 32-bit field. Each byte is widened to unsigned before its shift:
    // promoted to int instead, a top byte of 0x80 or more would reach the sign bit at << 24.
    auto le32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 |
               std::uint32_t{b[at + 2]} << 16 | std::uint32_t{b[at + 3]} << 24;
    };
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(b[i], 0) << i;
    // Bits per second: one picture is 512 x 384 x 3 = 589,824 bytes, which is 4,718,592 bits,
    // taken 20 times a second.
    EXPECT_EQ(le32(32), 20u * 4'718'592u);
    // The time per frame is a 64-bit count of 100 ns units, checked here and on the next line as
    // two halves. At 20 frames a second it is 10,000,000 / 20 = 500,000, so the upper half is
    // zero.
    EXPECT_EQ(le32(40), 500'000u);
    EXPECT_EQ(le32(44), 0u);
    EXPECT_EQ(le32(48), 40u);
    EXPECT_EQ(le32(52), 512u);
    EXPECT_EQ(le32(56), 384u);  // positive: bottom-up
    EXPECT_EQ(b[60] | b[61] << 8, 1);
    EXPECT_EQ(b[62] | b[63] << 8, 24);
    EXPECT_EQ(le32(64), 0u);
    // The picture size again, in hexadecimal: 0x90000 is 589,824 bytes.
    EXPECT_EQ(le32(68), 0x90000u);
    const auto w = wave_format_pcm();
    EXPECT_EQ(w[0] | w[1] << 8, 1);
    EXPECT_EQ(w[2] | w[3] << 8, 2);
    // Three bytes are enough for both rates: 176,400 is 0x2B110. It is the sample rate times the 4
    // bytes of a stereo 16-bit sample frame, the block size checked at offset 12.
    EXPECT_EQ(w[4] | w[5] << 8 | w[6] << 16, 44'100);
    EXPECT_EQ(w[8] | w[9] << 8 | w[10] << 16, 176'400);
    EXPECT_EQ(w[12] | w[13] << 8, 4);
    EXPECT_EQ(w[14] | w[15] << 8, 16);
    EXPECT_EQ(w[16] | w[17] << 8, 0);
}

TEST(MediaTypeTest, CompleteTypesAreTakenByTheirStreamsOnly) {
    SampleSource source;
    // The refused count comes first, which also shows that it does not spoil the source for the
    // valid count after it.
    EXPECT_EQ(source.set_stream_count(3), MEDIA_E_INVALID);
    ASSERT_EQ(source.set_stream_count(2), MEDIA_OK);
    EXPECT_EQ(source.set_media_type(STREAM_VIDEO, complete_sound()), MEDIA_E_INVALID);
    EXPECT_EQ(source.set_media_type(STREAM_SOUND, complete_video()), MEDIA_E_INVALID);
    // With two streams the valid indices are 0 and 1, so 2 is the first one outside. The type
    // itself is complete, which leaves the index as the only reason to refuse.
    EXPECT_EQ(source.set_media_type(2, complete_video()), MEDIA_E_INVALID);
    EXPECT_EQ(source.set_media_type(STREAM_VIDEO, complete_video()), MEDIA_OK);
    EXPECT_EQ(source.set_media_type(STREAM_SOUND, complete_sound()), MEDIA_OK);
    // Only the major type is set, so complete() is false. The source must refuse the type even
    // though this stream already took a complete one.
    MediaType incomplete(nullptr, true);
    EXPECT_EQ(incomplete.set_major_type(MEDIATYPE_VIDEO), MEDIA_OK);
    EXPECT_FALSE(incomplete.complete());
    EXPECT_EQ(source.set_media_type(STREAM_VIDEO, incomplete), MEDIA_E_INVALID);
}

// Each row spoils one part of a video type: the chain refuses what it cannot record.
struct RefusalRow {
    std::string name;
    // Returns the result of the one call that has to be refused. Setters that merely prepare the
    // type have their results dropped inside the row, so a row names exactly the call it is about.
    std::function<Result(MediaType&)> spoil;
};
void PrintTo(const RefusalRow& row, std::ostream* os) {
    *os << row.name;
}
class MediaTypeRefusalTest : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(MediaTypeRefusalTest, Refuses) {
    MediaType t(nullptr, true);
    // Each row starts from a valid video major type, so that the sound rows are refused for
    // clashing with it and not because the type is still blank.
    ASSERT_EQ(t.set_major_type(MEDIATYPE_VIDEO), MEDIA_OK);
    EXPECT_EQ(GetParam().spoil(t), MEDIA_E_INVALID);
}

// Gives a valid header with one 32-bit field replaced, so that this field alone can cause the
// refusal. The value is stored little-endian: block_with(52, 640) writes 0x80, 0x02, 0, 0 at
// offsets 52 to 55. The caller must keep at + 3 inside the block.
std::array<std::uint8_t, VIDEO_INFO_BYTES> block_with(std::size_t at, std::uint32_t value) {
    auto b = video_info_header(FRAME_RATE);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return b;
}

// Subtype and format type are set ahead of the block, as in complete_video(), so that a refusal
// comes from the block's contents and not from missing identifiers. Only the block's result is
// returned.
Result with_format_types(MediaType& t, const std::array<std::uint8_t, VIDEO_INFO_BYTES>& block) {
    (void)t.set_subtype(MEDIASUBTYPE_RGB24);
    (void)t.set_format_type(FORMAT_VIDEOINFO);
    return t.set_format_data(block);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaTypeRefusalTest,
    ::testing::Values(
        RefusalRow{"UnknownMajorType",
                   [](MediaType& type) {
                       return type.set_major_type("{00000000-0000-0000-0000-000000000000}");
                   }},
        RefusalRow{"SoundSubtypeOnVideo",
                   [](MediaType& type) { return type.set_subtype(MEDIASUBTYPE_PCM); }},
        RefusalRow{"SoundFormatTypeOnVideo",
                   [](MediaType& type) { return type.set_format_type(FORMAT_WAVEFORMATEX); }},
        RefusalRow{"ShortFormatBlock",
                   [](MediaType& type) {
                       (void)type.set_subtype(MEDIASUBTYPE_RGB24);
                       (void)type.set_format_type(FORMAT_VIDEOINFO);
                       // Too short for the header, whose fields the test above reads up to offset
                       // 71.
                       const std::array<std::uint8_t, 40> shorter{};
                       return type.set_format_data(shorter);
                   }},
        RefusalRow{"OtherWidth",
                   [](MediaType& type) { return with_format_types(type, block_with(52, 640)); }},
        RefusalRow{"TopDownHeight",
                   [](MediaType& type) {
                       // A negative height means that rows are stored from the top down. The cast
                       // keeps its two's complement bits, 0xFFFFFE80, which block_with() then
                       // splits into bytes.
                       return with_format_types(type,
                                                block_with(56, static_cast<std::uint32_t>(-384)));
                   }},
        RefusalRow{
            "Compressed",
            [](MediaType& type) { return with_format_types(type, block_with(64, 0x44495633)); }},
        RefusalRow{"NoTimePerFrame",
                   [](MediaType& type) { return with_format_types(type, block_with(40, 0)); }},
        RefusalRow{"OtherSampleSize", [](MediaType& type) { return type.set_sample_size(1'000); }}),
    test::CaseName{});

TEST(MediaTypeTest, MatchesIdentifiersWithoutRegardToCase) {
    MediaType t(nullptr, true);
    // This identifier has lower-case hex digits and the next one upper-case. If the constants keep
    // to one case, whichever it is, one of the two calls differs from its constant and still has
    // to match.
    EXPECT_EQ(t.set_major_type("{73646976-0000-0010-8000-00aa00389b71}"), MEDIA_OK);
    EXPECT_EQ(t.set_subtype("{E436EB7D-524F-11CE-9F53-0020AF0BA770}"), MEDIA_OK);
}

// --- Compressor lists ----------------------------------------------------------------------

struct ListRow {
    std::string name;
    // Encoders the catalog treats as not installed, by FFmpeg's names. This lets a row play a
    // machine without them whatever the real one has, though rows that expect a find still need
    // the encoder to be there.
    std::set<std::string> hidden;
    std::string_view display;
    bool video;
    bool found;
};
void PrintTo(const ListRow& row, std::ostream* os) {
    *os << row.name;
}
class CompressorListTest : public ::testing::TestWithParam<ListRow> {};

TEST_P(CompressorListTest, HoldsTheInstalledEncodersOnly) {
    const auto& row = GetParam();
    EncoderCatalog catalog;
    catalog.hidden = row.hidden;
    MediaWriter convert(catalog);
    CompressorList* list = nullptr;
    ASSERT_EQ(row.video ? convert.video_compressors(&list) : convert.audio_compressors(&list),
              MEDIA_OK);
    // Starts at a value that is neither -1 nor zero, so that the -1 checked below must have been
    // written by find().
    std::int32_t index = 7;
    // A name that is not in the list is no error: find() still returns MEDIA_OK and reports the
    // miss through the index alone. Callers have to look at the index.
    ASSERT_EQ(list->find(row.display, &index), MEDIA_OK);
    EXPECT_EQ(index >= 0, row.found);
    if (!row.found) {
        EXPECT_EQ(index, -1);
    }
    // Selecting -1 is allowed and means no compressor, so the result of find() can be passed on
    // unchecked; selected() is then null.
    EXPECT_EQ(list->select(index), MEDIA_OK);
    EXPECT_EQ(list->selected() != nullptr, row.found);
}

// Xvid goes missing only when both libxvid and mpeg4 are hidden, since the second stands in for
// the first. The unknown name hides nothing, so it fails by its name alone.
INSTANTIATE_TEST_SUITE_P(
    Table, CompressorListTest,
    ::testing::Values(ListRow{"XvidInstalled", {}, CODEC_XVID, true, true},
                      ListRow{"XvidFallsBackToMpeg4", {"libxvid"}, CODEC_XVID, true, true},
                      ListRow{"XvidMissing", {"libxvid", "mpeg4"}, CODEC_XVID, true, false},
                      ListRow{"Div3Installed", {}, CODEC_DIV3, true, true},
                      ListRow{"Div3Missing", {"msmpeg4"}, CODEC_DIV3, true, false},
                      ListRow{"AdpcmInstalled", {}, CODEC_MS_ADPCM, false, true},
                      ListRow{"AdpcmMissing", {"adpcm_ms"}, CODEC_MS_ADPCM, false, false},
                      ListRow{"UnknownName",
                              {},
                              "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\h264",
                              true,
                              false}),
    test::CaseName{});

// Valid indices run from -1, for none, to size() - 1; the test takes the nearest value on either
// side. As a plain TEST it belongs to the suite CompressorListTest, while the rows above run as
// Table/CompressorListTest, so a filter for one does not select the other.
TEST(CompressorListTest, SelectRefusesIndicesOutsideTheList) {
    MediaWriter convert;
    CompressorList* list = nullptr;
    ASSERT_EQ(convert.video_compressors(&list), MEDIA_OK);
    EXPECT_EQ(list->select(-2), MEDIA_E_INVALID);
    EXPECT_EQ(list->select(static_cast<std::int32_t>(list->size())), MEDIA_E_INVALID);
}

// --- The output file -----------------------------------------------------------------------

TEST(OutputFileTest, RefusesPathsItCannotWriteAndCreatesNothing) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string plain_file = dir.file("plain");
    // Leaves an empty regular file, which the second row uses as if it were a folder.
    std::fclose(std::fopen(plain_file.c_str(), "w"));
    std::filesystem::create_directory(dir.file("folder.avi"));
    struct Row {
        std::string path;
        Result expected;
    };
    // The first three failures come back as negated errno values, so a caller can tell a missing
    // folder from a path that runs through a file or names a folder. The empty path is refused as
    // an invalid argument.
    const std::vector<Row> rows = {
        {dir.file("missing/sample.avi"), -ENOENT},
        {plain_file + "/sample.avi", -ENOTDIR},
        {dir.file("folder.avi"), -EISDIR},
        {"", MEDIA_E_INVALID},
    };
    for (const Row& row : rows) {
        // A new writer for each row, so that no refusal depends on the path before it.
        MediaWriter convert;
        EXPECT_EQ(convert.set_output_file(row.path), row.expected) << row.path;
    }
    MediaWriter convert;
    // Accepting a path must leave no file behind, not even an empty one: a recording that is never
    // started should not litter the folder.
    EXPECT_EQ(convert.set_output_file(dir.file("sample.avi")), MEDIA_OK);
    EXPECT_FALSE(std::filesystem::exists(dir.file("sample.avi")));
}

TEST(OutputFileTest, RefusesAFolderWithoutWriteAccess) {
    TempDir dir;
    test::ReadOnlyFolder locked(dir.file("locked"));
    if (!locked.ready()) GTEST_SKIP() << locked.why();
    const std::string& folder = locked.path();
    MediaWriter convert;
    const Result r = convert.set_output_file(folder + "/sample.avi");
    // EACCES comes from permission bits and EROFS from a read-only mount. Either is right,
    // depending on how the folder could be locked.
    EXPECT_TRUE(r == -EACCES || r == -EROFS) << r;
    EXPECT_FALSE(std::filesystem::exists(folder + "/sample.avi"));
}

// --- Writing -------------------------------------------------------------------------------

struct ChainChoice {
    // The defaults give raw pictures with PCM sound, which is what the tests writing ChainChoice{}
    // record.
    std::uint8_t video = VIDEO_NONE;
    std::uint8_t audio = AUDIO_NONE;
    EncoderCatalog catalog;
};

// Builds the chain as the recording thread does and writes `frames` frames of `picture`
// (bottom-up RGB) with a 0.05 s tone buffer each, stamped by the sample clock. A compressed
// choice takes the picture as its encoder does, I420: `yuv` when given, else `picture` the way
// the writer converted it before it took I420 (swscale).
struct DirectRecording {
    // start_result has to be read first: when start() fails, the other fields keep their defaults,
    // so stop_result still says MEDIA_OK.
    Result start_result = MEDIA_OK;
    Result stop_result = MEDIA_OK;
    std::uint64_t delivered = 0;
    // The result that ended the loop early, from asking for a video sample or from delivering one.
    // Failures of the sound stream do not show up here.
    Result first_failure = MEDIA_OK;
    WriterStats stats;
};

DirectRecording record_direct(const std::string& path, const ChainChoice& choice, int frames,
                              const std::vector<std::uint8_t>& picture,
                              const std::vector<std::uint8_t>* yuv = nullptr) {
    DirectRecording out;
    // The source first: the writer lets go of it when it goes, so it must go before the source.
    SampleSource source;
    MediaWriter convert(choice.catalog);
    EXPECT_EQ(source.set_stream_count(2), MEDIA_OK);
    // An uncompressed choice skips the lists, because a writer with nothing selected takes raw
    // pictures. Every compressed choice other than VIDEO_XVID is looked up as CODEC_DIV3.
    if (is_compressed(choice.video)) {
        CompressorList* list = nullptr;
        EXPECT_EQ(convert.video_compressors(&list), MEDIA_OK);
        // If the encoder is missing the index stays at -1, and select(-1) succeeds with nothing
        // selected. The checks here therefore pass; callers notice from the finished file.
        std::int32_t index = -1;
        EXPECT_EQ(list->find(choice.video == VIDEO_XVID ? CODEC_XVID : CODEC_DIV3, &index),
                  MEDIA_OK);
        EXPECT_EQ(list->select(index), MEDIA_OK);
    }
    if (choice.audio == AUDIO_ADPCM) {
        CompressorList* list = nullptr;
        EXPECT_EQ(convert.audio_compressors(&list), MEDIA_OK);
        std::int32_t index = -1;
        EXPECT_EQ(list->find(CODEC_MS_ADPCM, &index), MEDIA_OK);
        EXPECT_EQ(list->select(index), MEDIA_OK);
    }
    EXPECT_EQ(source.set_media_type(STREAM_VIDEO, complete_video()), MEDIA_OK);
    EXPECT_EQ(source.set_media_type(STREAM_SOUND, complete_sound()), MEDIA_OK);
    EXPECT_EQ(convert.set_source(&source), MEDIA_OK);
    EXPECT_EQ(convert.set_output_file(path), MEDIA_OK);
    EXPECT_EQ(convert.set_target_format(TARGET_FORMAT_AVI), MEDIA_OK);
    out.start_result = convert.start();
    if (failed(out.start_result)) return out;
    // Declared outside the block below because yuv may point to it until the last delivery.
    std::vector<std::uint8_t> converted;
    if (convert.video_picture() == VideoPicture::YUV420 && !yuv) {
        converted = test::recorder::former_yuv420(picture);
        yuv = &converted;
    }
    // The writer says which layout it wants, and that follows from the compressor selected above.
    // A yuv argument is ignored when the file is uncompressed.
    const std::vector<std::uint8_t>& delivered =
        convert.video_picture() == VideoPicture::YUV420 ? *yuv : picture;

    std::vector<std::uint8_t> tone(SOUND_BUFFER_BYTES);
    // Counts on across the buffers, so that the sine continues smoothly from one to the next.
    // Restarting at zero would be harmless only if each buffer held whole periods.
    std::uint64_t sample_index = 0;
    SampleClock clock(FRAME_RATE);
    for (int i = 0; i < frames; ++i) {
        // One step is a stereo sample frame of two 16-bit values, both given the same level. The
        // test b + 3 < size keeps the second copy inside the buffer.
        for (std::size_t b = 0; b + 3 < tone.size(); b += 4, ++sample_index) {
            // A 1 kHz sine with a peak of 8,000. Sample 11 lies almost at the first crest: 1000 x
            // 11 / 44,100 is 0.2494 of a period, which gives 7,999 after the cast cuts off the
            // fraction.
            const auto v = static_cast<std::int16_t>(
                8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(sample_index) / 44'100));
            std::memcpy(tone.data() + b, &v, 2);
            std::memcpy(tone.data() + b + 2, &v, 2);
        }
        SampleSource::SamplePtr video;
        // After a failed write the source stops handing out samples, so the failure can appear
        // here as well as in deliver(). Both places record it and leave the loop.
        Result r = source.get_sample_buffer(STREAM_VIDEO, 2'000, video);
        if (failed(r)) {
            out.first_failure = r;
            break;
        }
        SampleSource::SamplePtr sound;
        EXPECT_EQ(source.get_sample_buffer(STREAM_SOUND, 1'000, sound), MEDIA_OK);
        EXPECT_EQ(sound->set_data(tone), MEDIA_OK);
        // Both samples take their times from the clock before advance() moves it on, so picture
        // and sound of one pass belong to the same frame.
        EXPECT_EQ(video->set_time(clock.video_start(), clock.video_stop()), MEDIA_OK);
        EXPECT_EQ(sound->set_time(clock.sound_start(), clock.sound_stop()), MEDIA_OK);
        EXPECT_EQ(video->set_media_time(clock.media_start(), clock.media_stop()), MEDIA_OK);
        EXPECT_EQ(video->set_sync_point(true), MEDIA_OK);
        EXPECT_EQ(video->set_data(delivered), MEDIA_OK);
        // The sample is moved into the source, so video must not be touched after this call.
        r = source.deliver(STREAM_VIDEO, 2'000, std::move(video));
        if (failed(r)) {
            out.first_failure = r;
            break;
        }
        (void)source.deliver(STREAM_SOUND, 2'000, std::move(sound));
        // Counts passes whose picture was accepted. The result of the sound delivery just before
        // is dropped and does not affect the count.
        ++out.delivered;
        clock.advance();
    }
    // Reached after a failure too, since the file still has to be closed. The statistics are read
    // after it, so they cover whatever stop() itself writes.
    out.stop_result = convert.stop();
    out.stats = convert.stats();
    return out;
}

struct WriteRow {
    std::string name;
    std::uint8_t video;
    std::uint8_t audio;
    std::set<std::string> hidden;
    // This and the next two fields are compared as text with what ffprobe prints.
    std::string codec_name;
    std::string tag;
    std::string audio_codec;
};
void PrintTo(const WriteRow& row, std::ostream* os) {
    *os << row.name;
}
class ChainWriteTest : public ::testing::TestWithParam<WriteRow> {};

TEST_P(ChainWriteTest, WritesAnAviThatFfprobeReads) {
    if (!test::recorder::have_ffprobe())
        GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("chain.avi");
    ChainChoice choice{row.video, row.audio, {}};
    // Has to be set before record_direct() builds its writer from the catalog.
    choice.catalog.hidden = row.hidden;
    const auto picture = test::recorder::reference_picture_bottom_up();
    constexpr int FRAMES = 30;
    const DirectRecording rec = record_direct(path, choice, FRAMES, picture);
    ASSERT_EQ(rec.start_result, MEDIA_OK);
    ASSERT_EQ(rec.stop_result, MEDIA_OK);
    ASSERT_EQ(rec.delivered, static_cast<std::uint64_t>(FRAMES));

    auto probe = test::recorder::ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_TRUE(probe.video && probe.audio);
    auto& v = *probe.video;
    auto& a = *probe.audio;
    EXPECT_EQ(v["codec_name"], row.codec_name);
    EXPECT_EQ(v["codec_tag_string"], row.tag);
    EXPECT_EQ(v["width"], "512");
    EXPECT_EQ(v["height"], "384");
    EXPECT_EQ(v["r_frame_rate"], "20/1");
    // The number of frames ffprobe really read, which shows that each delivered picture can be
    // found in the file and not merely that a header claims it.
    EXPECT_EQ(v["nb_read_frames"], std::to_string(FRAMES));
    EXPECT_EQ(a["codec_name"], row.audio_codec);
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], "2");

    // The second argument limits how many pictures are kept, not how many are decoded: frame_count
    // below is still 30 while frames holds the first one.
    const Decoded decoded = test::recorder::decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.frame_count, static_cast<std::uint64_t>(FRAMES));
    ASSERT_FALSE(decoded.frames.empty());
    if (row.video == VIDEO_NONE) {
        // Stored bottom-up and read back upright, to the byte.
        EXPECT_TRUE(decoded.frames[0] == test::recorder::top_down(picture));
    }
    // The sound starts three frames (150 ms, 6,615 sample frames) after the picture.
    ASSERT_GE(decoded.sound.size(), static_cast<std::size_t>(2 * (6'615 + FRAMES * 2'205)));
    // Exact silence can be asked of PCM only, as ADPCM is lossy. The values are interleaved
    // stereo, hence the factor 2: the first 13,230 must be zero, and the next buffer's 4,410 must
    // hold the tone.
    if (row.audio == AUDIO_NONE) {
        for (std::size_t i = 0; i < 2 * 6'615; ++i) ASSERT_EQ(decoded.sound[i], 0) << i;
        int loudest = 0;
        for (std::size_t i = 2 * 6'615; i < 2 * (6'615 + 2'205); ++i)
            loudest = std::max(loudest, std::abs(int{decoded.sound[i]}));
        // Well below the tone's peak of 8,000 but far above silence, so it proves the tone starts
        // right after the gap without depending on exact sample values.
        EXPECT_GT(loudest, 6'000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChainWriteTest,
    ::testing::Values(
        WriteRow{"NonePcm", VIDEO_NONE, AUDIO_NONE, {}, "rawvideo", "[0][0][0][0]", "pcm_s16le"},
        WriteRow{"NoneAdpcm", VIDEO_NONE, AUDIO_ADPCM, {}, "rawvideo", "[0][0][0][0]", "adpcm_ms"},
        WriteRow{"XvidPcm", VIDEO_XVID, AUDIO_NONE, {}, "mpeg4", "XVID", "pcm_s16le"},
        WriteRow{"XvidAdpcm", VIDEO_XVID, AUDIO_ADPCM, {}, "mpeg4", "XVID", "adpcm_ms"},
        WriteRow{"XvidOnFfmpegsOwnEncoder",
                 VIDEO_XVID,
                 AUDIO_ADPCM,
                 {"libxvid"},
                 "mpeg4",
                 "XVID",
                 "adpcm_ms"},
        WriteRow{"Div3Pcm", VIDEO_MPEG4_LOW, AUDIO_NONE, {}, "msmpeg4v3", "DIV3", "pcm_s16le"},
        WriteRow{"Div3Adpcm", VIDEO_MPEG4_LOW, AUDIO_ADPCM, {}, "msmpeg4v3", "DIV3", "adpcm_ms"}),
    test::CaseName{});

// The sound stream's header gives the average byte rate the data really runs at (players that
// seek or show a duration by it count on it): a block per its samples.
struct ByteRateRow {
    std::string name;
    std::uint8_t audio;
    std::uint32_t bytes_per_second;
};
void PrintTo(const ByteRateRow& row, std::ostream* os) {
    *os << row.name;
}
class SoundHeaderTest : public ::testing::TestWithParam<ByteRateRow> {};

TEST_P(SoundHeaderTest, GivesTheTrueAverageByteRate) {
    const auto& row = GetParam();
    TempDir dir;
    const std::string path = dir.file("rate.avi");
    constexpr int FRAMES = 60;  // three seconds
    const DirectRecording rec = record_direct(path, ChainChoice{VIDEO_NONE, row.audio, {}}, FRAMES,
                                              test::recorder::reference_picture_bottom_up());
    ASSERT_EQ(rec.stop_result, MEDIA_OK);

    const auto layout = test::recorder::read_avi_layout(path);
    // The layout is read from the file's own bytes, so the header is checked as written and not as
    // FFmpeg interprets it.
    ASSERT_TRUE(layout.ok) << layout.error;
    const int audio = layout.stream_of("auds");
    ASSERT_GE(audio, 0);
    const auto& format = layout.stream_formats[static_cast<std::size_t>(audio)];
    ASSERT_GE(format.size(), 16u);
    // The format block is little-endian. Offset 8 holds the average bytes per second, read as two
    // 16-bit halves, and offset 12 the block size.
    auto le16 = [&](std::size_t at) { return std::uint32_t{format[at]} | format[at + 1] << 8; };
    const std::uint32_t average = le16(8) | le16(10) << 16;
    const std::uint32_t block = le16(12);
    // Microsoft ADPCM gives its samples per block after the extra size; PCM has one per block.
    const std::uint32_t samples_per_block = row.audio == AUDIO_ADPCM ? le16(18) : 1;
    ASSERT_GT(samples_per_block, 0u);
    EXPECT_EQ(average, row.bytes_per_second);
    // Adding half the divisor rounds to the nearest integer. For ADPCM 44,100 x 1,024 / 1,012 is
    // 44,622.92, so the header must say 44,623 where plain division would give 44,622. For PCM the
    // half is 0 and the result is 44,100 x 4 = 176,400.
    EXPECT_EQ(average, (44'100u * block + samples_per_block / 2) / samples_per_block);

    // And the data runs at that rate.
    const Decoded decoded = test::recorder::decode_file(path, 0);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    // The decoded values are interleaved stereo, so half their number is the count of sample
    // frames, and dividing by the rate gives the playing time.
    const double seconds = static_cast<double>(decoded.sound.size() / 2) / 44'100.0;
    const double measured =
        static_cast<double>(layout.data_bytes[static_cast<std::size_t>(audio)]) / seconds;
    // One per cent, about 446 bytes a second for ADPCM, because the data consists of whole blocks
    // and need not match the average exactly.
    EXPECT_NEAR(measured, average, average * 0.01);

    if (test::recorder::have_ffprobe()) {
        auto probe = test::recorder::ffprobe(path);
        ASSERT_TRUE(probe.ok) << probe.error;
        // ffprobe gives bits per second: 1,411,200 for PCM and 356,984 for ADPCM.
        EXPECT_EQ((*probe.audio)["bit_rate"], std::to_string(8 * average));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SoundHeaderTest,
                         ::testing::Values(ByteRateRow{"Pcm", AUDIO_NONE, 176'400},
                                           // 1,024 bytes for 1,012 sample frames
                                           ByteRateRow{"MsAdpcm", AUDIO_ADPCM, 44'623}),
                         test::CaseName{});

// What a video sample carries follows the compressor: I420 for an encoder, the bottom-up RGB
// for an uncompressed file; a sample of the other size is refused.
struct PictureRow {
    std::string name;
    std::uint8_t video;
    // The layout the writer must ask for once the compressor in video is selected.
    VideoPicture picture;
};
void PrintTo(const PictureRow& row, std::ostream* os) {
    *os << row.name;
}
class VideoPictureTest : public ::testing::TestWithParam<PictureRow> {};

TEST_P(VideoPictureTest, FollowsTheCompressorAndRefusesTheOtherSize) {
    const auto& row = GetParam();
    TempDir dir;
    SampleSource source;
    MediaWriter convert;
    ASSERT_EQ(source.set_stream_count(2), MEDIA_OK);
    if (is_compressed(row.video)) {
        CompressorList* list = nullptr;
        ASSERT_EQ(convert.video_compressors(&list), MEDIA_OK);
        std::int32_t index = -1;
        ASSERT_EQ(list->find(row.video == VIDEO_XVID ? CODEC_XVID : CODEC_DIV3, &index), MEDIA_OK);
        ASSERT_EQ(list->select(index), MEDIA_OK);
    }
    // The answer is settled as soon as the compressor is selected, before a source is connected or
    // the writer started.
    EXPECT_EQ(convert.video_picture(), row.picture);
    ASSERT_EQ(source.set_media_type(STREAM_VIDEO, complete_video()), MEDIA_OK);
    ASSERT_EQ(source.set_media_type(STREAM_SOUND, complete_sound()), MEDIA_OK);
    ASSERT_EQ(convert.set_source(&source), MEDIA_OK);
    ASSERT_EQ(convert.set_output_file(dir.file("picture.avi")), MEDIA_OK);
    ASSERT_EQ(convert.set_target_format(TARGET_FORMAT_AVI), MEDIA_OK);
    ASSERT_EQ(convert.start(), MEDIA_OK);
    // The size that would be right for the other layout, the mistake a caller could really make.
    // RGB takes 3 bytes a pixel, 589,824 in all, and I420 takes 1.5, which is 294,912.
    const std::size_t wrong =
        row.picture == VideoPicture::YUV420 ? PICTURE_BYTES : PICTURE_YUV420_BYTES;
    SampleSource::SamplePtr video;
    ASSERT_EQ(source.get_sample_buffer(STREAM_VIDEO, 2'000, video), MEDIA_OK);
    // set_data() accepts any of these sizes; it is deliver() that compares the size with the
    // chosen layout.
    ASSERT_EQ(video->set_data(std::vector<std::uint8_t>(wrong, 16)), MEDIA_OK);
    ASSERT_EQ(video->set_time(0, 500'000), MEDIA_OK);
    EXPECT_EQ(source.deliver(STREAM_VIDEO, 2'000, std::move(video)), MEDIA_E_INVALID);
    // A refused sample does not break the chain: the writer still stops normally, here without a
    // single picture written.
    EXPECT_EQ(convert.stop(), MEDIA_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoPictureTest,
    ::testing::Values(PictureRow{"Uncompressed", VIDEO_NONE, VideoPicture::BGR_BOTTOM_UP},
                      PictureRow{"Xvid", VIDEO_XVID, VideoPicture::YUV420},
                      PictureRow{"Div3", VIDEO_MPEG4_LOW, VideoPicture::YUV420}),
    test::CaseName{});

// The camera's frame taken straight to I420 against the former way (convert_color, then
// swscale's bilinear RGB to YUV): both written through the same encoder and decoded by FFmpeg.
// The two decoded pictures differ by less than the codec's own loss: each is within 1 dB of the
// other's distance from the RGB picture, and at least 36 dB apart from each other (an rms
// difference under 4 levels, where the codec's loss at these bit rates is 5 to 8).
struct SameWorkRow {
    std::string name;
    std::uint8_t video;
    bool flip;
};
void PrintTo(const SameWorkRow& row, std::ostream* os) {
    *os << row.name;
}
class DirectYuvTest : public ::testing::TestWithParam<SameWorkRow> {};

TEST_P(DirectYuvTest, DecodesWithinTheCodecsLossOfTheFormerWay) {
    if (!test::recorder::have_ffprobe())
        GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    const auto& row = GetParam();
    TempDir dir;
    auto picture = test::recorder::reference_picture_bottom_up();
    if (row.flip) {
        std::vector<std::uint8_t> turn(PICTURE_BYTES);
        flip_180(picture.data(), turn.data());
    }
    const auto yuv = test::recorder::reference_picture_yuv420(row.flip);
    constexpr int FRAMES = 25;
    const ChainChoice choice{row.video, AUDIO_NONE, {}};
    // Without a yuv argument record_direct() converts the picture itself, the former way; the
    // second recording passes yuv and skips that step. Checking the delivered count also covers a
    // failed start, which would leave it at 0.
    ASSERT_EQ(record_direct(dir.file("former.avi"), choice, FRAMES, picture).delivered,
              std::uint64_t{FRAMES});
    ASSERT_EQ(record_direct(dir.file("direct.avi"), choice, FRAMES, picture, &yuv).delivered,
              std::uint64_t{FRAMES});
    // All 25 pictures are kept, because frames are looked up by index up to the last one.
    const Decoded former = test::recorder::decode_file(dir.file("former.avi"), FRAMES);
    const Decoded direct = test::recorder::decode_file(dir.file("direct.avi"), FRAMES);
    ASSERT_TRUE(former.ok && direct.ok);
    ASSERT_EQ(former.frames.size(), static_cast<std::size_t>(FRAMES));
    ASSERT_EQ(direct.frames.size(), static_cast<std::size_t>(FRAMES));
    // Decoded pictures come with the top row first, so the bottom-up source is reordered before
    // the comparison.
    const auto truth = test::recorder::top_down(picture);
    // The first picture has no earlier one to be predicted from, the second is the first that
    // does, and the last shows whether a difference has built up along the way.
    for (const int f : {0, 1, FRAMES - 1}) {
        const double former_loss = test::recorder::psnr(former.frames[f], truth);
        const double direct_loss = test::recorder::psnr(direct.frames[f], truth);
        // Checked in one direction only: the direct way may lose up to 1 dB against the former
        // one, and may be better by any amount.
        EXPECT_GE(direct_loss, former_loss - 1.0) << "frame " << f;
        EXPECT_GE(test::recorder::psnr(direct.frames[f], former.frames[f]), 36.0)
            << "frame " << f << " (former " << former_loss << " dB, direct " << direct_loss
            << " dB from the RGB picture)";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DirectYuvTest,
                         ::testing::Values(SameWorkRow{"Xvid", VIDEO_XVID, false},
                                           SameWorkRow{"XvidTurned", VIDEO_XVID, true},
                                           SameWorkRow{"Div3", VIDEO_MPEG4_LOW, false},
                                           SameWorkRow{"Div3Turned", VIDEO_MPEG4_LOW, true}),
                         test::CaseName{});

// A file-size limit stands for a full disk (and for a FAT volume's 4 GiB): the write fails with
// EFBIG. The source then hands out no more samples, and what was written stays playable.
TEST(ChainWriteTest, AWriteFailureStopsTheSamplesAndLeavesAPlayableFile) {
    TempDir dir;
    const std::string path = dir.file("full.avi");
    const auto picture = test::recorder::reference_picture_bottom_up();
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which is the error the writer has to handle.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old;
    // Only the soft limit is lowered, so the old value can be put back without privileges. A
    // picture and its sound take 589,824 + 8,820 bytes, so 6,291,456 bytes are full after ten
    // passes, far short of the 100 asked for.
    limit.rlim_cur = 6 * 1024 * 1024;  // about ten uncompressed frames
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const DirectRecording rec = record_direct(path, ChainChoice{}, 100, picture);
    // The limit holds for the whole process, so it is lifted before anything else writes a file,
    // including the checks and the decoder below.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);

    ASSERT_EQ(rec.start_result, MEDIA_OK);
    EXPECT_EQ(rec.first_failure, -EFBIG);
    EXPECT_EQ(rec.stats.io_error, -EFBIG);
    // stop() reports that the file could be finished, not that all was written. The lost write
    // shows only in io_error and in the failed video call, so a caller must look there.
    EXPECT_EQ(rec.stop_result, MEDIA_OK);
    EXPECT_GE(rec.delivered, 5u);
    EXPECT_LT(rec.delivered, 100u);
    const Decoded decoded = test::recorder::decode_file(path, 1);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_GE(decoded.frame_count + 1, rec.delivered);  // the frame the disk cut may be lost
    EXPECT_GE(decoded.frame_count, 5u);
    ASSERT_FALSE(decoded.frames.empty());
    EXPECT_TRUE(decoded.frames[0] == test::recorder::top_down(picture));
}

// OpenDML: past 1 GiB the file goes on in AVIX chunks and stays readable. Writes 1.2 GB, so it
// runs only when asked for.
TEST(ChainWriteTest, FilesOverOneGigabyteStayValid) {
    if (!std::getenv("QVX_LONG_TESTS"))
        GTEST_SKIP() << "writes 1.2 GB: set QVX_LONG_TESTS=1 to run it";
    if (!test::recorder::have_ffprobe())
        GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    TempDir dir;
    const std::string path = dir.file("large.avi");
    const auto picture = test::recorder::reference_picture_bottom_up();
    // 2,000 x 589,824 = 1,179,648,000 bytes, with another 17,640,000 of sound.
    constexpr int FRAMES = 2'000;  // 1.18 GB of pictures
    const DirectRecording rec = record_direct(path, ChainChoice{}, FRAMES, picture);
    ASSERT_EQ(rec.stop_result, MEDIA_OK);
    // 1 GiB is 1,073,741,824 bytes, so a file above this bound has certainly passed the point
    // where the AVIX chunks begin.
    EXPECT_GT(std::filesystem::file_size(path), 1'100'000'000u);
    auto probe = test::recorder::ffprobe(path);
    ASSERT_TRUE(probe.ok) << probe.error;
    // Reading back all 2,000 frames shows that those after the first GiB can be reached too.
    EXPECT_EQ((*probe.video)["nb_read_frames"], std::to_string(FRAMES));
}

}  // namespace
}  // namespace qvx::recorder::media
