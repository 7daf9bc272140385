/*
 * Joins audio files into one M4A, and decodes a single file to samples. copyJoin moves AAC packets
 * across untouched and answers unsupported when the parts' format, decoder config or overlap does
 * not allow it; reencodeJoin decodes the parts and encodes them anew, so they may differ in codec,
 * rate and channels. Both read packets through AudioInput in the order the parts are given, and
 * decodeInto is the shared path from a file to 16 kHz mono floats.
 */
#include <algorithm>
#include <cstring>

#include "platform/aac.h"
#include "platform/linux/ffmpeg_files.h"
#include "platform/media_join.h"
#include "platform/resampler.h"

namespace vexa::platform {
namespace {

// An owned copy of a packet, needed because AudioInput reuses its AVPacket on the next read.
struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t duration = 0;
};

// One input file's first audio stream, read packet by packet.
class AudioInput {
public:
    static std::unique_ptr<AudioInput> open(const std::filesystem::path& path,
                                            PlatformError& error) {
        auto file = InputFile::open(path, error);
        if (!file) return nullptr;
        AVFormatContext* raw = file->context();
        // The constructor is private, out of make_unique's reach. `raw` stays valid after the
        // move, since only the pointer to the InputFile changes hands.
        auto input = std::unique_ptr<AudioInput>(new AudioInput(std::move(file)));
        input->index_ = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (input->index_ < 0) {
            error = ffmpegError(input->index_);
            return nullptr;
        }
        input->packet_.reset(av_packet_alloc());
        return input;
    }

    const AVCodecParameters& parameters() const {
        return *context_->streams[index_]->codecpar;
    }
    std::vector<std::uint8_t> decoderConfig() const {
        const auto& p = parameters();
        return {p.extradata, p.extradata + p.extradata_size};
    }

    // The next packet of the stream; absent at its end. `error` is set when reading failed.
    const AVPacket* next(std::optional<PlatformError>& error) {
        for (;;) {
            // Releases the packet handed out by the last call, or one just skipped, so a returned
            // pointer holds only until the next call.
            av_packet_unref(packet_.get());
            const int status = av_read_frame(context_, packet_.get());
            if (status == AVERROR_EOF) return nullptr;
            if (status < 0) {
                // Null alone looks like a normal end; callers must test `error` before taking it
                // as one.
                error = ffmpegError(status);
                return nullptr;
            }
            // A packet cut short by a killed writer is left out, with nothing after it lost.
            if (packet_->stream_index == index_ && packet_->size > 0 &&
                !(packet_->flags & AV_PKT_FLAG_CORRUPT)) {
                return packet_.get();
            }
        }
    }

private:
    explicit AudioInput(std::unique_ptr<InputFile> file)
        : file_(std::move(file)), context_(file_->context()) {}

    // Declared before `context_`, whose initializer reads it: members are initialized in
    // declaration order.
    std::unique_ptr<InputFile> file_;
    AVFormatContext* context_;
    int index_ = -1;
    PacketPtr packet_;
};

JoinResult failed(const PlatformError& error) { return {JoinOutcome::failed, error}; }
JoinResult unsupported() { return {JoinOutcome::unsupported, {}}; }

bool isOurFormat(const AVCodecParameters& p) {
    return p.codec_id == AV_CODEC_ID_AAC && p.sample_rate == AacSettings::sampleRate &&
           p.ch_layout.nb_channels == 1 && p.extradata_size > 0;
}

// Decodes one file into `out` at 16 kHz mono: the decoder drops the priming the file's edit
// list hides, and the tail beyond the file's length, its padding, is cut here.
std::optional<PlatformError> decodeInto(const std::filesystem::path& path,
                                        std::vector<float>& out) {
    PlatformError error;
    const auto info = readAudioFileInfo(path, error);
    if (!info) return error;
    auto input = AudioInput::open(path, error);
    if (!input) return error;
    const AVCodec* codec = avcodec_find_decoder(input->parameters().codec_id);
    if (!codec) return ffmpegError(AVERROR_DECODER_NOT_FOUND);
    CodecContextPtr decoder(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!decoder || !frame) return ffmpegError(AVERROR(ENOMEM));
    avcodec_parameters_to_context(decoder.get(), &input->parameters());
    decoder->request_sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0) {
        return ffmpegError(status);
    }
    const int rate = input->parameters().sample_rate;
    // A null resampler means the rates already match; null for differing rates means makeResampler
    // refused, as it does for a rate of 0.
    auto resampler = rate == AacSettings::sampleRate ? nullptr
                                                     : makeResampler(rate, AacSettings::sampleRate);
    if (rate != AacSettings::sampleRate && !resampler) return ffmpegError(AVERROR(EINVAL));

