/*
 * Turns the samples of a recording into an AVI file through FFmpeg. MediaWriter keeps the set-up
 * and refuses calls made in the wrong state; start() builds an Impl, which owns the muxer, the
 * encoders and the file. Each sample goes from take_sample to write_video or write_sound, through
 * an encoder if one was selected, and on to write_packet_to. The source, path and target format
 * must be set before start(), and stop() writes the encoders' remaining packets and the trailer. A
 * writer destroyed without stop() writes no trailer.
 */
#include "recorder/media_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "recorder/avi_counts.h"
#include "recorder/byte_order.h"
#include "recorder/encoder_settings.h"
#include "recorder/muxer_file.h"
#include "recorder/recorder_types.h"
#include "recorder/volume_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

namespace qvx::recorder::media {

namespace {

constexpr std::int64_t UNITS_PER_SECOND = 10'000'000;  // sample times are in 100 ns units
constexpr std::uint64_t FRAMES_PER_SYNC = FRAME_RATE;  // the file reaches the disk every second
// The header with its stream lists and the reserve for the OpenDML index, well within this.
constexpr std::int64_t HEADER_READ_BYTES = 64 * 1024;
// Where the muxer ends the first RIFF and goes on in AVIX chunks (OpenDML).
constexpr std::int64_t FIRST_RIFF_BYTES = 1024LL * 1024 * 1024;

// The library's free functions take the address of a pointer and set it to null; each deleter
// gives them the address of its own copy.
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

}  // namespace

// Everything one recording holds. start() makes it, and it stays after stop() so that stats() and
// lasting_failure() still answer.
struct MediaWriter::Impl {
    ~Impl() { close(); }

    MuxerFile file;  // first: closed last, after the muxer let go of it

    AVFormatContext* format = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    CodecContextPtr video_codec;
    CodecContextPtr audio_codec;
    FramePtr video_frame;
    FramePtr audio_frame;
    PacketPtr packet;
    AVRational video_time_base{1, FRAME_RATE};
    std::int64_t time_per_frame = UNITS_PER_SECOND / FRAME_RATE;
    // Counts samples taken, while video_packets counts what reached the muxer; an encoder that
    // holds pictures back makes the two differ until finish().
    std::uint64_t video_frames = 0;
    std::uint64_t video_packets = 0;  // as the muxer counts them for the header
    std::uint64_t audio_bytes = 0;
    std::optional<AviCountFields> counts;  // where the header's lengths stand
    std::int64_t sound_position = 0;       // sample frames placed so far (silence included)
    std::int64_t sound_encoded = 0;        // sample frames handed to the sound encoder
    // Bytes before sound_fifo_start are encoded already; the waiting sound runs from there to the
    // end.
    std::vector<std::uint8_t> sound_fifo;
    std::size_t sound_fifo_start = 0;
    std::string video_encoder;
    std::string audio_encoder;
    std::uint32_t video_tag = 0;
    bool header_written = false;

