/*
 * Turns the microphone's uneven runs of samples into tap buffers of a steady size, each with a
 * capture time. Samples go straight into pending_, or through the voice processor, which appends
 * its output there; whole blocks then leave from the front and the remainder waits. Two counters,
 * frames heard and frames delivered, tie a block to the last microphone time known. At a stop,
 * takeRest empties pending_ and deliverRest hands that remainder to the tap.
 */
#include "capture/capture_blocks.h"

#include <algorithm>

namespace vexa::capture {
namespace {

std::size_t framesIn(std::chrono::milliseconds duration, std::uint32_t rate) {
    // Rounds down, so 25 ms at 11025 Hz is 275 frames; the floor of 1 keeps a zero rate from
    // giving an empty size.
    return std::max<std::size_t>(static_cast<std::size_t>(duration.count()) * rate / 1000, 1);
}

}  // namespace

std::optional<PlatformError> CaptureBlocks::enableVoiceProcessing(audio::VoiceUse use) {
    auto voice = audio::makeVoiceProcessor(use);
    if (!voice) return voice.error();
    voice_ = std::move(*voice);
    voice_->setEchoDelayHint(echoDelayHintMs);
    return std::nullopt;
}

void CaptureBlocks::installTap(std::size_t bufferFrames, CaptureEngine::Tap tap) {
    bufferFrames_ = std::max<std::size_t>(bufferFrames, 1);
    tap_ = std::move(tap);
}

std::size_t CaptureBlocks::fragmentFrames(std::uint32_t rate,
                                          std::chrono::milliseconds longest) const {
    const auto paired = std::chrono::milliseconds(10 * audio::VoiceProcessor::lumpFrames);
    const auto most = framesIn(voice_ ? std::min(paired, longest) : longest, rate);
    const auto shortest = framesIn(std::chrono::milliseconds(10), rate);
    // The 10 ms floor is applied last, so it wins over the other limits. Without voice processing,
    // at 48 kHz with `longest` 50 ms, a 4096-frame tap gives 2400 and a 100-frame tap gives 480.
    return std::max<std::size_t>(std::min(tapBlockFrames(), most), shortest);
}

void CaptureBlocks::onMicrophone(const float* samples, std::size_t frames,
                                 std::optional<audio::CaptureTime> heardAt) {
    // Must come before the count grows, since the time belongs to the first frame of this block. A
    // block without a time leaves the older anchor in use.
    if (heardAt) anchor_ = {heardFrames_, *heardAt};
    heardFrames_ += frames;
    if (voice_) {
        if (voice_->processNear(samples, frames, pending_)) return;
    } else {
        pending_.insert(pending_.end(), samples, samples + frames * channels_);
    }
    deliverWholeBlocks();
}

void CaptureBlocks::onEchoReference(const float* samples, std::size_t frames, bool deliver) {
    // Needs a successful enableVoiceProcessing first, as voice_ is used unchecked. When `deliver`
    // is false, finished samples stay in pending_ until a later delivery or takeRest.
    if (voice_->addFarEnd(samples, frames, pending_)) return;
    if (deliver) deliverWholeBlocks();
}

std::vector<float> CaptureBlocks::takeRest() {
    // Flushing before the swap puts the processor's last output behind the samples already
    // waiting, so the rest stays in order.
    if (voice_) voice_->flush(pending_);
    std::vector<float> rest;
    rest.swap(pending_);
    return rest;
}

void CaptureBlocks::deliverRest(const std::vector<float>& rest) {
    const std::size_t frameSamples = std::max<std::size_t>(channels_, 1);
    const std::size_t blockSamples = tapBlockFrames() * frameSamples;
    // For stereo and 1024-frame buffers, 5000 samples leave as 1024, 1024 and 452 frames. Samples
    // short of a whole frame are not handed over.
    for (std::size_t offset = 0; tap_ && rest.size() - offset >= frameSamples;) {
        const std::size_t samples = std::min(blockSamples, rest.size() - offset);
        deliver(rest.data() + offset, samples / frameSamples);
        offset += samples;
    }
}

void CaptureBlocks::deliver(const float* samples, std::size_t frames) {
    // Processed sound was heard as long before as the processor makes it lag.
    const double heard = static_cast<double>(deliveredFrames_) -
                         static_cast<double>(voice_ ? voice_->latencyFrames() : 0);
    if (tap_) tap_(audio::AudioBuffer{samples, frames, channels_, timeOf(heard)});
    // Counts even when no tap is installed, so the times of later blocks still match the sound.
    deliveredFrames_ += frames;
}

std::optional<audio::CaptureTime> CaptureBlocks::timeOf(double frame) const {
    if (!anchor_) return std::nullopt;
    // The distance may be negative: with the anchor at frame 480 and a rate of 16 kHz, frame 320
    // lies 10 ms before the anchor's time.
    return audio::framesLater(anchor_->second, frame - static_cast<double>(anchor_->first), rate_);
}

void CaptureBlocks::deliverWholeBlocks() {
    const std::size_t blockFrames = tapBlockFrames();
    const std::size_t blockSamples = blockFrames * channels_;
    std::size_t offset = 0;
    // Relies on channels_ being at least 1, since the loop advances by blockSamples. With mono
    // blocks of 1024, 2500 pending samples give two blocks and leave 452.
    for (; pending_.size() - offset >= blockSamples; offset += blockSamples) {
        deliver(pending_.data() + offset, blockFrames);
    }
    pending_.erase(pending_.begin(), pending_.begin() + offset);
}

// Processed audio comes in 10 ms frames: a block of whole frames near the requested size leaves
// at a steady pace (341 requested at 16 kHz: 320, every 20 ms), where exactly 341 would leave
// every 20 or 30 ms by turns.
std::size_t CaptureBlocks::tapBlockFrames() const {
    if (!voice_) return bufferFrames_;
    const auto frame = audio::VoiceProcessor::frameSize;
    // A request smaller than one processor frame divides to 0, and is raised to a single frame.
    return std::max(frame, bufferFrames_ / frame * frame);
}

}  // namespace vexa::capture
