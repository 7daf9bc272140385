#include "meeting/host/event_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "meeting/host/json.h"
#include "meeting/host/line_channel.h"

namespace vexa::meeting {
namespace {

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

TEST(EventLine, IsCompactJsonEndedByOneLineFeed) {
    EXPECT_EQ(eventLine({{"type", json("ready")}}), "{\"type\":\"ready\"}\n");
    EXPECT_EQ(eventLine({{"type", json("ready")}}).size(), 16u + 1u);
    EXPECT_EQ(eventLine({{"type", json("stopped")}, {"seconds", json(12.34, 2)}, {"parts", "1"}}),
              "{\"type\":\"stopped\",\"seconds\":12.34,\"parts\":1}\n");
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("a\"b\\c/d")}}),
              "{\"type\":\"note\",\"text\":\"a\\\"b\\\\c/d\"}\n");
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("dos\nlíneas")}}),
              "{\"type\":\"note\",\"text\":\"dos\\nlíneas\"}\n");
}

TEST(LineChannel, WritesEachEventAsOneLine) {
    Pipe pipe;
    LineChannel channel(pipe.fds[1]);
    note(channel, "Sigue grabando en otra parte");
    channel.emit({{"type", json("ready")}});
    ASSERT_TRUE(channel.drainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    pipe.closeWrite();
    EXPECT_EQ(pipe.readAll(),
              "{\"type\":\"note\",\"text\":\"Sigue grabando en otra parte\"}\n"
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
            for (int i = 0; i < linesEach; ++i) note(channel, text);
        });
    }
    for (auto& emitter : emitters) emitter.join();
    EXPECT_TRUE(channel.drainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    pipe.closeWrite();
    reader.join();

    std::istringstream lines(received);
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        expected.insert(eventLine(
            {{"type", json("note")},
             {"text", json(std::string(100000, static_cast<char>('a' + t)))}}));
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
            fail(channel, "No se pudo grabar: todavía no hay micrófono");
        },
        ::testing::ExitedWithCode(1), "");
    pipe.closeWrite();
    EXPECT_EQ(pipe.readAll(),
              "{\"type\":\"error\",\"message\":\"No se pudo grabar: todavía no hay micrófono\"}\n");
}

}  // namespace
}  // namespace vexa::meeting
