#include "recorder/media_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <thread>

#include "recorder/recorder_types.h"
#include "recorder/volume_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace qvx::recorder::media {

namespace {

constexpr std::int64_t UNITS_PER_SECOND = 10'000'000;  // sample times are in 100 ns units
// The bit rates the size estimate counts on: 5,100 KB a minute for Xvid, 1,700 for div3.
constexpr std::int64_t XVID_BIT_RATE = 5'100LL * 1'024 * 8 / 60;
constexpr std::int64_t DIV3_BIT_RATE = 1'700LL * 1'024 * 8 / 60;
// A key frame every five seconds: a lesson can be searched, and a damaged stretch heals soon.
constexpr int KEY_FRAME_INTERVAL = FRAME_RATE * 5;
constexpr std::uint64_t FRAMES_PER_SYNC = FRAME_RATE;  // the file reaches the disk every second

constexpr std::uint32_t four_cc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24);
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
std::int64_t get_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

bool same_guid(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

// fdatasync() off the recording thread: once a second the written part of the file is pushed
// to the disk, so a crash or a power cut loses at most the last second or so, and the frame
// loop never waits for the disk to catch up.
class FileSyncer {
  public:
    explicit FileSyncer(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~FileSyncer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    void request() {
        {
            std::lock_guard lock(mutex_);
            requested_ = true;
        }
        wake_.notify_one();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return requested_ || stopping_; });
            if (stopping_) return;
            requested_ = false;
            lock.unlock();
            (void)fdatasync(fd_);
            lock.lock();
        }
    }

    const int fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: started when everything it uses exists
};

}  // namespace

// --- Format blocks ------------------------------------------------------------------------

std::array<std::uint8_t, VIDEO_INFO_BYTES> video_info_header(std::int32_t frame_rate) {
    std::array<std::uint8_t, VIDEO_INFO_BYTES> block{};
    std::uint8_t* p = block.data();
    // Source and target rectangles stay 0.
    put_le32(p + 32, static_cast<std::uint32_t>(frame_rate) * 4'718'592u);
    put_le32(p + 36, 0);
    put_le64(p + 40, static_cast<std::uint64_t>(UNITS_PER_SECOND / std::max(frame_rate, 1)));
    std::uint8_t* bih = p + 48;
    put_le32(bih + 0, 40);
    put_le32(bih + 4, FRAME_WIDTH);
    put_le32(bih + 8, FRAME_HEIGHT);  // positive: bottom row first
    put_le16(bih + 12, 1);
    put_le16(bih + 14, 24);
    put_le32(bih + 16, 0);
    put_le32(bih + 20, static_cast<std::uint32_t>(PICTURE_BYTES));
    return block;
}

std::array<std::uint8_t, WAVE_FORMAT_BYTES> wave_format_pcm() {
    std::array<std::uint8_t, WAVE_FORMAT_BYTES> block{};
    std::uint8_t* p = block.data();
    put_le16(p + 0, 1);
    put_le16(p + 2, SOUND_CHANNELS);
    put_le32(p + 4, SOUND_RATE);
    put_le32(p + 8, SOUND_BYTES_PER_SECOND);
    put_le16(p + 12, SOUND_BLOCK_ALIGN);
    put_le16(p + 14, 16);
    put_le16(p + 16, 0);
    return block;
}

// --- Faults --------------------------------------------------------------------------------

void FaultPlan::fail(Step step, std::uint32_t after_calls, Result result, std::uint32_t times) {
    std::lock_guard lock(mutex_);
    faults_[step] = Fault{after_calls, result, times};
}

Result FaultPlan::check(Step step) const {
    std::lock_guard lock(mutex_);
    const std::uint32_t call = ++calls_[step];
    const auto it = faults_.find(step);
    if (it == faults_.end() || call <= it->second.after_calls) return MEDIA_OK;
    if (call - it->second.after_calls > it->second.times) return MEDIA_OK;
    return it->second.result;
}

std::uint32_t FaultPlan::calls(Step step) const {
    std::lock_guard lock(mutex_);
    const auto it = calls_.find(step);
    return it == calls_.end() ? 0 : it->second;
}

Result injected(const FaultPlan* plan, Step step) {
    return plan ? plan->check(step) : MEDIA_OK;
}

