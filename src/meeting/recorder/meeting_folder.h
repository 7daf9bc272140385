#pragma once

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "base/folder_lock.h"
#include "meeting/host/event_stream.h"

namespace vexa::meeting {

// The folder a recording writes into. Held, it belongs to this recording alone for the life of
// the process: a second recorder finds it taken. A folder removed or moved away under the
// recording is made anew, with its parents, and held in turn.
class MeetingFolder {
public:
  // `rescue`: where the recording goes on once this folder refuses it for good; none: nowhere.
  explicit MeetingFolder(std::filesystem::path path, std::filesystem::path rescue = {})
      : path_(std::move(path)), rescue_(std::move(rescue)) {}

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& rescuePath() const { return rescue_; }
  bool rescued() const { return rescued_; }
  // From now on the folder is the rescue folder, made with its parents and held; once only.
  std::optional<PlatformError> moveToRescue();

  // Takes the existing folder for this recording. False while another process holds it; a
  // file system that cannot lock records unheld.
  bool hold();

  // Makes sure the folder is still there before something is written into it: one that is
  // gone is made anew and held, with a note, and the answer is true. An error when it cannot
  // be made, another recording took the new one, or the folder in its place refuses files.
  Result<bool> restore(EventSink& events);

private:
    bool stillThere() const;

    std::filesystem::path path_;
    std::filesystem::path rescue_;
    bool rescued_ = false;
    std::optional<FolderLock> lock_;
};

}  // namespace vexa::meeting
