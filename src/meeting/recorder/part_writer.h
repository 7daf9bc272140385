#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/dispatch/sequence_checker.h"
#include "meeting/host/event_stream.h"
#include "meeting/recorder/meeting_folder.h"
#include "meeting/recorder/part_files.h"

namespace vexa::meeting {

// Writes the recording into numbered part files cut from one continuous AAC stream. The encoder
// keeps running across rotations: a rotation ends a part's count of frames at once, and its file
// is finalised as soon as the stream has produced the packet that holds its last frame. The next
// part starts with the packet before its first as hidden pre-roll, so every part decodes cleanly
// on its own and the parts joined without their pre-roll give back the stream exactly.
// An engine stop ends the stream: every part is then finalised with exactly its frames, and the
// next part starts a new stream.
//
// While open, a part is written so that a kill loses at most its last second, and its file
// appears only with audio in it, after the previous part is finished. What the recording counts
// as written is, once a part is finished, what its file holds: audio that a full disk kept out of
// the files is not reported as recorded.
//
// A part is closed after the buffer that brings it to `partFrames` or beyond: a buffer is never
// split between two parts.
//
// A folder that disappears is made anew before the next part opens. When it goes with a part
// open, that part is lost with it, and the audio it took since it was last seen in the folder
// goes on in a new part, numbered after it.
//
// Each part finished with audio in its file is told with a `part` event (its file, its seconds,
// and its track when it is one).
//
// A folder that refuses the parts for good (read-only, no permission, not a folder: what waiting
// does not mend, unlike a full disk) sends them to its rescue folder, with a note: the part that
// was open goes on there, starting with what its own file never took, and so does what a part
// finished as the folder began to refuse held back.
//
// Runs on one sequence, the writer queue (debug builds check what it writes with).
class PartWriter {
public:
  // `track`: the track's name for its `part` events; empty for the mix.
  PartWriter(MeetingFolder folder, std::int64_t lastExistingPart, std::int64_t partFrames,
             EventSink& events, PartFiles& files, std::string track = {});
  ~PartWriter();

  // Opens the next part when none is open, encodes and writes the samples, counts them as
  // recorded and closes the part once it is full. False, after reporting the failure, when they
  // were not written: a part that cannot be created is tried again under the same number with
  // the next buffer; a failed write loses the buffer.
  bool write(const float* samples, std::size_t count);
  // Ends the open part's count of frames before it is full; its file follows once the stream
  // covers them.
  void closePart();
  // The engine stopped: encodes what is held back and finalises every file.
  void endStream();
  // The next part to open follows an engine stop, and says so.
  void markResumed() { resumed_ = partsOpened_ > 0; }
  // The next part to open takes a number after `number` too: a writer that follows another's
  // numbering skips what the other used. Numbers never go back.
  void continueNumberingAfter(std::int64_t number) { partIndex_ = std::max(partIndex_, number); }

  bool partOpen() const { return open_ != nullptr; }
  std::int64_t partIndex() const { return partIndex_; }
  // Part files this recording put on disk.
  std::int64_t partsWritten() const { return partsWritten_; }
  std::int64_t framesInPart() const { return framesInPart_; }
  // Frames in the finished parts' files, and counted in the parts still being written.
  std::int64_t recordedFrames() const { return finishedFrames_ + closingFrames_ + framesInPart_; }
  const std::optional<std::string>& lastWriteError() const { return lastWriteError_; }
  // The files of the parts this recording finished with audio in them, in that order.
  const std::vector<std::string>& files() const { return finishedFiles_; }
  const std::string& track() const { return track_; }
  // Whether the folder refuses for good now, before a part meets it: if so, the rescue starts.
  void lookForRefusal();
  // Where the parts went once the folder refused them; empty while it has not.
  std::filesystem::path rescueFolder() const {
      return folder_.rescued() ? folder_.path() : std::filesystem::path();
  }

private:
    struct File;

    bool writeToPart(const float* samples, std::size_t count);
    void countWritten(std::size_t count);
    bool openPart();
    bool encode(const float* samples, std::size_t count);
    bool route(const std::vector<media::AacPacket>& packets);
    bool writePacket(File& file, const media::AacPacket& packet,
                     const std::optional<media::AacPacket>& before);
    void keepUnconfirmed(File& file, const media::AacPacket& packet);
    void dropConfirmed(File& file);
    void sendOn(File& left);
    void moveOffLostPart();
    void replayInto(File& file);
    void finalise(File& file);
    void countFile(File& file);
    void noteStorage(File& file);
    bool leftBehind(const File& file, const PlatformError& error) const;
    void fileFailed(const File& file, const PlatformError& error);
    void writeFailed(const PlatformError& error);
    bool rescue(const PlatformError& refusal);
    void tellFinished(File& file);

    MeetingFolder folder_;
    const std::int64_t partFrames_;
    EventSink& events_;
    PartFiles& files_;

    std::int64_t partIndex_;
    std::int64_t partsWritten_ = 0;
    std::int64_t partsOpened_ = 0;
    std::int64_t framesInPart_ = 0;
    std::int64_t closingFrames_ = 0;   // counted in closed parts not yet finished
    std::int64_t finishedFrames_ = 0;  // in the files of finished parts
    bool resumed_ = false;
    std::optional<std::string> lastWriteError_;
    SequenceChecker sequence_;
    bool storageFailing_ = false;
    const std::string track_;
    std::vector<std::string> finishedFiles_;
    bool moveToRescue_ = false;    // the open part goes on in the rescue folder
    bool leavingRefusal_ = false;  // what the refusing folder still says is not news
    std::filesystem::path leftFolder_;  // the folder that refused, once rescued

    std::unique_ptr<media::AacEncoder> encoder_;
    std::int64_t encodedSamples_ = 0;                // handed to the current stream's encoder
    std::optional<media::AacPacket> lastPacket_;  // the next part's pre-roll
    std::unique_ptr<File> open_;
    std::deque<std::unique_ptr<File>> closing_;      // each waits for the packet holding its end
    // What a part lost with its folder took after it was last seen there, for the next part.
    std::deque<media::AacPacket> replay_;
    std::optional<media::AacPacket> replayPreRoll_;
    std::int64_t replayFrames_ = 0;  // counted in the lost part, and the next part's first
    bool partLost_ = false;
};

}  // namespace vexa::meeting