    Result open_video(const Compressor* compressor, const MediaType& type) {
        time_per_frame = type.time_per_frame();
        // 500,000 units a picture give 10,000,000 / 500,000 = 20. A picture longer than a second
        // would give 0, which max() lifts to 1. The division needs a time above zero, which
        // MediaType::set_format_data checks.
        const int rate =
            static_cast<int>(std::max<std::int64_t>(1, UNITS_PER_SECOND / time_per_frame));
        video_time_base = AVRational{1, rate};
        video_stream = avformat_new_stream(format, nullptr);
        if (!video_stream) return MEDIA_E_NO_MEMORY;
        video_stream->time_base = video_time_base;
        video_stream->avg_frame_rate = AVRational{rate, 1};
        video_stream->r_frame_rate = AVRational{rate, 1};
        AVCodecParameters* par = video_stream->codecpar;
        if (!compressor) {
            // Uncompressed: the picture is stored as it stands, bottom row first. The muxer
            // writes RGB top-down unless the parameters carry its "BottomUp" marker.
            par->codec_type = AVMEDIA_TYPE_VIDEO;
            par->codec_id = AV_CODEC_ID_RAWVIDEO;
            par->codec_tag = 0;
            par->format = AV_PIX_FMT_BGR24;
            par->width = FRAME_WIDTH;
            par->height = FRAME_HEIGHT;
            par->bits_per_coded_sample = 24;
            par->bit_rate = static_cast<std::int64_t>(PICTURE_BYTES) * 8 * rate;
            static constexpr char MARKER[] = "BottomUp";  // nine bytes with its terminator
            // The parameters free this block with the library's own allocator, so it has to come
            // from there. The zeroed padding is required behind extradata but is not counted in
            // extradata_size.
            par->extradata = static_cast<std::uint8_t*>(
                av_mallocz(sizeof MARKER + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return MEDIA_E_NO_MEMORY;
            std::memcpy(par->extradata, MARKER, sizeof MARKER);
            par->extradata_size = sizeof MARKER;
            video_encoder = "rawvideo";
            return MEDIA_OK;
        }
        const VideoEncoderSettings settings = video_encoder_settings(*compressor, rate);
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
        if (!codec) return MEDIA_E_NOT_FOUND;
        video_codec.reset(avcodec_alloc_context3(codec));
        if (!video_codec) return MEDIA_E_NO_MEMORY;
        AVCodecContext* c = video_codec.get();
        c->width = settings.width;
        c->height = settings.height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = video_time_base;
        c->framerate = AVRational{rate, 1};
        c->gop_size = settings.gop_size;
        c->max_b_frames = settings.max_b_frames;
        c->thread_count = settings.thread_count;
        c->bit_rate = settings.bit_rate;
        c->codec_tag = settings.codec_tag;
        if (const int e = avcodec_open2(c, codec, nullptr); e < 0) return e;
        if (const int e = avcodec_parameters_from_context(par, c); e < 0) return e;
        // Set again, so the stream carries the tag from the settings whatever the opened encoder
        // left in its context.
        par->codec_tag = settings.codec_tag;
        video_frame.reset(av_frame_alloc());
        if (!video_frame) return MEDIA_E_NO_MEMORY;
        // av_frame_get_buffer works out the buffers from these three, so they come before it. It
        // may pad the rows; write_video allows for that.
        video_frame->format = c->pix_fmt;
        video_frame->width = c->width;
        video_frame->height = c->height;
        if (const int e = av_frame_get_buffer(video_frame.get(), 0); e < 0) return e;
        video_encoder = compressor->ffmpeg_encoder;
        video_tag = compressor->codec_tag;
        return MEDIA_OK;
    }

    Result open_audio(const Compressor* compressor) {
        audio_stream = avformat_new_stream(format, nullptr);
        if (!audio_stream) return MEDIA_E_NO_MEMORY;
        audio_stream->time_base = AVRational{1, SOUND_RATE};
        AVCodecParameters* par = audio_stream->codecpar;
        const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (!compressor) {
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = AV_CODEC_ID_PCM_S16LE;
            if (const int e = av_channel_layout_copy(&par->ch_layout, &stereo); e < 0) return e;
            par->sample_rate = SOUND_RATE;
            par->bits_per_coded_sample = 16;
            par->block_align = SOUND_BLOCK_ALIGN;
            par->bit_rate = SOUND_BYTES_PER_SECOND * 8;
            par->format = AV_SAMPLE_FMT_S16;
            audio_encoder = "pcm_s16le";
            return MEDIA_OK;
        }
        const SoundEncoderSettings settings = sound_encoder_settings(*compressor);
        const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
        if (!codec) return MEDIA_E_NOT_FOUND;
        audio_codec.reset(avcodec_alloc_context3(codec));
        if (!audio_codec) return MEDIA_E_NO_MEMORY;
        AVCodecContext* c = audio_codec.get();
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = settings.sample_rate;
        if (const int e = av_channel_layout_copy(&c->ch_layout, &stereo); e < 0) return e;
        c->time_base = AVRational{1, SOUND_RATE};
        c->thread_count = settings.thread_count;
        if (const int e = avcodec_open2(c, codec, nullptr); e < 0) return e;
        // The header's average byte rate is the bit rate over 8. The encoder leaves the bit
        // rate at the library's default (128 kbit/s, 16,000 bytes a second); the true rate is
        // one block per its samples (for Microsoft ADPCM 1,024 bytes per 1,012 sample frames,
        // 44,623 bytes a second), which players that seek or show a duration by it rely on.
        if (c->block_align > 0 && c->frame_size > 0) {
            // Adding half a frame_size rounds to the nearest: (44,100 x 1,024 + 506) / 1,012 gives
            // 44,623, where plain division would give 44,622.
            const std::int64_t bytes_per_second =
                (std::int64_t{SOUND_RATE} * c->block_align + c->frame_size / 2) / c->frame_size;
            c->bit_rate = bytes_per_second * 8;
        }
        // Copies the bit rate into the stream's parameters, so it must follow the correction
        // above.
        if (const int e = avcodec_parameters_from_context(par, c); e < 0) return e;
        audio_frame.reset(av_frame_alloc());
        if (!audio_frame) return MEDIA_E_NO_MEMORY;
        audio_frame->format = c->sample_fmt;
        // An encoder with no fixed frame size reports 0; it gets 1,024 sample frames at a time.
        audio_frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        if (const int e = av_channel_layout_copy(&audio_frame->ch_layout, &c->ch_layout); e < 0)
            return e;
        audio_frame->sample_rate = c->sample_rate;
        if (const int e = av_frame_get_buffer(audio_frame.get(), 0); e < 0) return e;
        audio_encoder = compressor->ffmpeg_encoder;
        return MEDIA_OK;
    }

    // Opens the encoders before the file, so a missing encoder leaves the disk untouched. Both
    // streams have to exist before the header is written. On failure the caller drops the whole
    // Impl, and its destructor cleans up what was made.
    Result open(const std::string& output_path, const MediaType& video_type,
                const Compressor* video, const Compressor* audio) {
        packet.reset(av_packet_alloc());
        if (!packet) return MEDIA_E_NO_MEMORY;
        if (const int e = avformat_alloc_output_context2(&format, nullptr, "avi", nullptr); e < 0)
            return e;
        if (auto r = open_video(video, video_type); failed(r)) return r;
        if (auto r = open_audio(audio); failed(r)) return r;
        if (auto r = file.open(output_path); failed(r)) return r;
        format->pb = file.io();
        format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        if (const int e = avformat_write_header(format, nullptr); e < 0) return e;
        header_written = true;
        // The header has to leave the buffer before it can be read back, and a failed write may
        // show only in io_error().
        file.flush();
        if (failed(file.io_error())) return file.io_error();
        std::vector<std::uint8_t> header(
            static_cast<std::size_t>(std::min<std::int64_t>(file.size(), HEADER_READ_BYTES)));
        // Cut to what was really read. If the fields are not found, counts stays empty and
        // write_counts does nothing, but the recording goes on.
        header.resize(file.read_at(0, header));
        counts = find_avi_count_fields(header);
        return MEDIA_OK;
    }

    Result write_packet_to(AVStream* stream, AVRational from) {
        packet->stream_index = stream->index;
        // The muxer may choose its own time base when it writes the header, so the times are
        // converted from the caller's to the stream's.
        av_packet_rescale_ts(packet.get(), from, stream->time_base);
        // Kept now, because av_packet_unref resets the size. The packet is released on failure as
        // well, ready for the next use, and only a packet the muxer accepted is counted.
        const int size = packet->size;
        const int e = av_write_frame(format, packet.get());
        av_packet_unref(packet.get());
        if (e < 0) return e;
        if (stream == video_stream) {
            ++video_packets;
        } else {
            audio_bytes += static_cast<std::uint64_t>(size);
        }
        return MEDIA_OK;
    }

    // Writes the lengths the muxer fills in only at the end (the sizes of the RIFF and of its
    // movi list, the picture count of the main header, each stream's length) as they stand, so
    // that a file cut short shows its length. Past the first RIFF the muxer has written the
    // first three for good, as an OpenDML file keeps them; the streams' lengths go on. Called
    // after a flush, at a packet's end.
    void write_counts() {
        if (!counts) return;
        auto clamp32 = [](std::uint64_t v) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu));
        };
        const auto size = static_cast<std::uint64_t>(file.size());
        if (file.size() < FIRST_RIFF_BYTES) {
            // The RIFF size leaves out its own eight bytes of name and size: a file of 1,000,008
            // bytes gets 1,000,000.
            file.patch_le32(AviCountFields::RIFF_SIZE, clamp32(size - 8));
            if (counts->movi_size != 0 && size > counts->movi_start) {
                file.patch_le32(counts->movi_size, clamp32(size - counts->movi_start));
            }
            file.patch_le32(counts->total_frames, clamp32(video_packets));
        }
        const auto& lengths = counts->stream_lengths;
        if (static_cast<std::size_t>(video_stream->index) < lengths.size()) {
            file.patch_le32(lengths[static_cast<std::size_t>(video_stream->index)],
                            clamp32(video_packets));
        }
        // Sound length is counted in blocks: for PCM with 4-byte blocks 176,400 bytes are 44,100,
        // for ADPCM with 1,024-byte blocks 102,400 bytes are 100. The test below keeps a block
        // size of 0 out of the division.
        const int block = audio_stream->codecpar->block_align;
        if (block > 0 && static_cast<std::size_t>(audio_stream->index) < lengths.size()) {
            file.patch_le32(lengths[static_cast<std::size_t>(audio_stream->index)],
                            clamp32(audio_bytes / static_cast<std::uint64_t>(block)));
        }
    }

