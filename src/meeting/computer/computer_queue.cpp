/*
 * Gathers the sound of several sources and mixes it into microphone buffers. receive() appends to
 * the source's own rate-matched flow, take() asks each flow for the same number of samples and
 * sums them, and mixInto() adds that sum to the microphone's. The flow list and the scratch
 * buffers are shared by these calls without a lock, so they must all run on one queue.
 */
#include "meeting/computer/computer_queue.h"

#include <algorithm>

namespace vexa::meeting {

struct ComputerQueue::Flow {
    ComputerSource source;
    audio::RateMatchedQueue queue{audio::speechRate, margin, tolerance};
    bool ended = false;
};

ComputerQueue::ComputerQueue() = default;
ComputerQueue::~ComputerQueue() = default;

ComputerQueue::Flow& ComputerQueue::flowOf(ComputerSource source) {
    for (auto& flow : flows_) {
        // An ended flow is still playing out, so sound that arrives later under the same source
        // opens a second flow instead of joining it.
        if (flow->source == source && !flow->ended) return *flow;
    }
    flows_.push_back(std::make_unique<Flow>(Flow{source}));
    const std::vector<float> cushion(margin, 0.0f);
    flows_.back()->queue.push(cushion.data(), cushion.size());
    return *flows_.back();
}

void ComputerQueue::receive(ComputerSource source, const std::vector<float>& samples,
                            std::optional<audio::CaptureTime> playedAt) {
    // An empty block must not create a flow that holds nothing but its cushion.
    if (samples.empty()) return;
    auto& queue = flowOf(source).queue;
    if (playedAt) {
        queue.push(samples.data(), samples.size(), *playedAt);
    } else {
        queue.push(samples.data(), samples.size());
    }
    if (queue.size() > limit) queue.keepNewest(margin);
}

// A flow that is not being taken from when its source ends never covered a microphone buffer
// since it started or stalled: less than a buffer of sound, or sound the microphone's stall made
// stale. It goes at once, so that outputs coming and going while the microphone is away do not
// pile up flows.
void ComputerQueue::end(ComputerSource source) {
    // Has to run before the loop below: once a flow is marked ended, this test no longer matches
    // it.
    std::erase_if(flows_, [&](const auto& flow) {
        return flow->source == source && !flow->ended && !flow->queue.flowing();
    });
    for (auto& flow : flows_) {
        if (flow->source != source || flow->ended) continue;
        flow->ended = true;
        flow->queue.drain();
    }
}

void ComputerQueue::take(float* out, std::size_t count,
                         std::optional<audio::CaptureTime> heardAt) {
    std::fill(out, out + count, 0.0f);
    taken_.resize(count);
    for (auto& flow : flows_) {
        const std::size_t got = flow->queue.take(taken_.data(), count, heardAt);
        // A flow may give fewer than `count` samples; the rest of `out` keeps the silence filled
        // in above.
        for (std::size_t i = 0; i < got; ++i) out[i] += taken_[i];
    }
    std::erase_if(flows_, [](const auto& flow) { return flow->ended && flow->queue.exhausted(); });
    // Clamped once, after the whole sum: 0.8 + 0.7 - 0.6 gives 0.9, while clamping after each flow
    // would give 0.4.
    for (std::size_t i = 0; i < count; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

void ComputerQueue::mixInto(float* samples, std::size_t count,
                            std::optional<audio::CaptureTime> heardAt) {
    computer_.resize(count);
    take(computer_.data(), count, heardAt);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = std::clamp(samples[i] + computer_[i], -1.0f, 1.0f);
    }
}

void ComputerQueue::placeAnew() {
    for (auto& flow : flows_) flow->queue.placeAnew();
}

bool ComputerQueue::covers(audio::CaptureTime heardAt, std::size_t count) const {
    // With no flows the answer is true. A flow without timed sound is not waited for, and `!end`
    // must be tested before `*end` is read. Sound ending 600 ms before `heardAt` counts as
    // stalled; at 400 ms the flow still has to cover the buffer.
    return std::all_of(flows_.begin(), flows_.end(), [&](const auto& flow) {
        const auto end = flow->queue.newestEnd();
        return flow->ended || !end || *end + stalledAfter < heardAt ||
               flow->queue.covers(heardAt, count);
    });
}

std::size_t ComputerQueue::size() const {
    std::size_t total = 0;
    for (const auto& flow : flows_) total += flow->queue.size();
    return total;
}

bool ComputerQueue::flowing() const {
    return std::any_of(flows_.begin(), flows_.end(),
                       [](const auto& flow) { return flow->queue.flowing(); });
}

}  // namespace vexa::meeting
