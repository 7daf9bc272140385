/*
 * Keeps two part writers in step with the mix's. For each buffer it refreshes the failures still
 * standing, writes both tracks under the mixed part's number, settles any held rescue note, and
 * closes the tracks' parts if the mixed one has closed. Both writers hold references to the shared
 * notes and files, so those members must stay declared before them.
 */
#include "meeting/recorder/track_writers.h"

#include <cassert>
#include <limits>

namespace vexa::meeting {
namespace {

// A track's part ends when the mixed part does, never on its own count.
constexpr auto endedByTheMix = std::numeric_limits<std::int64_t>::max();

}  // namespace

TrackWriters::TrackWriters(TrackFolders folders, std::int64_t lastExistingPart, EventSink& events,
                           PartFiles& files)
    : notes_(events),
      files_(files),
      microphone_(std::move(folders.microphone), lastExistingPart, endedByTheMix, notes_.track(),
                  files_, "microfono"),
      computer_(std::move(folders.computer), lastExistingPart, endedByTheMix, notes_.track(),
                files_, "computador") {}

void TrackWriters::write(PartWriter& mixed, const float* microphone, const float* computer,
                         std::size_t count) {
    assert(sequence_.isCurrent());
    // Before the tracks write, so that a failure that lasts stays unsaid and one that cleared can
    // be said again.
    notes_.stillFailing(
        {mixed.lastWriteError(), microphone_.lastWriteError(), computer_.lastWriteError()});
    const auto number = mixed.partIndex();
    writeTrack(microphone_, number, microphone, count);
    writeTrack(computer_, number, computer, count);
    // A track's folder refused: the meeting's may refuse too, its parts not having met it yet.
    if (notes_.trackRescueHeld()) mixed.lookForRefusal();
    // If the mix has reported its own rescue by now, the held notes are dropped; otherwise they go
    // out.
    notes_.releaseTrackRescues();
    if (mixed.partOpen()) return;
    for (auto* track : {&microphone_, &computer_}) {
        // A track already in part 5 when the mix closes 4 stays open until the mix closes 5.
        if (track->partIndex() <= number) track->closePart();
    }
}

void TrackWriters::writeTrack(PartWriter& track, std::int64_t number, const float* samples,
                              std::size_t count) {
    // With the mix in part 3, a closed track is told to number after 2.
    if (!track.partOpen()) track.continueNumberingAfter(number - 1);
    track.write(samples, count);
}

std::vector<std::string> TrackWriters::files() const {
    auto files = microphone_.files();
    files.insert(files.end(), computer_.files().begin(), computer_.files().end());
    return files;
}

std::vector<std::pair<std::string, std::filesystem::path>> TrackWriters::rescueFolders() const {
    std::vector<std::pair<std::string, std::filesystem::path>> rescued;
    for (const auto* track : {&microphone_, &computer_}) {
        if (!track->rescueFolder().empty())
            rescued.emplace_back(track->track(), track->rescueFolder());
    }
    return rescued;
}

void TrackWriters::endStream() {
    assert(sequence_.isCurrent());
    for (auto* track : {&microphone_, &computer_}) {
        track->closePart();
        track->endStream();
    }
    // No later buffer may come to release a rescue note held during these closes.
    notes_.releaseTrackRescues();
}

}  // namespace vexa::meeting