    Result drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int e = avcodec_receive_packet(codec, packet.get());
            // EAGAIN means the encoder wants more input, EOF that it has been emptied after the
            // closing null frame. Both end the loop normally.
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return MEDIA_OK;
            if (e < 0) return e;
            if (auto r = write_packet_to(stream, codec->time_base); failed(r)) return r;
        }
    }

    Result write_video(const MediaSample& sample) {
        // The source must deliver the layout video_picture() names: 294,912 bytes of I420 for an
        // encoder, 589,824 bytes of BGR without one. The check also keeps the copies below within
        // the sample.
        const std::size_t expected = video_codec ? PICTURE_YUV420_BYTES : PICTURE_BYTES;
        if (sample.data().size() != expected) return MEDIA_E_INVALID;
        // Gives the number of the picture slot nearest to the sample's time, which evens out small
        // shifts: at 20 frames a second both 1,500,000 and 1,490,000 units give 3.
        const std::int64_t index =
            av_rescale_rnd(sample.start_time(), video_time_base.den,
                           UNITS_PER_SECOND * video_time_base.num, AV_ROUND_NEAR_INF);
        if (!video_codec) {
            if (const int e = av_new_packet(packet.get(), static_cast<int>(PICTURE_BYTES)); e < 0)
                return e;
            std::memcpy(packet->data, sample.data().data(), PICTURE_BYTES);
            // Uncompressed pictures are decoded in the order shown and each stands alone, so the
            // two times are equal and every one is a key frame.
            packet->pts = packet->dts = index;
            packet->duration = 1;
            packet->flags |= AV_PKT_FLAG_KEY;
            if (auto r = write_packet_to(video_stream, video_time_base); failed(r)) return r;
        } else {
            // The encoder may still hold the buffer of the picture before; this gives the frame a
            // fresh one in that case, so that picture is not overwritten.
            if (const int e = av_frame_make_writable(video_frame.get()); e < 0) return e;
            // The sample is the encoder's own picture already (I420, top row first): its
            // planes are copied row by row into the frame's, whose rows may be padded.
            const std::uint8_t* from = sample.data().data();
            const int widths[3] = {FRAME_WIDTH, FRAME_WIDTH / 2, FRAME_WIDTH / 2};
            const int heights[3] = {FRAME_HEIGHT, FRAME_HEIGHT / 2, FRAME_HEIGHT / 2};
            for (int plane = 0; plane < 3; ++plane) {
                for (int row = 0; row < heights[plane]; ++row) {
                    std::memcpy(video_frame->data[plane] +
                                    static_cast<std::ptrdiff_t>(row) * video_frame->linesize[plane],
                                from, static_cast<std::size_t>(widths[plane]));
                    from += widths[plane];
                }
            }
            video_frame->pts = index;
            if (const int e = avcodec_send_frame(video_codec.get(), video_frame.get()); e < 0)
                return e;
            if (auto r = drain(video_codec.get(), video_stream); failed(r)) return r;
        }
        ++video_frames;
        // After pictures 20, 40 and so on. The flush comes first so that file.size() ends at a
        // whole packet, and the counts are patched before the sync so that they go to the disk
        // with it.
        if (video_frames % FRAMES_PER_SYNC == 0) {
            file.flush();
            write_counts();
            file.sync_soon();
        }
        return MEDIA_OK;
    }

    // Appends sound at sound_position and moves it on; a null pointer stands for silence. With an
    // encoder the sound waits in the FIFO, without one it goes to the muxer at once.
    Result place_sound(const std::uint8_t* bytes, std::size_t frames) {
        if (!audio_codec) {
            // PCM goes straight in, in packets of at most a second.
            while (frames > 0) {
                const std::size_t now = std::min<std::size_t>(frames, SOUND_RATE);
                const int size = static_cast<int>(now * SOUND_BLOCK_ALIGN);
                if (const int e = av_new_packet(packet.get(), size); e < 0) return e;
                if (bytes) {
                    std::memcpy(packet->data, bytes, static_cast<std::size_t>(size));
                    bytes += size;
                } else {
                    std::memset(packet->data, 0, static_cast<std::size_t>(size));
                }
                packet->pts = packet->dts = sound_position;
                packet->duration = static_cast<std::int64_t>(now);
                packet->flags |= AV_PKT_FLAG_KEY;
                if (auto r = write_packet_to(audio_stream, AVRational{1, SOUND_RATE}); failed(r))
                    return r;
                sound_position += static_cast<std::int64_t>(now);
                frames -= now;
            }
            return MEDIA_OK;
        }
        const std::size_t size = frames * SOUND_BLOCK_ALIGN;
        const std::size_t old = sound_fifo.size();
        sound_fifo.resize(old + size);
        if (bytes) {
            std::memcpy(sound_fifo.data() + old, bytes, size);
        } else {
            std::memset(sound_fifo.data() + old, 0, size);
        }
        // Counts sound as placed when it enters the FIFO, not when it is encoded, because
        // write_sound measures the next gap from here.
        sound_position += static_cast<std::int64_t>(frames);
        return encode_sound(false);
    }

    // Encodes every whole encoder frame waiting in the FIFO (and, at the end, the rest padded
    // with silence).
    Result encode_sound(bool final_frame) {
        // For ADPCM 1,012 sample frames of 4 bytes make 4,048 bytes. With 10,000 bytes waiting,
        // two frames are encoded and 1,904 bytes stay for the next call.
        const std::size_t frame_bytes =
            static_cast<std::size_t>(audio_frame->nb_samples) * SOUND_BLOCK_ALIGN;
        for (;;) {
            const std::size_t waiting = sound_fifo.size() - sound_fifo_start;
            // At the end a part frame still goes through, but an empty FIFO does not, or silence
            // would be added for nothing.
            if (waiting < frame_bytes && !(final_frame && waiting > 0)) break;
            if (const int e = av_frame_make_writable(audio_frame.get()); e < 0) return e;
            const std::size_t take = std::min(waiting, frame_bytes);
            std::memcpy(audio_frame->data[0], sound_fifo.data() + sound_fifo_start, take);
            if (take < frame_bytes) std::memset(audio_frame->data[0] + take, 0, frame_bytes - take);
            sound_fifo_start += take;
            audio_frame->pts = sound_encoded;
            sound_encoded += audio_frame->nb_samples;
            if (const int e = avcodec_send_frame(audio_codec.get(), audio_frame.get()); e < 0)
                return e;
            if (auto r = drain(audio_codec.get(), audio_stream); failed(r)) return r;
        }
        // The used front is removed only once it makes up half the vector, so that the rest is not
        // moved on every call: 8,096 of 10,000 bytes used is enough.
        if (sound_fifo_start > 0 && sound_fifo_start * 2 >= sound_fifo.size()) {
            sound_fifo.erase(sound_fifo.begin(),
                             sound_fifo.begin() + static_cast<std::ptrdiff_t>(sound_fifo_start));
            sound_fifo_start = 0;
        }
        return MEDIA_OK;
    }

    Result write_sound(const MediaSample& sample) {
        // AVI sound carries no time stamps: the sound is placed by its sample times, and a gap
        // before a sample (the first one starts three frames after the picture) is silence.
        const std::int64_t start =
            av_rescale_rnd(sample.start_time(), SOUND_RATE, UNITS_PER_SECOND, AV_ROUND_NEAR_INF);
        // A first sample at 150 ms (1,500,000 units) gives 1,500,000 x 44,100 / 10,000,000 = 6,615
        // sample frames of silence. A sample that starts at or before sound_position is simply
        // appended.
        if (start > sound_position) {
            if (auto r = place_sound(nullptr, static_cast<std::size_t>(start - sound_position));
                failed(r)) {
                return r;
            }
        }
        const std::size_t frames = sample.data().size() / SOUND_BLOCK_ALIGN;
        return place_sound(sample.data().data(), frames);
    }

    // Goes on after a failure so that as much of the file as possible is completed, and returns
    // the first error met. The order is fixed: the rest of the FIFO, then a null frame to each
    // encoder to get its held packets, and the trailer after the last packet.
    Result finish() {
        Result result = MEDIA_OK;
        if (!header_written) return result;
        if (audio_codec) {
            if (auto r = encode_sound(true); failed(r)) result = r;
            if (avcodec_send_frame(audio_codec.get(), nullptr) >= 0) {
                if (auto r = drain(audio_codec.get(), audio_stream); failed(r) && !failed(result))
                    result = r;
            }
        }
        if (video_codec && avcodec_send_frame(video_codec.get(), nullptr) >= 0) {
            if (auto r = drain(video_codec.get(), video_stream); failed(r) && !failed(result))
                result = r;
        }
        if (const int e = av_write_trailer(format); e < 0 && !failed(result)) result = e;
        header_written = false;
        file.flush();
        return result;
    }

    void close() {
        if (format) {
            // The I/O context belongs to file, which closes it below. Setting format to null lets
            // close() run twice, from stop() and again from the destructor.
            format->pb = nullptr;
            avformat_free_context(format);
            format = nullptr;
        }
        file.close();
    }
};