bool EncoderCatalog::has(const std::string& ffmpeg_name) const {
    if (hidden.count(ffmpeg_name) != 0) return false;
    return avcodec_find_encoder_by_name(ffmpeg_name.c_str()) != nullptr;
}

// --- Media types ---------------------------------------------------------------------------

Result MediaType::step(Step video_step) const {
    // The sound type's results are never looked at by the recording thread; faults are
    // injected into the video type only.
    return video_ ? injected(faults_, video_step) : MEDIA_OK;
}

Result MediaType::set_major_type(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_MAJOR_TYPE); failed(r)) return r;
    if (same_guid(guid, MEDIATYPE_VIDEO)) {
        kind_ = Kind::VIDEO;
    } else if (same_guid(guid, MEDIATYPE_AUDIO)) {
        kind_ = Kind::SOUND;
    } else {
        return MEDIA_E_INVALID;
    }
    return MEDIA_OK;
}

Result MediaType::set_subtype(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_SUBTYPE); failed(r)) return r;
    const bool ok = (kind_ == Kind::VIDEO && same_guid(guid, MEDIASUBTYPE_RGB24)) ||
                    (kind_ == Kind::SOUND && same_guid(guid, MEDIASUBTYPE_PCM));
    if (!ok) return MEDIA_E_INVALID;
    subtype_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_format_type(std::string_view guid) {
    if (auto r = step(Step::SET_VIDEO_FORMAT_TYPE); failed(r)) return r;
    const bool ok = (kind_ == Kind::VIDEO && same_guid(guid, FORMAT_VIDEOINFO)) ||
                    (kind_ == Kind::SOUND && same_guid(guid, FORMAT_WAVEFORMATEX));
    if (!ok) return MEDIA_E_INVALID;
    format_type_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_format_data(std::span<const std::uint8_t> block) {
    if (auto r = step(Step::SET_VIDEO_FORMAT_DATA); failed(r)) return r;
    if (!format_type_ok_) return MEDIA_E_STATE;
    if (kind_ == Kind::VIDEO) {
        // The chain records one picture format: 512 x 384, 24 bits, uncompressed, bottom-up.
        if (block.size() != VIDEO_INFO_BYTES) return MEDIA_E_INVALID;
        const std::uint8_t* bih = block.data() + 48;
        const std::int64_t per_frame = get_le64(block.data() + 40);
        if (get_le32(bih) != 40 || static_cast<std::int32_t>(get_le32(bih + 4)) != FRAME_WIDTH ||
            static_cast<std::int32_t>(get_le32(bih + 8)) != FRAME_HEIGHT ||
            get_le16(bih + 12) != 1 || get_le16(bih + 14) != 24 || get_le32(bih + 16) != 0 ||
            per_frame <= 0) {
            return MEDIA_E_INVALID;
        }
        width_ = FRAME_WIDTH;
        height_ = FRAME_HEIGHT;
        time_per_frame_ = per_frame;
    } else {
        if (block.size() != WAVE_FORMAT_BYTES) return MEDIA_E_INVALID;
        const std::uint8_t* p = block.data();
        if (get_le16(p) != 1 || get_le16(p + 2) != SOUND_CHANNELS ||
            get_le32(p + 4) != SOUND_RATE || get_le32(p + 8) != SOUND_BYTES_PER_SECOND ||
            get_le16(p + 12) != SOUND_BLOCK_ALIGN || get_le16(p + 14) != 16) {
            return MEDIA_E_INVALID;
        }
    }
    format_ok_ = true;
    return MEDIA_OK;
}

Result MediaType::set_fixed_size_samples(bool fixed) {
    if (auto r = step(Step::SET_VIDEO_FIXED_SIZE); failed(r)) return r;
    fixed_size_ = fixed;
    fixed_size_set_ = true;
    return MEDIA_OK;
}

Result MediaType::set_sample_size(std::uint32_t bytes) {
    if (auto r = step(Step::SET_VIDEO_SAMPLE_SIZE); failed(r)) return r;
    const std::uint32_t expected = kind_ == Kind::VIDEO
                                       ? static_cast<std::uint32_t>(PICTURE_BYTES)
                                       : static_cast<std::uint32_t>(SOUND_BYTES_PER_SECOND);
    if (kind_ == Kind::UNKNOWN || bytes != expected) return MEDIA_E_INVALID;
    sample_size_ = bytes;
    return MEDIA_OK;
}

bool MediaType::complete() const {
    if (kind_ == Kind::UNKNOWN || !subtype_ok_ || !format_type_ok_ || !format_ok_ ||
        !fixed_size_set_ || sample_size_ == 0) {
        return false;
    }
    // Video samples vary in size once compressed; sound samples are whole blocks.
    return kind_ == Kind::VIDEO ? !fixed_size_ : fixed_size_;
}

// --- Compressor lists ----------------------------------------------------------------------

Result CompressorList::find(std::string_view display_name, std::int32_t* index) const {
    if (video_) {
        if (auto r = injected(faults_, Step::FIND_VIDEO_COMPRESSOR); failed(r)) return r;
    }
    if (!index) return MEDIA_E_INVALID;
    *index = -1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (same_guid(entries_[i].display_name, display_name)) {
            *index = static_cast<std::int32_t>(i);
            break;
        }
    }
    return MEDIA_OK;
}

