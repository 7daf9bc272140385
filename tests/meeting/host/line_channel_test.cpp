// The event channel against real pipes: one read to the end, and one whose reader stops reading
// but keeps it open.
#include "meeting/host/line_channel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "meeting/host/codes.h"
#include "meeting/host/json.h"

namespace vexa::meeting {
namespace {

using namespace std::chrono_literals;
using Kind = LineQueue::Kind;
using SteadyClock = std::chrono::steady_clock;

// The smallest pipe the system allows, so that a few thousand bytes fill it.
constexpr int pipeBytes = 4096;

// SIGPIPE ignored, as the programs do, for the life of one test.
class IgnoringSigpipe {
public:
    IgnoringSigpipe() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoringSigpipe() { std::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int);
};

// A pipe of the system's usual size, read to its end.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fds[0] >= 0) ::close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
    std::string readAll() {
        std::string out;
        char buffer[65536];
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        return out;
    }
    int fds[2] = {-1, -1};
};

// A pipe of pipeBytes whose reader reads only when told to.
class SmallPipe {
public:
    SmallPipe() {
        EXPECT_EQ(::pipe2(fds_, O_CLOEXEC), 0);
        EXPECT_EQ(::fcntl(fds_[0], F_SETPIPE_SZ, pipeBytes), pipeBytes);
    }
    ~SmallPipe() {
        closeRead();
        closeWrite();
    }
    int writeEnd() const { return fds_[1]; }
    void closeRead() { close(fds_[0]); }  // only once no thread reads
    void closeWrite() { close(fds_[1]); }
    // Reads until the write end closes.
    std::string readAll() {
        std::string out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
        return out;
    }

private:
    static void close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fds_[2] = {-1, -1};
};

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start + 1));
    }
    if (start != text.size()) lines.push_back(text.substr(start));  // a partial line
    return lines;
}

// Closes the reader's end when its scope ends, before the channel declared earlier goes: a
// channel's end waits for the line being written, which a stalled reader would hold forever if
// the test stopped early.
struct ReaderGoneAtScopeEnd {
    SmallPipe& pipe;
    ~ReaderGoneAtScopeEnd() { pipe.closeRead(); }
};

struct Emitted {
    Event event;
    Kind kind;
};

// `levels` level events with a note after every `levelsPerNote` of them, each line unique.
std::vector<Emitted> levelsAndNotes(int levels, int levelsPerNote) {
    std::vector<Emitted> out;
    for (int i = 1; i <= levels; ++i) {
        out.push_back({{{"type", json("level")},
                        {"rms", json(0.01 * (i % 100), 5)},
                        {"seconds", json(0.1 * i, 2)}},
                       Kind::droppable});
        if (i % levelsPerNote == 0) {
            out.push_back({{{"type", json("note")},
                            {"text", json("Sigue grabando, aviso " + std::to_string(i))}},
                           Kind::kept});
        }
    }
    return out;
}

struct StallCase {
    const char* name;
    LineBudget budget;
    int levels;
    int levelsPerNote;
    bool everyNoteArrives;  // the notes fit in their budget plus the pipe
};

TEST(LineChannel, AStalledReaderCostsLinesNeverAWaitAndWhatArrivesIsWholeAndInOrder) {
    const StallCase cases[] = {
        {"levels past their budget go first; every note arrives", {512, 1024 * 1024}, 400, 2,
         true},
        {"the standard output budget", standardOutputBudget, 3000, 20, true},
        {"notes past their own budget go too", {512, 1024}, 200, 1, false},
    };
    const IgnoringSigpipe ignoringSigpipe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto emitted = levelsAndNotes(c.levels, c.levelsPerNote);
        std::size_t noteBytes = 0;
        for (const auto& e : emitted) {
            if (e.kind == Kind::kept) noteBytes += eventLine(e.event).size();
        }
        // More notes than the pipe holds: where all of them are kept, draining cannot succeed
        // while the reader is stalled.
        ASSERT_GT(noteBytes, static_cast<std::size_t>(pipeBytes));

        SmallPipe pipe;
        std::string received;
        {
            LineChannel channel(pipe.writeEnd(), c.budget);
            const ReaderGoneAtScopeEnd readerGone{pipe};
            // The reader reads nothing until every line was emitted. Emitting runs on a thread of
            // its own so that an emit() that waited for the reader fails the test, not hangs it.
            std::size_t mostQueued[2] = {0, 0};
            auto emitting = std::async(std::launch::async, [&] {
                for (const auto& e : emitted) {
                    channel.emit(e.event);
                    for (const Kind kind : {Kind::droppable, Kind::kept}) {
                        auto& most = mostQueued[kind == Kind::droppable ? 0 : 1];
                        most = std::max(most, channel.queuedBytes(kind));
                    }
                }
            });
            ASSERT_EQ(emitting.wait_for(20s), std::future_status::ready)
                << "emit() waited for a reader that does not read";
            EXPECT_LE(mostQueued[0], c.budget.droppableBytes);
            EXPECT_LE(mostQueued[1], c.budget.keptBytes);
            if (c.everyNoteArrives) {
                EXPECT_FALSE(channel.drainUntil(SteadyClock::now() + 50ms));
            }

            // The reader resumes: everything still queued reaches it.
            std::thread reader([&] { received = pipe.readAll(); });
            EXPECT_TRUE(channel.drainUntil(SteadyClock::now() + 20s));
            pipe.closeWrite();  // the channel writes no more once drained
            reader.join();
        }

        // Whole lines, each one that was emitted, in the order of emission.
        const auto lines = splitLines(received);
        std::size_t next = 0, levelsArrived = 0, notesArrived = 0, notesEmitted = 0;
        for (const auto& e : emitted) notesEmitted += e.kind == Kind::kept;
        for (const auto& line : lines) {
            while (next < emitted.size() && eventLine(emitted[next].event) != line) ++next;
            ASSERT_LT(next, emitted.size()) << "not emitted, or out of order: " << line;
            (emitted[next].kind == Kind::kept ? notesArrived : levelsArrived) += 1;
            ++next;
        }
        EXPECT_LT(levelsArrived, static_cast<std::size_t>(c.levels)) << "no level was dropped";
        if (c.everyNoteArrives) {
            EXPECT_EQ(notesArrived, notesEmitted);
        } else {
            EXPECT_LT(notesArrived, notesEmitted);
        }
    }
}