    std::vector<float> mono;
    std::vector<float> converted;
    // Averages the channels into one, so the result is no louder than the loudest of them: 0.5 and
    // 0.1 give 0.3. `mono` and `converted` live outside the lambda to reuse their memory from
    // frame to frame.
    const auto take = [&](const AVFrame& decoded) {
        const int channels = decoded.ch_layout.nb_channels;
        mono.assign(static_cast<std::size_t>(decoded.nb_samples), 0.0f);
        for (int c = 0; c < channels; ++c) {
            const auto* samples = reinterpret_cast<const float*>(decoded.extended_data[c]);
            for (int i = 0; i < decoded.nb_samples; ++i) mono[i] += samples[i] / channels;
        }
        if (resampler) {
            converted.resize(mono.size() + 64);
            converted.resize(resampler->convert(mono.data(), mono.size(), converted.data(),
                                                converted.size()));
            mono.swap(converted);
        }
        out.insert(out.end(), mono.begin(), mono.end());
    };
    const auto start = out.size();
    std::optional<PlatformError> readError;
    // At the end of the file the null packet is sent on purpose: it tells the decoder to give up
    // the frames it still holds. A failed send of that null must not `continue`, or the break
    // below would never be reached.
    for (const AVPacket* packet = input->next(readError);; packet = input->next(readError)) {
        if (readError) return readError;
        if (avcodec_send_packet(decoder.get(), packet) < 0 && packet) continue;  // skip damage
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            if (decoder->sample_fmt == AV_SAMPLE_FMT_FLTP) take(*frame);
            av_frame_unref(frame.get());
        }
        if (!packet) break;
    }
    // The length is converted to the output rate: 480000 frames at 48 kHz allow 160000 samples,
    // counted from `start` because `out` may already hold others. The lower bound of 1 keeps the
    // divisor positive, and std::min keeps resize from adding silence to a short decode.
    const auto frames = av_rescale(std::max<std::int64_t>(info->frames, 0),
                                   AacSettings::sampleRate, std::max(info->sampleRate, 1));
    out.resize(std::min(out.size(), start + static_cast<std::size_t>(frames)));
    return std::nullopt;
}

}  // namespace

JoinResult copyJoin(const std::vector<std::filesystem::path>& parts,
                    const std::filesystem::path& output) {
    std::unique_ptr<M4aWriter> file;
    std::vector<std::uint8_t> config;
    std::optional<Packet> previous;
    // Starts below zero so that the encoder's priming falls before time 0, where the edit list
    // hides it.
    std::int64_t pts = -AacSettings::priming;
    for (const auto& part : parts) {
        PlatformError error;
        auto input = AudioInput::open(part, error);
        if (!input) return failed(error);
        // Checked before the writer exists, so an unfit first part never touches `output`. An
        // unfit later part does leave a file there, since the writer's destructor finishes it.
        if (!isOurFormat(input->parameters())) return unsupported();
        if (!file) {
            config = input->decoderConfig();
            file = createM4a(output, config, error);
            if (!file) return failed(error);
        } else if (input->decoderConfig() != config) {
            return unsupported();
        }
        std::optional<PlatformError> readError;
        bool first = true;
        while (const AVPacket* raw = input->next(readError)) {
            Packet packet{{raw->data, raw->data + raw->size}, raw->duration};
            // With parts A = p0 p1 p2 and B = p2 p3 the output is p0 p1 p2 p3. The first part has
            // no `previous`, so its first packet is written.
            if (first && previous) {
                // A later part must begin with the previous part's last packet, its pre-roll,
                // which the previous part already gave; anything else would leave a gap.
                if (packet.data != previous->data) return unsupported();
                first = false;
                continue;
            }
            first = false;
            if (auto failure = file->write({packet.data, pts, packet.duration})) {
                return failed(*failure);
            }
            pts += packet.duration;
            previous = std::move(packet);
        }
        if (readError) return failed(*readError);
    }
    if (!file) return unsupported();
    // Called here because the destructor would finish the file too but drop the error.
    if (auto failure = file->finish()) return failed(*failure);
    return {};
}

JoinResult reencodeJoin(const std::vector<std::filesystem::path>& parts,
                        const std::filesystem::path& output) {
    PlatformError error;
    auto writer = AacFileWriter::create(output, error);
    if (!writer) return failed(error);
    std::vector<float> samples;
    for (const auto& part : parts) {
        // decodeInto appends, so the last part's samples must go first; a part is held whole in
        // memory before it is written.
        samples.clear();
        if (auto failure = decodeInto(part, samples)) return failed(*failure);
        if (auto failure = writer->write(samples.data(), samples.size())) return failed(*failure);
    }
    if (auto failure = writer->close()) return failed(*failure);
    return {};
}

std::optional<std::vector<float>> decodeAudioFile(const std::filesystem::path& path,
                                                  PlatformError& error) {
    std::vector<float> samples;
    if (auto failure = decodeInto(path, samples)) {
        error = *failure;
        return std::nullopt;
    }
    return samples;
}

}  // namespace vexa::platform