Result CompressorList::select(std::int32_t index) {
    if (video_) {
        if (auto r = injected(faults_, Step::SELECT_VIDEO_COMPRESSOR); failed(r)) return r;
    }
    if (index < -1 || index >= static_cast<std::int32_t>(entries_.size())) return MEDIA_E_INVALID;
    selected_ = index;
    return MEDIA_OK;
}

const Compressor* CompressorList::selected() const {
    return selected_ < 0 ? nullptr : &entries_[static_cast<std::size_t>(selected_)];
}

// --- Samples and the source ----------------------------------------------------------------

void MediaSample::reset(int stream, const FaultPlan* faults) {
    stream_ = stream;
    faults_ = faults;
    length_ = 0;
    start_ = stop_ = media_start_ = media_stop_ = 0;
    sync_ = false;
    timed_ = false;
}

Result MediaSample::set_data(std::span<const std::uint8_t> data) {
    if (auto r = injected(faults_,
                          stream_ == STREAM_VIDEO ? Step::SET_VIDEO_DATA : Step::SET_SOUND_DATA);
        failed(r)) {
        return r;
    }
    if (bytes_.size() < data.size()) bytes_.resize(data.size());
    if (!data.empty()) std::memcpy(bytes_.data(), data.data(), data.size());
    length_ = data.size();
    return MEDIA_OK;
}

Result MediaSample::set_time(std::int64_t start, std::int64_t stop) {
    if (stream_ == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::SET_VIDEO_TIME); failed(r)) return r;
    }
    if (stop < start) return MEDIA_E_INVALID;
    start_ = start;
    stop_ = stop;
    timed_ = true;
    return MEDIA_OK;
}

Result MediaSample::set_media_time(std::int64_t start, std::int64_t stop) {
    if (stream_ == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::SET_MEDIA_TIME); failed(r)) return r;
    }
    if (stop < start) return MEDIA_E_INVALID;
    media_start_ = start;
    media_stop_ = stop;
    return MEDIA_OK;
}

Result MediaSample::set_sync_point(bool sync) {
    if (stream_ == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::SET_SYNC_POINT); failed(r)) return r;
    }
    sync_ = sync;
    return MEDIA_OK;
}

struct SampleSource::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<MediaSample>> free;
};

void SampleSource::Return::operator()(MediaSample* sample) const {
    std::unique_ptr<MediaSample> owned(sample);
    if (!pool) return;
    std::lock_guard lock(pool->mutex);
    // A recording uses two samples at a time; a few spares are plenty.
    if (pool->free.size() < 4) pool->free.push_back(std::move(owned));
}

SampleSource::SampleSource(const FaultPlan* faults)
    : faults_(faults), pool_(std::make_shared<Pool>()) {}

SampleSource::~SampleSource() = default;

Result SampleSource::set_stream_count(int count) {
    if (auto r = injected(faults_, Step::SET_STREAM_COUNT); failed(r)) return r;
    if (count != 2) return MEDIA_E_INVALID;
    stream_count_ = count;
    return MEDIA_OK;
}

