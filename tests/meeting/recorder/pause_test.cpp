#include <gtest/gtest.h>

#include "meeting/host/json.h"
#include "recorder_fixture.h"
#include "support/decoded_audio.h"

namespace vexa::meeting {
namespace {

using vexa::testing::noteLine;

const std::string pausedLine = noteLine(codes::paused, "Pausó la grabación");
const std::string resumedLine = noteLine(codes::resumed, "Siguió grabando");

std::string partLine(const std::filesystem::path& file, const std::string& seconds,
                     bool pausedAfter) {
    return "{\"type\":\"part\",\"file\":" + json(file.string()) + ",\"seconds\":" + seconds +
           (pausedAfter ? ",\"pausedAfter\":true}\n" : "}\n");
}

// Buffers of one value each, decoded back: which of them reached the files, in order.
std::vector<float> valuesIn(const std::filesystem::path& file, std::size_t frames) {
    const auto audio = vexa::testing::decodeAudioFile(file);
    EXPECT_TRUE(audio.has_value());
    std::vector<float> values;
    if (!audio) return values;
    // The middle of each buffer, away from the codec's smearing at the edges.
    for (std::size_t at = frames / 2; at < audio->size(); at += frames) {
        values.push_back(std::round((*audio)[at] * 10.0f) / 10.0f);
    }
    return values;
}

TEST_F(RecorderTest, APauseFinishesThePartAndTheResumeGoesOnInTheNext) {
    auto recorder = started();
    for (int i = 0; i < 4; ++i) deliver(4000, 0.2f);  // 1 s
    recorder->pause();
    deliver(4000, 0.6f);  // the first sound dropped finishes the part
    const auto paused = events.withoutLevels();
    const auto linesPaused = events.lines().size();
    for (int i = 0; i < 7; ++i) deliver(4000, 0.6f);  // 2 s dropped in all
    const auto whilePaused = events.lines();
    recorder->resume();
    for (int i = 0; i < 2; ++i) deliver(4000, 0.4f);  // 0.5 s
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);

    const auto part1 = dir.path() / "parte-0001.m4a";
    const auto part2 = dir.path() / "parte-0002.m4a";
    // The part is finished at the pause, so a kill while paused would cost nothing of it.
    EXPECT_EQ(paused, (std::vector<std::string>{readyLine, pausedLine,
                                                partLine(part1, "1.00", true)}));
    EXPECT_EQ(whilePaused.size(), linesPaused) << "no level while paused";
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{partLine(part2, "0.50", false),
                                        "{\"type\":\"stopped\",\"seconds\":1.50,\"parts\":2,"
                                        "\"files\":[" + json(part1.string()) + "," +
                                            json(part2.string()) + "]}\n"}));
    EXPECT_EQ(valuesIn(part1, 4000), (std::vector<float>{0.2f, 0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(valuesIn(part2, 4000), (std::vector<float>{0.4f, 0.4f}));
}

TEST_F(RecorderTest, PauseAndResumeAreToldOnceAndLevelsGoOnWithTheRecordedSeconds) {
    auto recorder = started();
    deliver(8000, 0.2f);
    recorder->resume();  // not paused: nothing
    recorder->pause();
    recorder->pause();  // already paused: nothing
    deliver(8000, 0.2f);
    recorder->resume();
    recorder->resume();
    deliver(8000, 0.2f);
    EXPECT_EQ(events.withoutLevels(),
              (std::vector<std::string>{readyLine, pausedLine,
                                        partLine(dir.path() / "parte-0001.m4a", "0.50", true),
                                        resumedLine}));
    // The level after the pause counts the recorded seconds only.
    EXPECT_EQ(events.lines().back(), levelLine("0.20000", "1.00"));
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
}

TEST_F(RecorderTest, AStopWhilePausedStopsWithTheRecordedSecondsOnly) {
    auto recorder = started();
    deliver(8000, 0.2f);
    recorder->pause();
    for (int i = 0; i < 20; ++i) {
        deliver(1600, 0.2f);
        tick();  // 2 s paused with the microphone delivering: no stall, no restart
    }
    EXPECT_EQ(microphone.stops(), 0);
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    recorder->resume();  // after the finish: nothing
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{"{\"type\":\"stopped\",\"seconds\":0.50,\"parts\":1,"
                                        "\"files\":[" +
                                        json((dir.path() / "parte-0001.m4a").string()) + "]}\n"}));
}