MediaWriter::MediaWriter(const EncoderCatalog& catalog, const FaultPlan* faults)
    : faults_(faults), catalog_(catalog) {}

MediaWriter::~MediaWriter() {
    // Released without stopping: whatever the file holds stays as it is.
    if (source_) source_->attach(nullptr);
}

Result MediaWriter::video_compressors(CompressorList** out) {
    ++video_lists_requested_;
    if (auto r = injected(faults_, Step::GET_VIDEO_COMPRESSORS); failed(r)) return r;
    if (!out) return MEDIA_E_INVALID;
    // Made once and handed out again, so a selection made in it is still there when start() reads
    // it. The writer keeps ownership.
    if (!video_list_) {
        video_list_ =
            std::make_unique<CompressorList>(installed_video_compressors(catalog_), faults_, true);
    }
    *out = video_list_.get();
    return MEDIA_OK;
}

Result MediaWriter::audio_compressors(CompressorList** out) {
    ++audio_lists_requested_;
    if (!out) return MEDIA_E_INVALID;
    if (!audio_list_) {
        audio_list_ =
            std::make_unique<CompressorList>(installed_audio_compressors(catalog_), faults_, false);
    }
    *out = audio_list_.get();
    return MEDIA_OK;
}

Result MediaWriter::set_source(SampleSource* source) {
    if (auto r = injected(faults_, Step::SET_CONVERT_SOURCE); failed(r)) return r;
    if (!source || started_) return MEDIA_E_STATE;
    if (source_) source_->attach(nullptr);
    source_ = source;
    source_->attach(this);
    return MEDIA_OK;
}