Result SampleSource::set_media_type(int stream, const MediaType& type) {
    if (stream == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::SET_VIDEO_MEDIA_TYPE); failed(r)) return r;
    } else if (stream == STREAM_SOUND) {
        if (auto r = injected(faults_, Step::SET_AUDIO_MEDIA_TYPE); failed(r)) return r;
    }
    if (stream < 0 || stream >= stream_count_ || !type.complete()) return MEDIA_E_INVALID;
    if (stream == STREAM_VIDEO && type.kind() == MediaType::Kind::VIDEO) {
        video_type_ = type;
    } else if (stream == STREAM_SOUND && type.kind() == MediaType::Kind::SOUND) {
        sound_type_ = type;
    } else {
        return MEDIA_E_INVALID;
    }
    return MEDIA_OK;
}

const MediaType* SampleSource::media_type(int stream) const {
    if (stream == STREAM_VIDEO && video_type_) return &*video_type_;
    if (stream == STREAM_SOUND && sound_type_) return &*sound_type_;
    return nullptr;
}

Result SampleSource::get_sample_buffer(int stream, std::uint32_t /*timeout_ms*/, SamplePtr& out) {
    if (auto r = injected(faults_,
                          stream == STREAM_VIDEO ? Step::GET_VIDEO_SAMPLE : Step::GET_SOUND_SAMPLE);
        failed(r)) {
        return r;
    }
    if (!media_type(stream)) return MEDIA_E_STATE;
    if (!sink_) return MEDIA_E_STATE;
    if (const Result lasting = sink_->lasting_failure(); failed(lasting)) return lasting;
    std::unique_ptr<MediaSample> sample;
    {
        std::lock_guard lock(pool_->mutex);
        if (!pool_->free.empty()) {
            sample = std::move(pool_->free.back());
            pool_->free.pop_back();
        }
    }
    if (!sample) sample = std::make_unique<MediaSample>();
    sample->reset(stream, faults_);
    out = SamplePtr(sample.release(), Return{pool_});
    return MEDIA_OK;
}

Result SampleSource::deliver(int stream, std::uint32_t /*timeout_ms*/, SamplePtr sample) {
    if (stream == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::DELIVER_VIDEO); failed(r)) return r;
    }
    if (!sample || sample->stream() != stream || !sink_) return MEDIA_E_STATE;
    return sink_->take_sample(*sample);
}

// --- The convert object --------------------------------------------------------------------

struct MediaWriter::Impl {
    ~Impl() { close(); }

    // The file, written through our own I/O callbacks so that a write failure is kept apart
    // from the muxer: once a write fails, nothing at or after that offset is written again
    // (the file stays a clean prefix), while the in-place updates of the header and of the
    // OpenDML index that finishing the file makes still go through.
    int fd = -1;
    bool created = false;
    std::string path;
    std::int64_t position = 0;
    std::int64_t logical_size = 0;
    std::int64_t failed_at = std::numeric_limits<std::int64_t>::max();
    Result io_error = MEDIA_OK;
    std::uint64_t bytes_written = 0;
    std::unique_ptr<FileSyncer> syncer;

    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVStream* video_stream = nullptr;
    AVStream* audio_stream = nullptr;
    CodecContextPtr video_codec;
    CodecContextPtr audio_codec;
    FramePtr video_frame;
    FramePtr audio_frame;
    PacketPtr packet;
    SwsPtr scaler;
    AVRational video_time_base{1, FRAME_RATE};
    std::int64_t time_per_frame = UNITS_PER_SECOND / FRAME_RATE;
    std::uint64_t video_frames = 0;
    std::int64_t sound_position = 0;  // sample frames placed so far (silence included)
    std::int64_t sound_encoded = 0;   // sample frames handed to the sound encoder
    std::vector<std::uint8_t> sound_fifo;
    std::size_t sound_fifo_start = 0;
    std::string video_encoder;
    std::string audio_encoder;
    std::uint32_t video_tag = 0;
    bool header_written = false;

    static int write_packet(void* opaque, std::uint8_t* buffer, int size) {
        static_cast<Impl*>(opaque)->write_at(buffer, size);
        return size;
    }
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        if (whence & AVSEEK_SIZE) return self->logical_size;
        whence &= ~AVSEEK_FORCE;
        std::int64_t target = 0;
        switch (whence) {
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = self->position + offset;
                break;
            case SEEK_END:
                target = self->logical_size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (target < 0) return AVERROR(EINVAL);
        self->position = target;
        return target;
    }

