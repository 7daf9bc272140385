#pragma once

#include <cstdint>

#include "base/dispatch/sequence_checker.h"
#include "meeting/host/event_stream.h"
#include "meeting/recorder/part_files.h"
#include "meeting/recorder/part_writer.h"
#include "meeting/recorder/shared_notes.h"
#include "meeting/recorder/track_folders.h"

namespace vexa::meeting {

// The microphone and the computer's sound of a recording, each written into its own meeting
// folder as the mix is into the meeting's: the same buffers, into parts of the same numbers that
// end where the mixed parts end, so that the three merged files line up sample for sample.
// A track follows the mixed parts' numbering: it opens the number the mix writes into, or the
// next one it has not used (after its folder was lost), and closes with the mixed part of its
// number or a later one. Runs on one sequence, the writer queue (debug builds check it).
class TrackWriters {
public:
    TrackWriters(TrackFolders folders, std::int64_t lastExistingPart, EventSink& events,
                 PartFiles& files);

    // Where the mixed parts' writer says what it has to say, so that the three say a shared
    // failure once.
    EventSink& mixedEvents() { return notes_.mixed(); }

    // After `mixed` wrote the same buffer of the mix: the microphone and the computer's sound
    // that made it.
    void write(PartWriter& mixed, const float* microphone, const float* computer,
               std::size_t count);
    // The engine stopped: both tracks' parts and streams end with the mix's.
    void endStream();
    // The tracks' finished files, the microphone's first.
    std::vector<std::string> files() const;
    // The tracks whose folder refused them, by name, with the rescue folder each went to.
    std::vector<std::pair<std::string, std::filesystem::path>> rescueFolders() const;

private:
    void writeTrack(PartWriter& track, std::int64_t number, const float* samples,
                    std::size_t count);

    // The mix's files, with the lighter encoder: the tracks' two streams are nearly all that
    // keeping them costs.
    class TrackFiles final : public PartFiles {
    public:
        explicit TrackFiles(PartFiles& files) : files_(files) {}
        Result<std::unique_ptr<media::AacEncoder>> makeEncoder() override {
            return media::makeAacEncoder(media::AacWeight::light);
        }
        Result<std::unique_ptr<media::M4aWriter>> create(
            const std::filesystem::path& path,
            const std::vector<std::uint8_t>& decoderConfig) override {
            return files_.create(path, decoderConfig);
        }

    private:
        PartFiles& files_;
    };

    SharedNotes notes_;
    SequenceChecker sequence_;
    TrackFiles files_;
    PartWriter microphone_;
    PartWriter computer_;
};

}  // namespace vexa::meeting
