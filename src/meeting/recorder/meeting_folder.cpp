#include "meeting/recorder/meeting_folder.h"

#include <cerrno>
#include <system_error>

namespace vexa::meeting {

bool MeetingFolder::hold() {
    auto lock = FolderLock::take(path_);
    if (lock) {
        lock_ = std::move(*lock);
    } else {
        lock_.reset();
    }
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
    note(events, "La carpeta ya no estaba: la creó de nuevo y sigue grabando en ella");
    return true;
}

bool MeetingFolder::stillThere() const {
    if (lock_) return lock_->holds(path_);
    std::error_code error;
    return std::filesystem::is_directory(path_, error);
}

}  // namespace vexa::meeting