    void write_at(const std::uint8_t* buffer, int size) {
        std::int64_t at = position;
        position += size;
        logical_size = std::max(logical_size, position);
        if (at >= failed_at) return;
        std::size_t left = static_cast<std::size_t>(std::min<std::int64_t>(size, failed_at - at));
        while (left > 0) {
            const ssize_t n = pwrite(fd, buffer, left, at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const Result error = n < 0 ? -errno : MEDIA_E_STATE;
                failed_at = std::min(failed_at, at);
                if (!failed(io_error)) io_error = error;
                return;
            }
            buffer += n;
            at += n;
            left -= static_cast<std::size_t>(n);
            bytes_written += static_cast<std::uint64_t>(n);
        }
    }

    Result open_file() {
        struct stat st {};
        const bool existed = ::stat(path.c_str(), &st) == 0;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return -errno;
        created = !existed;
        constexpr int IO_BUFFER_BYTES = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(IO_BUFFER_BYTES));
        if (!buffer) return MEDIA_E_NO_MEMORY;
        io = avio_alloc_context(buffer, IO_BUFFER_BYTES, 1, this, nullptr, &Impl::write_packet,
                                &Impl::seek);
        if (!io) {
            av_free(buffer);
            return MEDIA_E_NO_MEMORY;
        }
        return MEDIA_OK;
    }

    Result open_video(const Compressor* compressor, const MediaType& type) {
        time_per_frame = type.time_per_frame();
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
            par->extradata = static_cast<std::uint8_t*>(
                av_mallocz(sizeof MARKER + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata) return MEDIA_E_NO_MEMORY;
            std::memcpy(par->extradata, MARKER, sizeof MARKER);
            par->extradata_size = sizeof MARKER;
            video_encoder = "rawvideo";
            return MEDIA_OK;
        }
        const AVCodec* codec = avcodec_find_encoder_by_name(compressor->ffmpeg_encoder.c_str());
        if (!codec) return MEDIA_E_NOT_FOUND;
        video_codec.reset(avcodec_alloc_context3(codec));
        if (!video_codec) return MEDIA_E_NO_MEMORY;
        AVCodecContext* c = video_codec.get();
        c->width = FRAME_WIDTH;
        c->height = FRAME_HEIGHT;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = video_time_base;
        c->framerate = AVRational{rate, 1};
        c->gop_size = KEY_FRAME_INTERVAL;
        c->max_b_frames = 0;
        c->thread_count = 1;
        c->bit_rate =
            compressor->codec_tag == four_cc('D', 'I', 'V', '3') ? DIV3_BIT_RATE : XVID_BIT_RATE;
        c->codec_tag = compressor->codec_tag;
        if (const int e = avcodec_open2(c, codec, nullptr); e < 0) return e;
        if (const int e = avcodec_parameters_from_context(par, c); e < 0) return e;
        par->codec_tag = compressor->codec_tag;
        video_frame.reset(av_frame_alloc());
        if (!video_frame) return MEDIA_E_NO_MEMORY;
        video_frame->format = c->pix_fmt;
        video_frame->width = c->width;
        video_frame->height = c->height;
        if (const int e = av_frame_get_buffer(video_frame.get(), 0); e < 0) return e;
        scaler.reset(sws_getContext(FRAME_WIDTH, FRAME_HEIGHT, AV_PIX_FMT_BGR24, FRAME_WIDTH,
                                    FRAME_HEIGHT, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr));
        if (!scaler) return MEDIA_E_NO_MEMORY;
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
        const AVCodec* codec = avcodec_find_encoder_by_name(compressor->ffmpeg_encoder.c_str());
        if (!codec) return MEDIA_E_NOT_FOUND;
        audio_codec.reset(avcodec_alloc_context3(codec));
        if (!audio_codec) return MEDIA_E_NO_MEMORY;
        AVCodecContext* c = audio_codec.get();
        c->sample_fmt = AV_SAMPLE_FMT_S16;
        c->sample_rate = SOUND_RATE;
        if (const int e = av_channel_layout_copy(&c->ch_layout, &stereo); e < 0) return e;
        c->time_base = AVRational{1, SOUND_RATE};
        c->thread_count = 1;
        if (const int e = avcodec_open2(c, codec, nullptr); e < 0) return e;
        if (const int e = avcodec_parameters_from_context(par, c); e < 0) return e;
        audio_frame.reset(av_frame_alloc());
        if (!audio_frame) return MEDIA_E_NO_MEMORY;
        audio_frame->format = c->sample_fmt;
        audio_frame->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
        if (const int e = av_channel_layout_copy(&audio_frame->ch_layout, &c->ch_layout); e < 0)
            return e;
        audio_frame->sample_rate = c->sample_rate;
        if (const int e = av_frame_get_buffer(audio_frame.get(), 0); e < 0) return e;
        audio_encoder = compressor->ffmpeg_encoder;
        return MEDIA_OK;
    }

    Result open(const std::string& file, const MediaType& video_type, const Compressor* video,
                const Compressor* audio) {
        path = file;
        packet.reset(av_packet_alloc());
        if (!packet) return MEDIA_E_NO_MEMORY;
        if (const int e = avformat_alloc_output_context2(&format, nullptr, "avi", nullptr); e < 0)
            return e;
        if (auto r = open_video(video, video_type); failed(r)) return r;
        if (auto r = open_audio(audio); failed(r)) return r;
        if (auto r = open_file(); failed(r)) return r;
        format->pb = io;
        format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        if (const int e = avformat_write_header(format, nullptr); e < 0) return e;
        header_written = true;
        avio_flush(io);
        if (failed(io_error)) return io_error;
        syncer = std::make_unique<FileSyncer>(fd);
        return MEDIA_OK;
    }

    Result write_packet_to(AVStream* stream, AVRational from) {
        packet->stream_index = stream->index;
        av_packet_rescale_ts(packet.get(), from, stream->time_base);
        const int e = av_write_frame(format, packet.get());
        av_packet_unref(packet.get());
        return e < 0 ? e : MEDIA_OK;
    }

    Result drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int e = avcodec_receive_packet(codec, packet.get());
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return MEDIA_OK;
            if (e < 0) return e;
            if (auto r = write_packet_to(stream, codec->time_base); failed(r)) return r;
        }
    }

    Result write_video(const MediaSample& sample) {
        if (sample.data().size() != PICTURE_BYTES) return MEDIA_E_INVALID;
        const std::int64_t index =
            av_rescale_rnd(sample.start_time(), video_time_base.den,
                           UNITS_PER_SECOND * video_time_base.num, AV_ROUND_NEAR_INF);
        if (!video_codec) {
            if (const int e = av_new_packet(packet.get(), static_cast<int>(PICTURE_BYTES)); e < 0)
                return e;
            std::memcpy(packet->data, sample.data().data(), PICTURE_BYTES);
            packet->pts = packet->dts = index;
            packet->duration = 1;
            packet->flags |= AV_PKT_FLAG_KEY;
            if (auto r = write_packet_to(video_stream, video_time_base); failed(r)) return r;
        } else {
            if (const int e = av_frame_make_writable(video_frame.get()); e < 0) return e;
            // The picture is bottom-up; reading it from its last row with a negative stride
            // gives the encoder the top row first.
            const std::uint8_t* top = sample.data().data() + (FRAME_HEIGHT - 1) * PICTURE_ROW_BYTES;
            const std::uint8_t* planes[1] = {top};
            const int strides[1] = {-static_cast<int>(PICTURE_ROW_BYTES)};
            sws_scale(scaler.get(), planes, strides, 0, FRAME_HEIGHT, video_frame->data,
                      video_frame->linesize);
            video_frame->pts = index;
            if (const int e = avcodec_send_frame(video_codec.get(), video_frame.get()); e < 0)
                return e;
            if (auto r = drain(video_codec.get(), video_stream); failed(r)) return r;
        }
        ++video_frames;
        if (video_frames % FRAMES_PER_SYNC == 0) {
            avio_flush(io);
            if (syncer) syncer->request();
        }
        return MEDIA_OK;
    }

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
        sound_position += static_cast<std::int64_t>(frames);
        return encode_sound(false);
    }

    // Encodes every whole encoder frame waiting in the FIFO (and, at the end, the rest padded
    // with silence).
    Result encode_sound(bool final_frame) {
        const std::size_t frame_bytes =
            static_cast<std::size_t>(audio_frame->nb_samples) * SOUND_BLOCK_ALIGN;
        for (;;) {
            const std::size_t waiting = sound_fifo.size() - sound_fifo_start;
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
        if (start > sound_position) {
            if (auto r = place_sound(nullptr, static_cast<std::size_t>(start - sound_position));
                failed(r)) {
                return r;
            }
        }
        const std::size_t frames = sample.data().size() / SOUND_BLOCK_ALIGN;
        return place_sound(sample.data().data(), frames);
    }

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
        avio_flush(io);
        return result;
    }

    void close() {
        syncer.reset();
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
            format = nullptr;
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) {
            (void)fdatasync(fd);
            ::close(fd);
            fd = -1;
        }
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
    if (!video_list_) {
        std::vector<Compressor> entries;
        // Xvid: the Xvid encoder where this FFmpeg has it, else FFmpeg's own MPEG-4 ASP encoder;
        // either way tagged XVID, which every MPEG-4 ASP decoder takes.
        for (const char* name : {"libxvid", "mpeg4"}) {
            if (catalog_.has(name)) {
                entries.push_back({std::string(CODEC_XVID), name, four_cc('X', 'V', 'I', 'D')});
                break;
            }
        }
        if (catalog_.has("msmpeg4")) {
            entries.push_back({std::string(CODEC_DIV3), "msmpeg4", four_cc('D', 'I', 'V', '3')});
        }
        video_list_ = std::make_unique<CompressorList>(std::move(entries), faults_, true);
    }
    *out = video_list_.get();
    return MEDIA_OK;
}

