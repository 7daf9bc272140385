/*
 * Keeps a path and an optional lock on it in step: whenever the folder is made again or swapped
 * for the rescue one, the lock is taken anew on the new path. Whether the folder is still there is
 * asked of the lock when there is one, and of the file system otherwise.
 */
#include "meeting/recorder/meeting_folder.h"

#include <cerrno>
#include <system_error>

#include "base/error_text.h"
#include "base/folder_probe.h"
#include "meeting/host/codes.h"

namespace vexa::meeting {

bool MeetingFolder::hold() {
    auto lock = FolderLock::take(path_);
    if (lock) {
        lock_ = std::move(*lock);
    } else {
        // Drops any earlier lock, so later checks do not ask one taken before this attempt.
        lock_.reset();
    }
    // Only EWOULDBLOCK means another holder; other lock errors let the recording go on without a
    // lock.
    return lock || lock.error().code != EWOULDBLOCK;
}

Result<bool> MeetingFolder::restore(EventSink& events) {
    if (stillThere()) return false;
    std::error_code error;
    std::filesystem::create_directories(path_, error);
    if (error) return tl::unexpected(systemError(error.value()));
    if (!hold()) {
        return tl::unexpected(PlatformError{"otra grabación ya graba en la carpeta", EWOULDBLOCK});
    }
    // Another folder in its place that takes nothing (a read-only one) is a refusal, said now.
    if (const auto refusal = probeWritable(path_);
        refusal && causeOf(*refusal) == Cause::folderRefuses) {
        return tl::unexpected(*refusal);
    }
    note(events, codes::folderMadeAgain,
         "La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella");
    return true;
}

std::optional<PlatformError> MeetingFolder::moveToRescue() {
    if (rescued_ || rescue_.empty()) return PlatformError{"no hay carpeta de rescate", ENOENT};
    std::error_code error;
    std::filesystem::create_directories(rescue_, error);
    if (error) return systemError(error.value());
    // Set only once the rescue folder exists, so a failed attempt leaves the path as it was and
    // can be repeated.
    rescued_ = true;
    path_ = rescue_;
    hold();
    return std::nullopt;
}

bool MeetingFolder::stillThere() const {
    if (lock_) return lock_->holds(path_);
    std::error_code error;
    return std::filesystem::is_directory(path_, error);
}

}  // namespace vexa::meeting