// Only looks at the path and creates nothing; start() opens the file. Errors of the system come
// back negated, so a missing folder (ENOENT, 2) gives -2, which is MEDIA_E_NOT_FOUND. path_
// changes only when every check has passed.
Result MediaWriter::set_output_file(const std::string& path) {
    if (auto r = injected(faults_, Step::SET_OUTPUT_FILE); failed(r)) return r;
    if (path.empty() || started_) return MEDIA_E_INVALID;
    const std::string folder = folder_of(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    // AT_EACCESS: the rights this process really has; a read-only mount refuses even root.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return -errno;
    // A path that does not exist yet passes. An existing one must be a regular file; anything
    // else, not only a folder, gives -EISDIR.
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return -EISDIR;
        if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return -errno;
    }
    path_ = path;
    return MEDIA_OK;
}

Result MediaWriter::set_target_format(int format) {
    if (auto r = injected(faults_, Step::SET_TARGET_FORMAT); failed(r)) return r;
    if (format != TARGET_FORMAT_AVI) return MEDIA_E_INVALID;
    target_set_ = true;
    return MEDIA_OK;
}

Result MediaWriter::start() {
    if (auto r = injected(faults_, Step::START_CONVERT); failed(r)) return r;
    if (started_ || !source_ || path_.empty() || !target_set_) return MEDIA_E_STATE;
    const MediaType* video = source_->media_type(STREAM_VIDEO);
    const MediaType* sound = source_->media_type(STREAM_SOUND);
    if (!video || !sound) return MEDIA_E_STATE;
    auto impl = std::make_unique<Impl>();
    // No list requested or nothing selected in it gives null, which open() takes as uncompressed.
    const Result r = impl->open(path_, *video, video_list_ ? video_list_->selected() : nullptr,
                                audio_list_ ? audio_list_->selected() : nullptr);
    if (failed(r)) {
        // A file that never got its header is no recording: take back what this start made.
        const bool remove = impl->file.created();
        // This closes the file and takes the answer to created() with it, so that was asked first.
        // A file that was there before this start is kept.
        impl.reset();
        if (remove) ::unlink(path_.c_str());
        return r;
    }
    // Replaced only on success, so after a failed start the figures of the recording before
    // remain.
    impl_ = std::move(impl);
    started_ = true;
    return MEDIA_OK;
}

