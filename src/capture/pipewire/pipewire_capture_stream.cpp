/*
 * Records what one PipeWire node delivers as interleaved float samples and passes them in larger
 * blocks to a handler. connect() sets the stream up; from then on the graph's realtime thread
 * copies each cycle into a gathering buffer and signals an event, and the connection's loop thread
 * swaps that buffer out and calls the handler. A mutex guards just the gathering buffer and its
 * time. State changes wake whoever waits for the stream to flow, and the first failure is reported
 * once. The callers connect, flush and destroy a stream on the loop thread or with the
 * connection's lock held.
 */
#include "capture/pipewire/pipewire_capture_stream.h"

#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace vexa::capture {
namespace {

// The pod lies in the builder's own buffer, which must outlive its use. Beyond two channels the
// positions stay zero, which is SPA's unknown channel.
const spa_pod* floatFormat(spa_pod_builder& builder, std::uint32_t rate, std::uint32_t channels) {
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = rate;
    info.channels = channels;
    if (channels == 1) {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    } else if (channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    }
    return spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
}

}  // namespace

Result<std::unique_ptr<PipeWireCaptureStream>> PipeWireCaptureStream::connect(
    PipeWireConnection& connection, const Options& options, Handlers handlers) {
    const auto& library = connection.library();
    // A fraction of a second in frames: 100 ms at 48000 Hz gives "4800/48000".
    const auto latency = std::to_string(options.latency.count() * options.rate / 1000) + "/" +
                         std::to_string(options.rate);
    auto* props = library.pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_APP_NAME,
        connection.applicationName().c_str(), PW_KEY_NODE_NAME,
        connection.applicationName().c_str(), PW_KEY_MEDIA_NAME, options.streamName.c_str(),
        PW_KEY_TARGET_OBJECT, options.target.c_str(), PW_KEY_NODE_DONT_RECONNECT, "true",
        PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    // Not node.passive, which would let the output sleep while we listen: WirePlumber 0.4.13,
    // restarted, never activates a passive stream that may not be moved, and then links nothing
    // at all. A monitor keeps its output awake through libpulse too.
    if (options.ofOutput) library.pw_properties_set(props, PW_KEY_STREAM_CAPTURE_SINK, "true");
    // At least one frame, because a threshold of 0 would wake the loop thread for cycles that
    // brought nothing.
    const std::size_t wakeFrames = options.latency.count() * options.rate / 1000;
    std::unique_ptr<PipeWireCaptureStream> stream(new PipeWireCaptureStream(
        connection, std::move(handlers), options.channels, options.rate,
        std::max<std::size_t>(wakeFrames, 1),
        static_cast<std::size_t>(options.rate) * 10));
    // Room for a few wake-ups' worth, so that the graph's thread never allocates.
    stream->gathered_.reserve(stream->wakeSamples_ * 4 + 8192 * options.channels);
    // The two buffers trade storage at each delivery, so both need the room, or the realtime
    // thread would allocate after the first swap.
    stream->delivering_.reserve(stream->gathered_.capacity());
    stream->gatheredEvent_ = pw_loop_add_event(connection.loop(), &onGathered, stream.get());
    stream->stream_ =
        library.pw_stream_new(connection.core(), options.streamName.c_str(), props);
    // Returning early destroys `stream`, and its destructor releases whatever exists by then.
    if (!stream->stream_) return tl::unexpected(pipeWireError(ENOMEM));
    // PipeWire keeps a pointer to this table, so it has to outlive the streams.
    static const pw_stream_events events = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &onState;
        events.process = &onProcess;
        return events;
    }();
    library.pw_stream_add_listener(stream->stream_, &stream->listener_, &events, stream.get());
    std::uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[] = {floatFormat(builder, options.rate, options.channels)};
    // RT_PROCESS runs onProcess on the graph's data thread, so it must not block; MAP_BUFFERS
    // makes the block's memory readable there.
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    const int result =
        library.pw_stream_connect(stream->stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    if (result < 0) return tl::unexpected(pipeWireError(-result));
    return stream;
}

// The listener goes first, so that destroying the stream calls no handler. The event goes last,
// since onProcess may signal it for as long as the stream exists.
PipeWireCaptureStream::~PipeWireCaptureStream() {
    if (stream_) {
        spa_hook_remove(&listener_);
        connection_.library().pw_stream_destroy(stream_);
    }
    if (gatheredEvent_) pw_loop_destroy_source(connection_.loop(), gatheredEvent_);
}

