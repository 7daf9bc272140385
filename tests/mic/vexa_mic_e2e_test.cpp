// vexa-mic as the host drives it: commands in, framed chunks out, status lines, exit statuses.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "support/child_process.h"
#include "support/signal_analysis.h"
#include "support/sound_cases.h"
#include "support/sound_server.h"

namespace vexa::mic {
namespace {

using namespace std::chrono_literals;
using namespace vexa::testing;

struct Chunk {
    std::uint32_t session;
    std::vector<std::int16_t> samples;
};

// Splits the stream by its length words, as a host does; a trailing partial chunk is left out.
std::vector<Chunk> chunksOf(const std::string& bytes) {
    std::vector<Chunk> out;
    std::size_t offset = 0;
    while (offset + 8 <= bytes.size()) {
        std::uint32_t length, session;
        std::memcpy(&length, bytes.data() + offset, 4);
        std::memcpy(&session, bytes.data() + offset + 4, 4);
        if (offset + 8 + length > bytes.size()) break;
        Chunk chunk{session, std::vector<std::int16_t>(length / 2)};
        std::memcpy(chunk.samples.data(), bytes.data() + offset + 8, length);
        out.push_back(std::move(chunk));
        offset += 8 + length;
    }
    return out;
}

std::size_t samplesOf(const std::vector<Chunk>& chunks, std::uint32_t session) {
    std::size_t count = 0;
    for (const auto& chunk : chunks) count += chunk.session == session ? chunk.samples.size() : 0;
    return count;
}

class VexaMic : public ::testing::Test {
protected:
    VexaMic() { server.microphone().playTone(440, 0.3); }

    std::unique_ptr<ChildProcess> start(ChildProcess::Options::Environment env = {}) {
        return std::make_unique<ChildProcess>(VEXA_MIC_BINARY, ChildProcess::Options{{}, env});
    }
    // Starts vexa-mic and waits for its "ready", after the line naming its microphone.
    std::unique_ptr<ChildProcess> ready() {
        auto child = start();
        EXPECT_EQ(readStatusLine(*child), "microfono Micrófono de prueba");
        EXPECT_EQ(readStatusLine(*child), "ready");
        return child;
    }
    // A line that does not come within 10 s fails the test instead of hanging it.
    static std::string readStatusLine(ChildProcess& child) { return child.readErrorLine(10s); }
    // Reads chunks until `session` has `samples` of audio.
    std::vector<Chunk> readUntilSamples(ChildProcess& child, std::uint32_t session,
                                        std::size_t samples) {
        return chunksOf(child.readOutputUntil([&](const std::string& bytes) {
            return samplesOf(chunksOf(bytes), session) >= samples;
        }));
    }