Result MediaWriter::stop() {
    if (!started_ || !impl_) return MEDIA_E_STATE;
    Result r = injected(faults_, Step::STOP_CONVERT);
    // Runs even when a fault was injected, so the file is finished all the same; the injected
    // fault is still the one reported.
    const Result finished = impl_->finish();
    if (!failed(r)) r = finished;
    // A write failure was reported by the frame loop already; the file is finished as far as
    // the disk let it be, which is what stopping promises.
    if (failed(r) && r == impl_->file.io_error()) r = MEDIA_OK;
    impl_->close();
    started_ = false;
    return r;
}

Result MediaWriter::take_sample(const MediaSample& sample) {
    if (!started_ || !impl_) return MEDIA_E_STATE;
    return sample.stream() == STREAM_VIDEO ? impl_->write_video(sample)
                                           : impl_->write_sound(sample);
}

VideoPicture MediaWriter::video_picture() const {
    // The same choice start() makes: with a compressor selected write_video expects I420,
    // otherwise BGR with the bottom row first.
    return video_list_ && video_list_->selected() ? VideoPicture::YUV420
                                                  : VideoPicture::BGR_BOTTOM_UP;
}

Result MediaWriter::lasting_failure() const {
    return impl_ ? impl_->file.io_error() : MEDIA_OK;
}

WriterStats MediaWriter::stats() const {
    WriterStats s;
    s.audio_lists_requested = audio_lists_requested_;
    s.video_lists_requested = video_lists_requested_;
    if (impl_) {
        s.video_frames = impl_->video_frames;
        s.sound_samples = static_cast<std::uint64_t>(impl_->sound_position);
        s.bytes_written = impl_->file.bytes_written();
        s.video_encoder = impl_->video_encoder;
        s.audio_encoder = impl_->audio_encoder;
        s.video_tag = impl_->video_tag;
        s.io_error = impl_->file.io_error();
    }
    return s;
}

}  // namespace qvx::recorder::media