TEST_F(RecorderTest, AMicrophoneThatStallsWhilePausedIsRebuiltAsWhileRecording) {
    auto recorder = started();
    deliver(8000, 0.2f);
    recorder->pause();
    for (int i = 0; i < 6; ++i) tick();  // nothing comes
    EXPECT_EQ(microphone.stops(), 1);
    EXPECT_EQ(events.saying(), (std::vector<std::string>{
                                   readyLine, pausedLine,
                                   noteLine(codes::noAudio, "No llega audio del micrófono")}));
    // The rebuilt engine's buffers are dropped until the resume, which opens the next part
    // without a further note.
    events.clear();
    deliver(8000, 0.6f);
    recorder->resume();
    deliver(8000, 0.4f);
    EXPECT_EQ(events.saying(), std::vector<std::string>{resumedLine});
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(valuesIn(dir.path() / "parte-0002.m4a", 8000), std::vector<float>{0.4f});
}

TEST_F(RecorderTest, ATrackPartEndsAtThePauseWithTheMix) {
    keepTracks = true;
    auto recorder = started();
    deliver(8000, 0.2f);
    recorder->pause();
    deliver(1600, 0.2f);
    const auto parts = events.parts();
    ASSERT_EQ(parts.size(), 3u);
    for (const auto& part : parts) EXPECT_NE(part.find("\"pausedAfter\":true"), std::string::npos);
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
}

// A buffer that says when it was heard is cut where the pause and the resume fell.
TEST_F(RecorderTest, TimedBuffersAreCutWhereThePauseAndTheResumeFell) {
    auto recorder = started();
    const auto heardFrom = [&](double secondsAgo) {
        return clock.now() - std::chrono::duration_cast<Clock::TimePoint::duration>(
                                 std::chrono::duration<double>(secondsAgo));
    };
    engine().deliver(std::vector<float>(8000, 0.2f), 1, heardFrom(0.5));
    recorder->pause();
    events.clear();
    // Heard from 0.25 s before the pause: its first half was recording.
    engine().deliver(std::vector<float>(8000, 0.2f), 1, heardFrom(0.25));
    clock.advance(std::chrono::seconds(5));
    engine().deliver(std::vector<float>(8000, 0.6f), 1, heardFrom(0.5));
    recorder->resume();
    // Heard from 0.125 s before the resume: its first 2000 frames were paused.
    std::vector<float> resumed(8000, 0.4f);
    std::fill(resumed.begin(), resumed.begin() + 2000, 0.6f);
    engine().deliver(resumed, 1, heardFrom(0.125));
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(events.parts(),
              (std::vector<std::string>{partLine(dir.path() / "parte-0001.m4a", "0.75", true),
                                        partLine(dir.path() / "parte-0002.m4a", "0.38", false)}));
    EXPECT_EQ(valuesIn(dir.path() / "parte-0002.m4a", 6000), std::vector<float>{0.4f});
}

TEST_F(RecorderTest, APauseBeforeAnyAudioStillSaysReadyAndWritesNothing) {
    auto recorder = started();
    recorder->pause();
    deliver(8000, 0.2f);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{pausedLine, readyLine}));
    for (int i = 0; i < 11; ++i) {
        deliver(1600, 0.2f);
        tick();  // the microphone delivers: no `microfono-mudo`
    }
    events.clear();
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(events.lines(), std::vector<std::string>{"{\"type\":\"stopped\",\"seconds\":0.00,"
                                                       "\"parts\":0,\"files\":[]}\n"});
}

}  // namespace
}  // namespace vexa::meeting

namespace vexa::meeting {
namespace {

// The computer's sound that played while paused is mixed into the dropped buffers, not kept
// for later: after the resume, the mix holds what plays then, with flows placed by time and
// with flows that are not.
TEST_F(RecorderTest, NoComputersSoundFromThePauseIsMixedAfterIt) {
    for (const bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "placed by time" : "untimed");
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto recorder = started();
        auto heard = clock.now();
        const auto step = [&](float computer) {
            const auto at = timed ? std::make_optional(heard) : std::nullopt;
            recorder->receiveComputer(1, std::vector<float>(1600, computer), at);
            engine().deliver(std::vector<float>(1600, 0.0f), 1, at);
            heard += std::chrono::milliseconds(100);
            clock.advance(std::chrono::milliseconds(100));
        };
        for (int i = 0; i < 10; ++i) step(0.1f);
        recorder->pause();
        for (int i = 0; i < 30; ++i) step(0.5f);
        recorder->resume();
        for (int i = 0; i < 10; ++i) step(0.3f);
        EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
        const auto after = valuesIn(dir.path() / "parte-0002.m4a", 1600);
        ASSERT_FALSE(after.empty());
        // Untimed flows run a cushion behind: what played up to then ends it.
        const auto untimedLag = timed ? 0 : 2;
        for (std::size_t i = untimedLag; i < after.size(); ++i) EXPECT_EQ(after[i], 0.3f) << i;
    }
}

}  // namespace
}  // namespace vexa::meeting
