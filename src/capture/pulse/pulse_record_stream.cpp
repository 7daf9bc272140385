#include "capture/pulse/pulse_record_stream.h"

#include <algorithm>
#include <chrono>
#include <optional>

namespace vexa::capture {

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::open(
    PulseClient& client, const std::string& source, const std::string& streamName,
    const pa_sample_spec& spec, std::size_t fragmentFrames, Handlers handlers) {
    auto stream = connect(client, source, streamName, spec, fragmentFrames, std::move(handlers));
    if (!stream) return stream;
    pa_stream* raw = (*stream)->stream_;
    const bool settled = client.waitUntil([&] {
        return pa_stream_get_state(raw) != PA_STREAM_CREATING;
    });
    if (!settled || pa_stream_get_state(raw) != PA_STREAM_READY) {
        return tl::unexpected(settled ? client.lastError() : pulseError(PA_ERR_TIMEOUT));
    }
    return stream;
}

Result<std::unique_ptr<PulseRecordStream>> PulseRecordStream::connect(
    PulseClient& client, const std::string& source, const std::string& streamName,
    const pa_sample_spec& spec, std::size_t fragmentFrames, Handlers handlers) {
    pa_proplist* properties = pa_proplist_new();
    // "production" is what recording software uses: no policy corks or ducks other streams for
    // it, as it may for "phone".
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "production");
    pa_stream* raw = pa_stream_new_with_proplist(client.context(), streamName.c_str(), &spec,
                                                 nullptr, properties);
    pa_proplist_free(properties);
    if (!raw) return tl::unexpected(client.lastError());
    std::unique_ptr<PulseRecordStream> stream(
        new PulseRecordStream(client, raw, std::move(handlers), spec));
    pa_stream_set_state_callback(raw, &PulseRecordStream::onState, stream.get());
    pa_stream_set_read_callback(raw, &PulseRecordStream::onRead, stream.get());
    pa_stream_set_moved_callback(raw, &PulseRecordStream::onMoved, stream.get());

    // Without a fragment size the server hands over about two seconds at a time.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(fragmentFrames * pa_frame_size(&spec));
    // The timing is kept up to date by the library, and read between its updates as the time
    // since: it tells when each block was at the device.
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(raw, source.c_str(), &attributes, flags) < 0) {
        return tl::unexpected(client.lastError());
    }
    return stream;
}

PulseRecordStream::~PulseRecordStream() {
    // Callbacks first: libpulse may still call them while disconnecting.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    if (timingAsked_) {
        pa_operation_cancel(timingAsked_);
        pa_operation_unref(timingAsked_);
    }
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

void PulseRecordStream::onState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    const auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
        self->sourceIndex_ = pa_stream_get_device_index(stream);
        self->healthy_ = true;
    }
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        const bool wasHealthy = self->healthy_.exchange(false);
        if (wasHealthy && self->client_.connected() && self->handlers_.lost) self->handlers_.lost();
    }
    self->client_.wakeWaiter();
}

// The stream's latency is how long ago the frame at our read index was at the device (negative
// for a monitor: the output plays it later). Before the first timing update the server gives,
// there is none: a guess from when the data came was tens of milliseconds off, and what it
// placed was bent back into place afterwards.
std::optional<audio::CaptureTime> PulseRecordStream::readIndexTime() const {
    const auto now = std::chrono::steady_clock::now();
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0) return std::nullopt;
    const auto ago = std::chrono::microseconds(static_cast<std::int64_t>(latency));
    return negative ? now + ago : now - ago;
}

// The timing the server last gave, read between its updates, wavers by milliseconds from read
// to read, more than the stream's own samples do: the reads' timeline follows it slowly, and
// jumps to it only when it moved for good (a hole, a stall).
std::optional<audio::CaptureTime> PulseRecordStream::timeOfNextRead() const {
    const auto measured = readIndexTime();
    if (!measured || !next_) return measured;
    const auto off = *measured - *next_;
    if (std::chrono::abs(off) > timingJump) return measured;
    return *next_ + off / timingSmoothing;
}

// The timing a stream holds when its first data comes was taken before it ran, and placed that
// data tens of milliseconds off; a fresh one is asked for first. The data waits in the stream.
bool PulseRecordStream::timedWhileRunning() {
    if (timedWhileRunning_) return true;
    if (timingAsked_) return false;
    timingAsked_ = pa_stream_update_timing_info(
        stream_,
        [](pa_stream* stream, int, void* userdata) {
            auto* self = static_cast<PulseRecordStream*>(userdata);
            pa_operation_unref(self->timingAsked_);
            self->timingAsked_ = nullptr;
            self->timedWhileRunning_ = true;
            onRead(stream, 0, self);
        },
        this);
    timedWhileRunning_ = timingAsked_ == nullptr;
    return timedWhileRunning_;
}

void PulseRecordStream::onRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    if (!self->timedWhileRunning()) return;
    const std::size_t readable = pa_stream_readable_size(stream);
    const bool some = readable > 0 && readable != static_cast<std::size_t>(-1);
    const auto first = some ? self->timeOfNextRead() : std::nullopt;
    std::size_t framesRead = 0;
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        const std::size_t frames = bytes / self->frameBytes_;
        // No data with a length is a hole in the stream: nothing to hand on.
        if (data && self->handlers_.data) {
            self->handlers_.data(static_cast<const float*>(data), frames,
                                 self->later(first, framesRead));
        }
        framesRead += frames;
        if (first) self->next_ = self->later(first, framesRead);
        pa_stream_drop(stream);
        self->readBytes_ += static_cast<std::int64_t>(bytes);
    }
    // A stop may be waiting for the last of the audio (readCaptured).
    self->client_.wakeWaiter();
}

// The server's timing tells where its record queue ends and how much the source holds that has
// not reached that queue yet: everything up to there was captured before the call. The answer's
// read index is where our reads stood when it came, so the distance is counted from there.
bool PulseRecordStream::readCaptured(std::chrono::milliseconds limit) {
    readAvailable();
    if (!healthy_) return false;
    struct Answer {
        PulseRecordStream* self;
        std::optional<std::int64_t> captured;
    } answer{this, std::nullopt};
    auto* operation = pa_stream_update_timing_info(
        stream_,
        [](pa_stream* stream, int success, void* userdata) {
            auto* answer = static_cast<Answer*>(userdata);
            const pa_timing_info* timing = success ? pa_stream_get_timing_info(stream) : nullptr;
            if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return;
            const auto held = static_cast<std::int64_t>(
                pa_usec_to_bytes(timing->source_usec, pa_stream_get_sample_spec(stream)));
            answer->captured =
                answer->self->readBytes_ + timing->write_index + held - timing->read_index;
        },
        &answer);
    // The question counts against the same limit: a hung server must not hold up a stop.
    const auto asked = std::chrono::steady_clock::now();
    if (!client_.complete(operation, limit) || !answer.captured) return false;
    const auto left = limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - asked);
    return client_.waitUntil(
               [&] {
                   readAvailable();
                   return readBytes_ >= *answer.captured || !healthy_;
               },
               std::max(left, std::chrono::milliseconds::zero())) &&
           healthy_;
}

void PulseRecordStream::onMoved(pa_stream*, void* userdata) {
    auto* self = static_cast<PulseRecordStream*>(userdata);
    if (self->handlers_.moved) self->handlers_.moved();
}

}  // namespace vexa::capture