// The graph's realtime thread: copies, and wakes the loop thread once enough has gathered.
void PipeWireCaptureStream::onProcess(void* data) {
    auto& self = *static_cast<PipeWireCaptureStream*>(data);
    const auto& library = self.connection_.library();
    pw_buffer* buffer = library.pw_stream_dequeue_buffer(self.stream_);
    if (!buffer) return;
    const spa_data& block = buffer->buffer->datas[0];
    bool enough = false;
    if (block.data && block.chunk) {
        // Clamped to the mapped block: with maxsize 4096, offset 1024 and size 4096, 3072 bytes
        // are read.
        const auto offset = std::min(block.chunk->offset, block.maxsize);
        const auto size = std::min(block.chunk->size, block.maxsize - offset);
        // Whole frames only: 1030 bytes of stereo are 128 frames, so 256 samples, and the last 6
        // bytes are left out.
        const auto samples = size / (sizeof(float) * self.channels_) * self.channels_;
        const auto* first =
            reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(block.data) + offset);
        const auto at = self.capturedAt(samples / self.channels_);
        std::lock_guard lock(self.gatheredMutex_);
        // The time belongs to the first frame gathered; later cycles are appended without changing
        // it.
        if (self.gathered_.empty()) self.gatheredAt_ = at;
        // A loop thread held up for longer than this (its handler waiting for its consumer) is
        // a stall the owner sees as silence; it never costs unbounded memory.
        if (self.gathered_.size() + samples <= self.mostSamples_) {
            self.gathered_.insert(self.gathered_.end(), first, first + samples);
        }
        enough = self.gathered_.size() >= self.wakeSamples_;
    }
    // A dequeued buffer goes back even when nothing was copied, or the stream would run out of
    // them.
    library.pw_stream_queue_buffer(self.stream_, buffer);
    if (enough) pw_loop_signal_event(self.connection_.loop(), self.gatheredEvent_);
}

// The graph's time of this cycle, less the delay from the device to us and what the stream's
// resampler holds; before the graph has timed a cycle, the frames are taken as just captured.
audio::CaptureTime PipeWireCaptureStream::capturedAt(std::size_t frames) const {
    pw_time time{};
    if (connection_.library().pw_stream_get_time_n(stream_, &time, sizeof time) < 0 ||
        time.now <= 0 || time.rate.denom == 0) {
        return audio::framesLater(std::chrono::steady_clock::now(),
                                  -static_cast<double>(frames), rate_);
    }
    // In seconds: a delay of 960 at 1/48000 and 480 buffered frames at 48000 Hz make 0.02 + 0.01 =
    // 0.03. Passing it as frames at rate 1 moves the time back 30 ms.
    const double delay = static_cast<double>(time.delay) * time.rate.num / time.rate.denom +
                         static_cast<double>(time.buffered) / rate_;
    return audio::framesLater(audio::CaptureTime(std::chrono::nanoseconds(time.now)), -delay, 1);
}

void PipeWireCaptureStream::onGathered(void* data, std::uint64_t) {
    static_cast<PipeWireCaptureStream*>(data)->deliverGathered();
}

void PipeWireCaptureStream::deliverGathered() {
    audio::CaptureTime at;
    {
        // Held just for the swap, so the realtime thread hardly waits and can go on gathering
        // while the handler runs.
        std::lock_guard lock(gatheredMutex_);
        delivering_.swap(gathered_);
        at = gatheredAt_;
    }
    const auto frames = delivering_.size() / channels_;
    // An event signalled again before its delivery finds nothing gathered and ends here.
    if (frames > 0 && handlers_.data) handlers_.data(delivering_.data(), frames, at);
    delivering_.clear();
}

bool PipeWireCaptureStream::waitUntilFlowing(std::chrono::milliseconds limit) {
    return connection_.waitUntil([this] { return state_ == PW_STREAM_STATE_STREAMING; },
                                 [this] { return !healthy(); }, limit);
}

void PipeWireCaptureStream::onState(void* data, pw_stream_state, pw_stream_state state,
                                    const char*) {
    auto& self = *static_cast<PipeWireCaptureStream*>(data);
    self.state_ = state;
    self.connection_.wakeWaiter();
    if (state != PW_STREAM_STATE_ERROR && state != PW_STREAM_STATE_UNCONNECTED) return;
    // An error is often followed by the unconnected state; the exchange lets only the first of
    // them reach the handler.
    if (!self.healthy_.exchange(false)) return;
    if (self.handlers_.failed) self.handlers_.failed();
}

}  // namespace vexa::capture
