/*
 * A first-in, first-out queue that charges each line's bytes to its kind on push and gives them
 * back on pop.
 */
#include "meeting/host/line_queue.h"

namespace vexa::meeting {

bool LineQueue::push(std::string line, Kind kind) {
    auto& used = usedBytes_[index(kind)];
    // Subtracting avoids an overflowing sum: with 4096 allowed and 4050 used, a 46-byte line fits
    // and a 47-byte one is refused.
    if (line.size() > limit(kind) - used) return false;  // used never exceeds the limit
    used += line.size();
    lines_.push_back({std::move(line), kind});
    return true;
}

std::optional<std::string> LineQueue::pop() {
    if (lines_.empty()) return std::nullopt;
    auto entry = std::move(lines_.front());
    lines_.pop_front();
    usedBytes_[index(entry.kind)] -= entry.line.size();
    return std::move(entry.line);
}

void LineQueue::clear() {
    lines_.clear();
    usedBytes_[0] = usedBytes_[1] = 0;
}

}  // namespace vexa::meeting
