#include "recorder/recorder_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "link/command_set.h"
#include "link/frame_reader.h"
#include "link/messages.h"
#include "pipeline/convert.h"
#include "pipeline/convert_yuv420.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "recorder/compressor_list.h"
#include "recorder/format_blocks.h"
#include "recorder/media_type.h"
#include "recorder/recorder_messages.h"
#include "recorder/sample_source.h"

namespace qvx::recorder {

namespace {

constexpr std::uint32_t CONSUMER_END_WAIT_MS = 1'000;
constexpr std::uint32_t VIDEO_SAMPLE_TIMEOUT_MS = 2'000;
constexpr std::uint32_t SOUND_SAMPLE_TIMEOUT_MS = 1'000;
constexpr std::uint32_t CAPTURED_SOUND_TIMEOUT_MS = 1'000;
constexpr std::uint32_t DELIVER_TIMEOUT_MS = 2'000;
constexpr std::uint32_t SECOND_TRY_SLEEP_MS = 200;
constexpr std::uint32_t THIRD_TRY_SLEEP_MS = 500;

std::uint64_t thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// The converted picture and the scratch block of its half turn, both of one picture's size.
// Both are empty when the memory is not there.
struct PictureBlocks {
    std::vector<std::uint8_t> picture;
    std::vector<std::uint8_t> turn;
};

PictureBlocks allocate_picture_blocks() {
    PictureBlocks blocks;
    try {
        blocks.picture.assign(PICTURE_BYTES, 0);
        blocks.turn.assign(PICTURE_BYTES, 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    return blocks;
}

}  // namespace

RecorderEngine::RecorderEngine(RecorderState& state, link::CameraLink& link, RecorderHost& host,
                               EngineOptions options)
    : state_(state), link_(link), host_(host), options_(std::move(options)) {}

RecorderEngine::~RecorderEngine() {
    state_.streaming.store(0);
    state_.consuming.store(0);
    wake_threads();
    // A read that is still running would hold the stream thread for up to the kit's time-out.
    link_.kit().abort(link::FRAME_ENDPOINT_ENTRY);
    join();
    read_workers_.join_all();
}

void RecorderEngine::start_stream() {
    join();
    stream_starts_.fetch_add(1);
    auto events = state_.events();
    stream_ = platform::start_thread(platform::ThreadPriority::HIGHEST,
                                     [this, events] { stream_thread(events); });
}

void RecorderEngine::join() {
    if (stream_.joinable()) stream_.join();
}

void RecorderEngine::wake_threads() {
    auto events = state_.events();
    events->buffer_free.set();
    events->frame_ready.set();
}

RecordingReport RecorderEngine::last_recording() const {
    std::lock_guard lock(report_mutex_);
    return report_;
}

double RecorderEngine::stream_cpu_seconds() const {
    return static_cast<double>(stream_cpu_ns_.load()) / 1e9;
}

void RecorderEngine::update_report(const std::function<void(RecordingReport&)>& change) {
    std::lock_guard lock(report_mutex_);
    change(report_);
}

std::tm RecorderEngine::local_time() const {
    if (options_.local_time) return options_.local_time();
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    return t;
}

// --- StreamThread --------------------------------------------------------------------------

void RecorderEngine::stream_thread(std::shared_ptr<StreamEvents> events) {
    const std::uint64_t cpu_start = thread_cpu_ns();
    if (options_.screen_saver) options_.screen_saver->switch_off();
    (void)link_.query_command(link::make_command(link::FN_FRAME_SIZE, link::ARG_FRAME_HALF));
    if (!link_.is_device_open()) {
        // The failed request has already asked the dialog to close.
        host_.show_message(std::string(link::CAPTION_AHL00005), std::string(link::LINK_LOST_TEXT),
                           link::MessageIcon::WARNING);
        link_.drop_device();
        stream_cpu_ns_.fetch_add(thread_cpu_ns() - cpu_start);
        return;
    }

    auto raw = std::make_shared<RawBuffer>(RAW_FRAME_BYTES, 0);
    state_.consuming.store(1);
    const bool recording = state_.recording.load() == 1;
    std::thread consumer =
        platform::start_thread(platform::ThreadPriority::HIGHEST, [this, raw, events, recording] {
            if (recording) {
                recording_thread(raw, events);
            } else {
                preview_thread(raw, events);
            }
        });
    // The reader's thread lives as long as this stream; the buffer is shared with it, so a read
    // that outlives its watchdog (the reader has cancelled it) still writes into live memory.
    auto reader = std::make_shared<link::FrameReader>(link_.kit());
    read_workers_.start(platform::ThreadPriority::HIGHEST, [reader] { reader->run(); });
    events->buffer_free.set();

    while (state_.streaming.load() == 1) {
        events->buffer_free.wait();
        if (state_.streaming.load() == 0) break;
        reader->begin(raw, raw->size());
        // At most one camera command per frame, sent while the frame is being read; the
        // recorder never polls the camera's status.
        (void)link_.post_queued_command();
        const bool read = reader->wait();
        if (state_.streaming.load() == 0) break;
        if (read) {
            frames_read_.fetch_add(1);
            events->frame_ready.set();
        } else {
            state_.streaming.store(0);
            state_.closing.store(1);
            host_.show_message(std::string(link::CAPTION_ABK00005),
                               std::string(link::LINK_LOST_TEXT), link::MessageIcon::WARNING);
            host_.request_close();
            break;
        }
    }
    reader->finish();

    state_.consuming.store(0);
    events->frame_ready.set();
    (void)events->consumer_ended.wait_for(CONSUMER_END_WAIT_MS);
    // A recording may take longer to finish its file than the wait above; the stream is not
    // over before its consumer is.
    consumer.join();
    stream_cpu_ns_.fetch_add(thread_cpu_ns() - cpu_start);
    if (state_.closing.load() == 1) events->stream_stopped.set();
}

// --- PreviewThread -------------------------------------------------------------------------

void RecorderEngine::preview_thread(std::shared_ptr<RawBuffer> raw,
                                    std::shared_ptr<StreamEvents> events) {
    // Without the picture blocks the preview ends at once and the stream with it.
    PictureBlocks blocks = allocate_picture_blocks();
    std::vector<std::uint8_t>& picture = blocks.picture;
    std::vector<std::uint8_t>& turn = blocks.turn;
    while (!picture.empty() && state_.consuming.load() == 1) {
        events->frame_ready.wait();
        if (state_.consuming.load() != 1) break;
        pipeline::convert_color(picture.data(), raw->data(), RAW_FRAME_BYTES);
        if (state_.flip_on.load() == 1) flip_180(picture.data(), turn.data());
        if (options_.sink) options_.sink->present(picture.data());
        preview_frames_.fetch_add(1);
        events->buffer_free.set();
    }
    events->buffer_free.set();
    events->consumer_ended.set();
}

// --- RecordingThread -----------------------------------------------------------------------

namespace {

// The recording chain of one recording, released in the order the recorder always released
// it: drawing surface, capture, convert object, source, sound type, video type, audio target.
struct Chain {
    std::unique_ptr<OverlaySurface> surface;
    std::unique_ptr<SoundInput> capture;
    std::unique_ptr<media::MediaWriter> convert;
    std::unique_ptr<media::SampleSource> source;
    std::optional<media::MediaType> audio_type;
    std::optional<media::MediaType> video_type;
    std::shared_ptr<SoundTarget> audio_target;

    ~Chain() { release(); }
    void release() {
        surface.reset();
        if (capture) capture->stop();
        capture.reset();
        convert.reset();
        source.reset();
        audio_type.reset();
        video_type.reset();
        audio_target.reset();
    }
};

struct Failure {
    int code = 0;
    std::string text;
};

}  // namespace

void RecorderEngine::recording_thread(std::shared_ptr<RawBuffer> raw,
                                      std::shared_ptr<StreamEvents> events) {
    using media::failed;
    using media::Step;
    const media::FaultPlan* faults = options_.faults.get();
    update_report([](RecordingReport& r) { r = RecordingReport{}; });
    frames_delivered_.store(0);

    Chain chain;
    std::optional<Failure> failure;
    // Set-up: each step either succeeds or names its code; the first failure ends the set-up.
    auto fail = [&](int code, std::string_view text) {
        failure = Failure{code, std::string(text)};
        return false;
    };

    const std::string path = state_.output_path();
    const std::uint8_t video_code = state_.video_compression.load();
    const std::uint8_t audio_code = state_.audio_compression.load();
    const std::int32_t frame_rate = state_.frame_rate.load();

    const bool ready = [&]() -> bool {
        if (failed(media::injected(faults, Step::THREAD_INIT))) return fail(1, TEXT_AVI00001);
        if (!failed(media::injected(faults, Step::CREATE_CAPTURE)) && options_.make_sound_input) {
            chain.capture = options_.make_sound_input();
        }
        if (!chain.capture) return fail(2, TEXT_AVI00002);
        (void)chain.capture->select_first_device();
        if (failed(media::injected(faults, Step::SET_CAPTURE_BUFFER)) ||
            failed(chain.capture->set_buffer_duration(SOUND_BUFFER_SECONDS))) {
            return fail(4, TEXT_AVI00004);
        }
        if (failed(media::injected(faults, Step::CREATE_CONVERT))) return fail(5, TEXT_LIBRARY);
        chain.convert = std::make_unique<media::MediaWriter>(options_.catalog, faults);
        if (failed(media::injected(faults, Step::CREATE_SOURCE))) return fail(6, TEXT_LIBRARY);
        chain.source = std::make_unique<media::SampleSource>(faults);
        if (failed(chain.source->set_stream_count(2))) return fail(7, TEXT_AVI00007);
        if (failed(media::injected(faults, Step::CREATE_VIDEO_TYPE))) return fail(8, TEXT_LIBRARY);
        media::MediaType& video = chain.video_type.emplace(faults, true);
        if (failed(video.set_major_type(media::MEDIATYPE_VIDEO))) return fail(9, TEXT_AVI00009);
        if (failed(video.set_subtype(media::MEDIASUBTYPE_RGB24))) return fail(10, TEXT_AVI00010);
        if (failed(video.set_format_type(media::FORMAT_VIDEOINFO))) return fail(11, TEXT_AVI00011);

        if (is_compressed(video_code)) {
            media::CompressorList* list = nullptr;
            if (failed(chain.convert->video_compressors(&list))) return fail(12, TEXT_AVI00012);
            std::int32_t index = -1;
            const std::string_view name =
                video_code == VIDEO_MPEG4_LOW ? media::CODEC_DIV3 : media::CODEC_XVID;
            if (failed(list->find(name, &index))) return fail(13, TEXT_AVI00013);
            if (index == -1) {
                // Not installed: the recording goes on uncompressed, and the dialog shows it.
                // The state's code stays, so the next recording looks for the codec again.
                host_.show_message(avi_caption(14), std::string(TEXT_AVI00014),
                                   link::MessageIcon::WARNING);
                host_.show_uncompressed_video();
            }
            if (failed(list->select(index))) return fail(15, TEXT_AVI00015);
        }

        const auto video_block = media::video_info_header(frame_rate);
        if (failed(video.set_format_data(video_block))) return fail(16, TEXT_AVI00016);
        if (failed(video.set_fixed_size_samples(false))) return fail(17, TEXT_AVI00017);
        if (failed(video.set_sample_size(static_cast<std::uint32_t>(PICTURE_BYTES)))) {
            return fail(18, TEXT_AVI00018);
        }
        if (failed(chain.source->set_media_type(media::STREAM_VIDEO, video)))
            return fail(19, TEXT_AVI00019);

        if (failed(media::injected(faults, Step::CREATE_AUDIO_TARGET)))
            return fail(20, TEXT_AVI00020);
        chain.audio_target = std::make_shared<SoundTarget>();
        if (failed(media::injected(faults, Step::CREATE_AUDIO_TYPE)))
            return fail(21, TEXT_AVI00021);
        media::MediaType& sound = chain.audio_type.emplace(faults, false);
        (void)chain.capture->set_target(chain.audio_target);
        (void)chain.capture->start();
        (void)sound.set_major_type(media::MEDIATYPE_AUDIO);
        (void)sound.set_subtype(media::MEDIASUBTYPE_PCM);
        (void)sound.set_format_type(media::FORMAT_WAVEFORMATEX);
        if (audio_code == AUDIO_ADPCM) {
            media::CompressorList* list = nullptr;
            std::int32_t index = -1;
            if (!failed(chain.convert->audio_compressors(&list)))
                (void)list->find(media::CODEC_MS_ADPCM, &index);
            if (index < 0) {
                host_.show_message(avi_caption(21), std::string(TEXT_AVI00021_NO_ADPCM),
                                   link::MessageIcon::WARNING);
            } else {
                (void)list->select(index);
            }
        }
        const auto sound_block = media::wave_format_pcm();
        (void)sound.set_format_data(sound_block);
        (void)sound.set_fixed_size_samples(true);
        (void)sound.set_sample_size(static_cast<std::uint32_t>(SOUND_BYTES_PER_SECOND));
        if (failed(chain.source->set_media_type(media::STREAM_SOUND, sound)))
            return fail(22, TEXT_AVI00022);

        if (failed(chain.convert->set_source(chain.source.get()))) return fail(23, TEXT_AVI00023);
        if (failed(chain.convert->set_output_file(path))) return fail(24, TEXT_AVI00024);
        if (failed(chain.convert->set_target_format(media::TARGET_FORMAT_AVI)))
            return fail(25, TEXT_AVI00025);

        // The surface holds the picture as the writer takes it: I420 for an encoder, the
        // bottom-up RGB that an uncompressed file stores.
        auto made = OverlaySurface::make(faults, chain.convert->video_picture());
        if (!made.surface) {
            switch (made.failed_step) {
                case Step::CREATE_SURFACE:
                    return fail(26, TEXT_AVI00026);
                case Step::CREATE_PICTURE:
                    return fail(27, TEXT_AVI00027);
                default:
                    return fail(28, TEXT_AVI00028);
            }
        }
        chain.surface = std::move(made.surface);
        if (failed(chain.convert->start())) return fail(29, TEXT_AVI00029);
        return true;
    }();

    auto finish_thread = [&](bool close_dialog) {
        if (failure) {
            host_.show_message(avi_caption(failure->code), failure->text,
                               link::MessageIcon::WARNING);
        }
        update_report([&](RecordingReport& r) {
            if (failure) r.failure_code = failure->code;
            if (chain.convert) r.convert = chain.convert->stats();
            if (chain.audio_target) r.sound_dropped = chain.audio_target->dropped();
            r.finished = true;
        });
        chain.release();
        // Also after a failure: the stream must not be left waiting for the buffer.
        events->buffer_free.set();
        events->consumer_ended.set();
        if (close_dialog) host_.request_close();
    };

    if (!ready) {
        finish_thread(true);
        return;
    }
    update_report([](RecordingReport& r) { r.started = true; });

    // --- The frame loop ---
    // Without the picture blocks it is as if the loop had ended at once: the file is finished,
    // empty.
    PictureBlocks blocks = allocate_picture_blocks();
    std::vector<std::uint8_t>& picture = blocks.picture;
    std::vector<std::uint8_t>& turn = blocks.turn;
    const bool caption_on = state_.caption_on.load() == 1;
    const std::string caption = caption_on ? state_.caption() : std::string();
    // Picture time follows the wall clock (PicturePacer) and the sound its own pace
    // (SoundClock); each picture takes the sound that has come since the one before, so that
    // neither waits for the other and the file stays in step whatever the camera and the sound
    // server deliver.
    SampleClock clock(frame_rate);
    SoundClock sound_clock(frame_rate);
    PicturePacer pacer(frame_rate);
    const std::uint64_t sound_bytes_per_picture = static_cast<std::uint64_t>(
        SOUND_BYTES_PER_SECOND / (frame_rate > 0 ? frame_rate : FRAME_RATE));
    auto picture_time_ms = [this] {
        return options_.picture_clock ? options_.picture_clock() : platform::now_ms();
    };
    std::vector<std::uint8_t> buffer;    // one captured buffer
    std::vector<std::uint8_t> captured;  // the sound that goes with one picture
    buffer.reserve(SOUND_BUFFER_BYTES);
    captured.reserve(SOUND_BUFFER_BYTES);
    // A sound server hands sound over in fragments of at most its source's latency; only when
    // none has come for that long and the time-out on top is the source taken to have stopped.
    const std::uint64_t sound_wait_start = platform::now_ms();
    auto sound_stopped = [&] {
        const std::uint64_t last =
            std::max(sound_wait_start, chain.audio_target->last_arrival_ms());
        const std::uint64_t now = platform::now_ms();
        const std::uint64_t limit =
            std::uint64_t{CAPTURED_SOUND_TIMEOUT_MS} + chain.capture->source_latency_ms();
        return now > last && now - last > limit;
    };
    // A camera faster than the file's rate is read no faster than the file needs: the buffer
    // goes back to the stream when the next frame, read in the time the last one took, will
    // come about the middle of the next slot. Without it the stream reads every frame it can
    // and most are dropped, at the cost of the bus and the processor. Only on the system's
    // clock: a picture clock of the caller's own has no real time to wait for.
    const bool throttle = !options_.picture_clock;
    const std::uint64_t frame_ms = static_cast<std::uint64_t>(clock.duration) / 10'000;
    std::uint64_t released_ms = 0;  // when the buffer last went back to the stream
    bool sound_started = false;     // no picture is recorded before the first sound has come
    std::uint64_t delivered = 0;
    std::uint64_t repeated = 0;
    std::uint64_t dropped = 0;
    const std::uint64_t cpu_start = thread_cpu_ns();
    const auto wall_start = std::chrono::steady_clock::now();

    // Delivers the drawing surface's picture as the next picture of the file, with the sound
    // that has come since the last one (as much as keeps the sound from running ahead of the
    // pictures). False with `failure` set when a step fails.
    auto deliver_picture = [&]() -> bool {
        media::SampleSource::SamplePtr video;
        media::Result r =
            chain.source->get_sample_buffer(media::STREAM_VIDEO, VIDEO_SAMPLE_TIMEOUT_MS, video);
        if (failed(r)) {
            platform::sleep_ms(SECOND_TRY_SLEEP_MS);
            r = chain.source->get_sample_buffer(media::STREAM_VIDEO, VIDEO_SAMPLE_TIMEOUT_MS,
                                                video);
        }
        if (failed(r)) {
            platform::sleep_ms(THIRD_TRY_SLEEP_MS);
            r = chain.source->get_sample_buffer(media::STREAM_VIDEO, VIDEO_SAMPLE_TIMEOUT_MS,
                                                video);
        }
        if (failed(r)) return fail(30, disk_text(r));
        media::SampleSource::SamplePtr sound;
        r = chain.source->get_sample_buffer(media::STREAM_SOUND, SOUND_SAMPLE_TIMEOUT_MS, sound);
        if (failed(r)) return fail(31, disk_audio_text(r));
        if (failed(media::injected(faults, Step::GET_CAPTURED_SOUND))) {
            return fail(32, TEXT_AVI00032);
        }
        captured.clear();
        const std::uint64_t due =
            static_cast<std::uint64_t>(clock.media + 1) * sound_bytes_per_picture;
        while (sound_clock.written() + captured.size() < due &&
               !failed(chain.audio_target->next(0, buffer))) {
            captured.insert(captured.end(), buffer.begin(), buffer.end());
        }
        // Sound that has not come yet follows with a later picture; only a source that has
        // stopped ends the recording.
        if (captured.empty() && sound_stopped()) return fail(32, TEXT_AVI00032);
        if (failed(sound->set_data(captured))) return fail(33, TEXT_AVI00033);
        if (failed(video->set_time(clock.video_start(), clock.video_stop()))) {
            return fail(34, TEXT_AVI00034);
        }
        (void)sound->set_time(sound_clock.start(), sound_clock.stop_after(captured.size()));
        if (failed(video->set_media_time(clock.media_start(), clock.media_stop()))) {
            return fail(35, TEXT_AVI00035);
        }
        (void)sound->set_media_time(clock.media_start(), clock.media_stop());
        if (failed(video->set_sync_point(true))) return fail(36, TEXT_AVI00036);
        (void)sound->set_sync_point(true);
        if (failed(video->set_data(chain.surface->picture()))) {
            return fail(37, TEXT_AVI00037);
        }
        if (failed(
                chain.source->deliver(media::STREAM_VIDEO, DELIVER_TIMEOUT_MS, std::move(video)))) {
            return fail(38, TEXT_AVI00038);
        }
        (void)chain.source->deliver(media::STREAM_SOUND, DELIVER_TIMEOUT_MS, std::move(sound));
        sound_clock.advance(captured.size());
        ++delivered;
        frames_delivered_.store(delivered);
        clock.advance();
        return true;
    };

    while (!picture.empty() && state_.consuming.load() == 1) {
        events->frame_ready.wait();
        if (state_.consuming.load() != 1) {
            events->buffer_free.set();
            break;
        }
        const std::uint64_t arrived = picture_time_ms();
        // The time the stream took for this frame (throttled, both times are the system's).
        const std::uint64_t read_ms =
            throttle && released_ms != 0 && arrived > released_ms ? arrived - released_ms : 0;
        const bool flip = state_.flip_on.load() == 1;
        // The RGB picture is made for the preview, and for an uncompressed file; a compressed
        // one takes the camera's frame straight to the encoder's I420 (below).
        const bool yuv = chain.surface->format() == VideoPicture::YUV420;
        if (!yuv || options_.sink) {
            pipeline::convert_color(picture.data(), raw->data(), RAW_FRAME_BYTES);
            if (flip) flip_180(picture.data(), turn.data());
        }
        if (!sound_started) sound_started = chain.audio_target->queued() > 0;
        if (!sound_started) {
            if (sound_stopped()) {
                failure = Failure{32, std::string(TEXT_AVI00032)};
                break;
            }
            ++dropped;
        } else {
            const PicturePacer::Placement placement = pacer.place(arrived);
            // The surface still holds the last picture: the camera was late, so it stands for
            // the slots the camera left empty.
            bool ok = true;
            for (std::uint64_t i = 0; ok && i < placement.repeats; ++i) ok = deliver_picture();
            repeated += placement.repeats;
            if (!ok) break;
            if (placement.drop) {
                ++dropped;
            } else {
                if (yuv) {
                    pipeline::convert_yuv420(
                        chain.surface->planes(),
                        pipeline::Yuv420Frame{raw->data(), FRAME_WIDTH, FRAME_HEIGHT, true}, flip);
                } else {
                    std::memcpy(chain.surface->pixels(), picture.data(), PICTURE_BYTES);
                }
                chain.surface->draw(overlay_text(local_time(), state_.stamp_time_on.load() == 1,
                                                 caption_on, caption));
                if (!deliver_picture()) break;
            }
        }
        // The preview shows every frame, without the overlay text.
        if (options_.sink) options_.sink->present(picture.data());
        if (throttle && sound_started) {
            const std::uint64_t due = pacer.next_slot_ms();
            const std::uint64_t now = platform::now_ms();
            if (due > now + read_ms) {
                platform::sleep_ms(
                    static_cast<std::uint32_t>(std::min(due - now - read_ms, frame_ms)));
            }
        }
        events->buffer_free.set();
        released_ms = platform::now_ms();
    }

    const double cpu = static_cast<double>(thread_cpu_ns() - cpu_start) / 1e9;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    update_report([&](RecordingReport& rep) {
        rep.frames_delivered = delivered;
        rep.pictures_repeated = repeated;
        rep.frames_dropped = dropped;
        rep.sound_source_latency_ms = chain.capture->source_latency_ms();
        rep.cpu_seconds = cpu;
        rep.wall_seconds = wall;
    });

    // The end of the recording. Also after a failure in the loop the file is finished, so that
    // every frame and sound buffer delivered before it stays playable.
    chain.capture->stop();
    const media::Result stopped = chain.convert->stop();
    if (!failure && failed(stopped)) failure = Failure{42, std::string(TEXT_AVI00042)};
    finish_thread(failure.has_value());
}

}  // namespace qvx::recorder
