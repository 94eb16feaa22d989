#include "recorder/sound_input.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/clock.h"
#include "recorder/recorder_types.h"

namespace qvx::recorder {

// --- SoundTarget ---------------------------------------------------------------------------

void SoundTarget::push(const std::uint8_t* data, std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        std::vector<std::uint8_t> buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        buffer.assign(data, data + bytes);
        if (buffers_.size() >= capacity_) {
            spare_.push_back(std::move(buffers_.front()));
            buffers_.pop_front();
            ++dropped_;
        }
        buffers_.push_back(std::move(buffer));
        ++pushed_;
        last_arrival_ms_ = std::max<std::uint64_t>(platform::now_ms(), 1);
    }
    arrived_.notify_one();
}

media::Result SoundTarget::next(std::uint32_t timeout_ms, std::vector<std::uint8_t>& out) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, platform::scaled(std::chrono::milliseconds(timeout_ms)),
                           [this] { return !buffers_.empty(); })) {
        return media::MEDIA_E_TIMEOUT;
    }
    // Swap rather than copy: the caller's old buffer becomes a spare for the capture side.
    out.swap(buffers_.front());
    if (spare_.size() < capacity_) spare_.push_back(std::move(buffers_.front()));
    buffers_.pop_front();
    return media::MEDIA_OK;
}

std::uint64_t SoundTarget::pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_;
}

std::size_t SoundTarget::queued() const {
    std::lock_guard lock(mutex_);
    return buffers_.size();
}

std::uint64_t SoundTarget::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::uint64_t SoundTarget::last_arrival_ms() const {
    std::lock_guard lock(mutex_);
    return last_arrival_ms_;
}

// --- The PulseAudio capture object ---------------------------------------------------------

namespace {

// Threading: libpulse's threaded main loop runs its own thread, which calls the callbacks
// below; everything they touch is set before the loop starts and torn down after it stopped,
// except the target, which is thread-safe, and the source's latency, an atomic that any thread
// may read.
class PulseSoundInput : public SoundInput {
  public:
    PulseSoundInput() = default;
    ~PulseSoundInput() override { stop(); }
    PulseSoundInput(const PulseSoundInput&) = delete;
    PulseSoundInput& operator=(const PulseSoundInput&) = delete;

    media::Result select_first_device() override {
        // The default source: whatever the user chose in the desktop's sound settings.
        return media::MEDIA_OK;
    }

    media::Result set_buffer_duration(double seconds) override {
        const double frames = std::round(seconds * SOUND_RATE);
        if (!(frames >= 1.0) || frames > SOUND_RATE * 10.0) return media::MEDIA_E_INVALID;
        buffer_bytes_ = static_cast<std::size_t>(frames) * SOUND_BLOCK_ALIGN;
        return media::MEDIA_OK;
    }

    media::Result set_target(std::shared_ptr<SoundTarget> target) override {
        if (loop_) return media::MEDIA_E_STATE;
        target_ = std::move(target);
        return media::MEDIA_OK;
    }

    media::Result start() override {
        if (loop_ || !target_) return media::MEDIA_E_STATE;
        partial_.clear();
        partial_.reserve(buffer_bytes_);
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return media::MEDIA_E_NO_MEMORY;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "QVX AVI Capture");
        if (!context_) {
            stop();
            return media::MEDIA_E_NO_MEMORY;
        }
        pa_context_set_state_callback(context_, &PulseSoundInput::context_changed, this);
        // No autospawn: a recorder must not start a sound server behind the user's back.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
            pa_threaded_mainloop_start(loop_) < 0) {
            stop();
            return media::MEDIA_E_NOT_FOUND;
        }
        return media::MEDIA_OK;
    }

    void stop() override {
        if (!loop_) return;
        pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    std::uint32_t source_latency_ms() const override { return source_latency_ms_.load(); }

  private:
    static void context_changed(pa_context* context, void* self_ptr) {
        auto* self = static_cast<PulseSoundInput*>(self_ptr);
        if (pa_context_get_state(context) != PA_CONTEXT_READY || self->stream_) return;
        const pa_sample_spec spec{PA_SAMPLE_S16LE, SOUND_RATE, SOUND_CHANNELS};
        self->stream_ = pa_stream_new(context, "lesson sound", &spec, nullptr);
        if (!self->stream_) return;
        pa_stream_set_read_callback(self->stream_, &PulseSoundInput::readable, self);
        pa_stream_set_state_callback(self->stream_, &PulseSoundInput::stream_changed, self);
        // Fragments of one buffer, and the server may lower the source's latency to match
        // (ADJUST_LATENCY): without both, the server hands sound over in blocks of up to its
        // default source latency (seconds), far more than a frame's worth. A source of fixed
        // latency keeps its own whatever is asked; stream_changed() learns it.
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(self->buffer_bytes_);
        // A null device: the server's default source.
        if (pa_stream_connect_record(self->stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
            pa_stream_unref(self->stream_);
            self->stream_ = nullptr;
        }
    }

    static void stream_changed(pa_stream* stream, void* self_ptr) {
        auto* self = static_cast<PulseSoundInput*>(self_ptr);
        if (pa_stream_get_state(stream) != PA_STREAM_READY) return;
        pa_operation* operation =
            pa_context_get_source_info_by_index(self->context_, pa_stream_get_device_index(stream),
                                                &PulseSoundInput::source_info, self);
        if (operation) pa_operation_unref(operation);
    }

    static void source_info(pa_context*, const pa_source_info* info, int end, void* self_ptr) {
        if (end != 0 || !info) return;
        auto* self = static_cast<PulseSoundInput*>(self_ptr);
        const pa_usec_t usec = std::max(info->configured_latency, info->latency);
        self->source_latency_ms_.store(
            static_cast<std::uint32_t>(std::min<pa_usec_t>((usec + 999) / 1000, 60'000)));
    }

    static void readable(pa_stream* stream, std::size_t, void* self_ptr) {
        auto* self = static_cast<PulseSoundInput*>(self_ptr);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            // A hole (data == null) is sound the server lost: silence keeps the timing.
            self->append(static_cast<const std::uint8_t*>(data), bytes);
            pa_stream_drop(stream);
        }
    }

    void append(const std::uint8_t* data, std::size_t bytes) {
        while (bytes > 0) {
            const std::size_t take = std::min(bytes, buffer_bytes_ - partial_.size());
            if (data) {
                partial_.insert(partial_.end(), data, data + take);
                data += take;
            } else {
                partial_.insert(partial_.end(), take, 0);
            }
            bytes -= take;
            if (partial_.size() == buffer_bytes_) {
                target_->push(partial_.data(), partial_.size());
                partial_.clear();
            }
        }
    }

    std::size_t buffer_bytes_ = SOUND_BUFFER_BYTES;
    std::shared_ptr<SoundTarget> target_;
    std::vector<std::uint8_t> partial_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::atomic<std::uint32_t> source_latency_ms_{0};
};

}  // namespace

std::unique_ptr<SoundInput> make_pulse_sound_input() {
    return std::make_unique<PulseSoundInput>();
}

}  // namespace qvx::recorder