    SoundServer server;
};

// The path of a sandbox too.
VEXA_SOUND_CASES("VexaMic.StreamsTheMicrophoneInChunksOfTheHostsSession", alsoPipewirePulse);

TEST_F(VexaMic, StreamsTheMicrophoneInChunksOfTheHostsSession) {
    // Voice processing takes a steady tone away as noise.
    server.microphone().playSyllables(440, 0.3);
    auto child = ready();
    child->write("start 7\n");
    const auto chunks = readUntilSamples(*child, 7, 16000);
    for (const auto& chunk : chunks) {
        EXPECT_EQ(chunk.session, 7u);
        EXPECT_FALSE(chunk.samples.empty());
    }
    // The voice-processed syllables are there: they fill half of any half second (0.15 raw).
    std::vector<float> audio;
    for (const auto& chunk : chunks) {
        for (const auto sample : chunk.samples) audio.push_back(sample / 32768.0f);
    }
    EXPECT_GT(fitTone(audio.data() + audio.size() - 8000, 8000, 440, 16000).amplitude, 0.05);
    child->closeInput();
    const auto status = child->wait();
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
}

// Standard error carries the status lines and nothing else: libpulse told to log all it does
// (PULSE_LOG) writes elsewhere, as speexdsp's warnings of a canceller it reset do.
TEST_F(VexaMic, OnlyItsStatusLinesReachStandardError) {
    auto child = start({{"PULSE_LOG", "4"}});
    EXPECT_EQ(readStatusLine(*child), "microfono Micrófono de prueba");
    EXPECT_EQ(readStatusLine(*child), "ready");
    child->write("start 1\n");
    readUntilSamples(*child, 1, 3200);
    child->closeInput();
    EXPECT_EQ(child->readError(), "");
    EXPECT_EQ(child->wait().code, 0);
}

// The host's side of the pipes: any server would do.
VEXA_SOUND_CASES("VexaMic.FollowsTheNumberRulesOfStart", pulseaudioOnly);

TEST_F(VexaMic, FollowsTheNumberRulesOfStart) {
    auto child = ready();
    const std::pair<std::string, std::uint32_t> steps[] = {
        {"start\n", 1},      {"start 0\nstart 3\n", 3}, {"start 4\n", 4},
        {"start abc\n", 1},  {"start -3\nStart 9\nstart\t8\n", 1}, {"start +7\n", 7},
        {"  start   5  \n", 5}, {"start 4294967296\n", 1},
    };
    std::size_t seen = 0;
    for (const auto& [lines, session] : steps) {
        child->write(lines);
        // The stream switches: chunks of the new number follow, without "stop" in between.
        const auto chunks = chunksOf(child->readOutputUntil([&](const std::string& bytes) {
            const auto all = chunksOf(bytes);
            return all.size() > seen && all.back().session == session &&
                   samplesOf(std::vector<Chunk>(all.begin() + seen, all.end()), session) >= 1600;
        }));
        seen = chunks.size();
    }
    for (const auto& chunk : chunksOf(child->readFor(100ms))) {
        EXPECT_NE(chunk.session, 0u);
        EXPECT_NE(chunk.session, 9u);
        EXPECT_NE(chunk.session, 8u);
    }
}

// The host's side of the pipes, against a bound in real time.
VEXA_SOUND_CASES("VexaMic.StopEndsTheChunksAndEndOfInputTheProcess", pulseaudioOnly, tightTiming);

TEST_F(VexaMic, StopEndsTheChunksAndEndOfInputTheProcess) {
    auto child = ready();
    child->write("stop\nstart 2\n");
    readUntilSamples(*child, 2, 3200);
    child->write("stop\n");
    // What was queued before the stop may still come; after that, nothing.
    const auto settled = chunksOf(child->readFor(300ms)).size();
    EXPECT_EQ(chunksOf(child->readFor(500ms)).size(), settled);
    child->closeInput();
    EXPECT_EQ(child->wait().code, 0);
}

TEST_F(VexaMic, ANewDefaultSourceEndsItWithStatusTwo) {
    auto child = ready();
    child->write("start 1\n");
    readUntilSamples(*child, 1, 1600);
    server.setDefaultSource("altavoces.monitor");
    EXPECT_EQ(readStatusLine(*child), "error cambió el micrófono");
    const auto status = child->wait(10s);
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 2);
}

// Where the host has taken vexa-mic when something happens to the microphone.
struct Moment {
    std::string name;
    std::string lines;  // sent after "ready"
    bool streaming;     // chunks flow when the lines are through
};
const Moment moments[] = {
    {"streaming", "start 1\n", true},
    {"before the first start", "", false},
    {"after a stop", "start 1\nstop\n", false},
};

// Once the moment is reached: chunks flowing, or every command handled.
void reach(ChildProcess& child, const Moment& moment) {
    child.write(moment.lines);
    if (moment.streaming) {
        child.readOutputUntil([](const std::string& bytes) { return chunksOf(bytes).size() > 3; });
    } else {
        child.readFor(300ms);
    }
}

// A later start would stream another microphone than the host was told of, so a change ends
// vexa-mic whether it streams or not.
TEST_F(VexaMic, ANewDefaultSourceEndsItAlsoWhileIdle) {
    server.addMicrophone("otro", "Otro micrófono").playTone(1000, 0.3);
    for (const auto& moment : moments) {
        server.setDefaultSource("microfono");
        auto child = ready();
        reach(*child, moment);
        server.setDefaultSource("otro");
        // Should it be missed, what the server says then is what tells why.
        EXPECT_EQ(readStatusLine(*child), "error cambió el micrófono")
            << moment.name << "; the server's default source now: "
            << server.pactl("get-default-source") << "its sources:\n"
            << server.pactl("list short sources");
        const auto status = child->wait(10s);
        EXPECT_TRUE(status.exited && status.code == 2) << moment.name;
    }
}

// PipeWire's daemon may never pass a change of the default on to a client that listens to it,
// so vexa-mic reads the defaults anew.
TEST_F(VexaMic, ANewDefaultSourceEndsItAlsoWhenTheServerDoesNotTellIt) {
    if (!onNativePipeWire()) {
        GTEST_SKIP() << "only the native backend reads PipeWire's defaults itself; libpulse "
                        "is told them by its server";
    }
    server.addMicrophone("otro", "Otro micrófono").playTone(1000, 0.3);
    auto child = ready();
    server.deafenDefaultsListeners();
    server.setDefaultSource("otro");
    EXPECT_EQ(readStatusLine(*child), "error cambió el micrófono");
    const auto status = child->wait(10s);
    EXPECT_TRUE(status.exited && status.code == 2);
}

// A server that dies takes the microphone with it: for the host it is a microphone that went
// away, and it starts a new vexa-mic.
TEST_F(VexaMic, AServerThatDiesEndsItWithStatusTwoStreamingOrIdle) {
    for (const auto& moment : moments) {
        auto child = ready();
        reach(*child, moment);
        server.kill();
        EXPECT_EQ(readStatusLine(*child), "error cambió el micrófono") << moment.name;
        const auto status = child->wait(10s);
        EXPECT_TRUE(status.exited && status.code == 2) << moment.name;
        server.restart();
    }
}

VEXA_SOUND_CASES("VexaMic.AHungServerNeitherEndsItNorHoldsUpItsCommands", tightTiming);

// A stopped server is alive but answers nothing. vexa-mic waits for it without a word, its
// stream goes on when the server does, and its commands are handled meanwhile.
TEST_F(VexaMic, AHungServerNeitherEndsItNorHoldsUpItsCommands) {
    auto child = ready();
    child->write("start 1\n");
    readUntilSamples(*child, 1, 1600);
    server.freeze();
    const auto before = samplesOf(chunksOf(child->readFor(1500ms)), 1);
    server.thaw();
    readUntilSamples(*child, 1, before + 16000);

    server.freeze();
    child->write("stop\n");
    child->closeInput();
    const auto status = child->wait(5s);
    EXPECT_TRUE(status.exited && status.code == 0);
    EXPECT_EQ(readStatusLine(*child), "");  // no status line: nothing was wrong with the microphone
}

// The host's side of the pipes: any server would do.
VEXA_SOUND_CASES("VexaMic.AHostThatClosesTheOutputEndsItWithStatusZero", pulseaudioOnly);

TEST_F(VexaMic, AHostThatClosesTheOutputEndsItWithStatusZero) {
    auto child = ready();
    child->closeOutput();
    child->write("start 1\n");
    const auto status = child->wait(10s);
    EXPECT_TRUE(status.exited) << "signal " << status.signal;
    EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace vexa::mic