Result MediaWriter::audio_compressors(CompressorList** out) {
    ++audio_lists_requested_;
    if (!out) return MEDIA_E_INVALID;
    if (!audio_list_) {
        std::vector<Compressor> entries;
        if (catalog_.has("adpcm_ms"))
            entries.push_back({std::string(CODEC_MS_ADPCM), "adpcm_ms", 0});
        audio_list_ = std::make_unique<CompressorList>(std::move(entries), faults_, false);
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

Result MediaWriter::set_output_file(const std::string& path) {
    if (auto r = injected(faults_, Step::SET_OUTPUT_FILE); failed(r)) return r;
    if (path.empty() || started_) return MEDIA_E_INVALID;
    const std::string folder = folder_of(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    // AT_EACCESS: the rights this process really has; a read-only mount refuses even root.
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return -errno;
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
    const Result r = impl->open(path_, *video, video_list_ ? video_list_->selected() : nullptr,
                                audio_list_ ? audio_list_->selected() : nullptr);
    if (failed(r)) {
        // A file that never got its header is no recording: take back what this start made.
        const bool remove = impl->created;
        impl.reset();
        if (remove) ::unlink(path_.c_str());
        return r;
    }
    impl_ = std::move(impl);
    started_ = true;
    return MEDIA_OK;
}

Result MediaWriter::stop() {
    if (!started_ || !impl_) return MEDIA_E_STATE;
    Result r = injected(faults_, Step::STOP_CONVERT);
    const Result finished = impl_->finish();
    if (!failed(r)) r = finished;
    // A write failure was reported by the frame loop already; the file is finished as far as
    // the disk let it be, which is what stopping promises.
    if (failed(r) && r == impl_->io_error) r = MEDIA_OK;
    impl_->close();
    started_ = false;
    return r;
}

Result MediaWriter::take_sample(const MediaSample& sample) {
    if (!started_ || !impl_) return MEDIA_E_STATE;
    return sample.stream() == STREAM_VIDEO ? impl_->write_video(sample)
                                           : impl_->write_sound(sample);
}

Result MediaWriter::lasting_failure() const {
    return impl_ ? impl_->io_error : MEDIA_OK;
}

WriterStats MediaWriter::stats() const {
    WriterStats s;
    s.audio_lists_requested = audio_lists_requested_;
    s.video_lists_requested = video_lists_requested_;
    if (impl_) {
        s.video_frames = impl_->video_frames;
        s.sound_samples = static_cast<std::uint64_t>(impl_->sound_position);
        s.bytes_written = impl_->bytes_written;
        s.video_encoder = impl_->video_encoder;
        s.audio_encoder = impl_->audio_encoder;
        s.video_tag = impl_->video_tag;
        s.io_error = impl_->io_error;
    }
    return s;
}

}  // namespace qvx::recorder::media
