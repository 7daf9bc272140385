#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace vexa::meeting {

// How many bytes of lines may wait for a reader, for each kind of line.
struct LineBudget {
    std::size_t droppableBytes;  // lines a reader can do without, such as the level meter
    std::size_t keptBytes;       // every other line
};

// Lines waiting for a slow reader, oldest first, within a byte budget per kind. A line past the
// budget of its kind is refused; nothing already queued is ever removed, reordered or cut, so
// what leaves is a subsequence of what came, made of whole lines. Droppable lines have the
// smaller budget, so they are the first to go when the reader falls behind.
//
// Not synchronised: its owner holds a lock around every call.
class LineQueue {
public:
    enum class Kind { droppable, kept };

    explicit LineQueue(LineBudget budget) : budget_(budget) {}

    // Answers whether the line was queued; a refused line is gone.
    bool push(std::string line, Kind kind);
    // The oldest line, no longer counted against the budget.
    std::optional<std::string> pop();
    void clear();

    bool empty() const { return lines_.empty(); }
    std::size_t bytes(Kind kind) const { return usedBytes_[index(kind)]; }
    std::size_t bytes() const { return usedBytes_[0] + usedBytes_[1]; }

private:
    struct Entry {
        std::string line;
        Kind kind;
    };
    static std::size_t index(Kind kind) { return kind == Kind::droppable ? 0 : 1; }
    std::size_t limit(Kind kind) const {
        return kind == Kind::droppable ? budget_.droppableBytes : budget_.keptBytes;
    }

    LineBudget budget_;
    std::deque<Entry> lines_;
    std::size_t usedBytes_[2] = {0, 0};
};

}  // namespace vexa::meeting
