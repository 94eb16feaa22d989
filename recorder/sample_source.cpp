/*
 * Passes samples from the thread that fills them to the attached sink, reusing their buffers
 * through a small pool. The stream count must be set before the media types, and a stream needs
 * its type and an attached sink before get_sample_buffer() hands out a sample. Delivery calls the
 * sink directly, with no queue between them. Many steps first ask the fault plan through
 * injected(), and a failure there returns before the step changes anything.
 */
#include "recorder/sample_source.h"

#include <cstring>
#include <mutex>

namespace qvx::recorder::media {

// Clears what the last use left but keeps bytes_ allocated; with length_ at 0, data() shows none
// of the old bytes.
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
    // The buffer only grows. A pooled sample that held a 589,824-byte picture takes 8,820 bytes of
    // sound without allocating, and length_ limits data() to those 8,820.
    if (bytes_.size() < data.size()) bytes_.resize(data.size());
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!data.empty()) std::memcpy(bytes_.data(), data.data(), data.size());
    length_ = data.size();
    return MEDIA_OK;
}

Result MediaSample::set_time(std::int64_t start, std::int64_t stop) {
    if (stream_ == STREAM_VIDEO) {
        if (auto r = injected(faults_, Step::SET_VIDEO_TIME); failed(r)) return r;
    }
    // Equal times are accepted; a refused pair leaves the earlier times and has_time() as they
    // were.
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

// Owned jointly by the source and each sample handed out, so a sample released after the source is
// gone still finds a live pool and mutex.
struct SampleSource::Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<MediaSample>> free;
};

void SampleSource::Return::operator()(MediaSample* sample) const {
    // Taking ownership first means the sample is deleted on every path that does not put it into
    // the pool, such as when four are already waiting.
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
    // The count is 0 until set_stream_count() succeeds, so every type is refused before that. A
    // stream number other than 0 or 1 also ends here.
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

// Points into the source itself, so the result must not outlive it; null means that no type has
// been accepted for the stream.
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
    // Asked before a sample is taken, so the caller learns of a full disk before it fills another
    // one.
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
    // The sink must copy what it keeps: the sample returns to the pool when this call ends and may
    // then be refilled.
    return sink_->take_sample(*sample);
}

}  // namespace qvx::recorder::media