TEST(LineChannel, DrainingSucceedsOnceAReaderTakesTheLines) {
    SmallPipe pipe;
    LineChannel channel(pipe.writeEnd());
    EXPECT_TRUE(channel.drainUntil(SteadyClock::now()));  // nothing emitted
    channel.emit({{"type", json("ready")}});
    std::string received;
    std::thread reader([&] { received = pipe.readAll(); });
    EXPECT_TRUE(channel.drainUntil(SteadyClock::now() + 20s));
    pipe.closeWrite();
    reader.join();
    EXPECT_EQ(received, "{\"type\":\"ready\"}\n");
}

// The end of a run with a host that never reads again: the process still ends, with its status,
// once the last line's time is up, and the pipe holds whole lines only.
TEST(LineChannel, FailEndsTheProcessEvenWhenTheReaderNeverReads) {
    SmallPipe pipe;
    EXPECT_EXIT(
        {
            LineChannel channel(pipe.writeEnd());
            for (int i = 0; i < 200; ++i)
                note(channel, codes::newPart, "Línea " + std::to_string(i));
            fail(channel, codes::cannotRecord, "No se pudo grabar");
        },
        ::testing::ExitedWithCode(1), "");
    pipe.closeWrite();
    const auto received = pipe.readAll();
    ASSERT_FALSE(received.empty());
    const auto lines = splitLines(received);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], eventLine(noteEvent(codes::newPart, "Línea " + std::to_string(i))));
    }
}

TEST(LineChannel, WritesEachEventAsOneLine) {
    Pipe pipe;
    LineChannel channel(pipe.fds[1]);
    note(channel, codes::newPart, "Sigue grabando en otra parte");
    channel.emit({{"type", json("ready")}});
    ASSERT_TRUE(channel.drainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    pipe.closeWrite();
    EXPECT_EQ(
        pipe.readAll(),
        "{\"type\":\"note\",\"text\":\"Sigue grabando en otra parte\",\"code\":\"otra-parte\"}\n"
        "{\"type\":\"ready\"}\n");
}

// Lines far longer than the pipe buffer force partial writes; they must still come out whole.
// All of them together stay within what may wait for the reader, so none is dropped.
TEST(LineChannel, LinesOfConcurrentEmittersNeverInterleave) {
    Pipe pipe;
    LineChannel channel(pipe.fds[1]);
    constexpr int threads = 4;
    constexpr int linesEach = 2;
    static_assert(threads * linesEach * 100100 < standardOutputBudget.keptBytes);
    std::string received;
    std::thread reader([&] { received = pipe.readAll(); });
    std::vector<std::thread> emitters;
    for (int t = 0; t < threads; ++t) {
        emitters.emplace_back([&channel, t] {
            const std::string text(100000, static_cast<char>('a' + t));
            for (int i = 0; i < linesEach; ++i) note(channel, codes::newPart, text);
        });
    }
    for (auto& emitter : emitters) emitter.join();
    EXPECT_TRUE(channel.drainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    pipe.closeWrite();
    reader.join();

    std::istringstream lines(received);
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        expected.insert(
            eventLine(noteEvent(codes::newPart, std::string(100000, static_cast<char>('a' + t)))));
    }
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(expected.count(line + "\n")) << "a mixed line of " << line.size() << " bytes";
    }
    EXPECT_EQ(count, threads * linesEach);
}

TEST(LineChannel, AReaderThatWentAwayNeitherKillsNorBlocks) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the programs do
    {
        Pipe pipe;
        pipe.closeRead();
        LineChannel channel(pipe.fds[1]);
        auto emitting = std::async(std::launch::async, [&] {
            for (int i = 0; i < 1000; ++i) channel.emit({{"type", json("ready")}});
        });
        EXPECT_EQ(emitting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        emitting.wait();
        EXPECT_TRUE(channel.drainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }  // the channel's writer has ended before SIGPIPE may kill again
    std::signal(SIGPIPE, previous);
}

TEST(LineChannel, FailEmitsTheErrorAndEndsWithStatusOne) {
    Pipe pipe;
    EXPECT_EXIT(
        {
            LineChannel channel(pipe.fds[1]);
            fail(channel, codes::noMicrophone, "No se pudo grabar: todavía no hay micrófono");
        },
        ::testing::ExitedWithCode(1), "");
    pipe.closeWrite();
    EXPECT_EQ(pipe.readAll(),
              "{\"type\":\"error\",\"message\":\"No se pudo grabar: todavía no hay micrófono\","
              "\"code\":\"sin-microfono\"}\n");
}

}  // namespace
}  // namespace vexa::meeting
