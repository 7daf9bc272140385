#include "meeting/host/codes.h"
#include "meeting/host/json.h"
#include "meeting/parts/part_names.h"
#include "meeting/recorder/recorder_fixture.h"
#include "support/event_lines.h"
#include "support/waiting.h"

namespace vexa::meeting {
namespace {

using vexa::testing::noteLine;

TEST_F(RecorderTest, ReadyComesWithTheFirstAudibleBufferThenALevelForEach) {
    auto recorder = started();
    deliver(1365, 0.0f);
    EXPECT_TRUE(events.lines().empty());
    std::vector<float> oneClick(1365, 0.0f);
    // One sample other than zero makes the buffer audible. Its level is 0.5 / √1365 = 0.01353, and
    // the time of 0.17 s includes the silent buffer before it: 2730 / 16000.
    oneClick[100] = 0.5f;
    engine().deliver(oneClick);
    deliver(1365, 0.0f);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{readyLine, levelLine("0.01353", "0.17"),
                                                         levelLine("0.00000", "0.26")}));
}

TEST_F(RecorderTest, SilenceIsReadyOnlyAfterOneSecond) {
    auto recorder = started();
    // 15000 frames are short of a second, so nothing is said yet; the sixteenth buffer reaches
    // 16000 exactly.
    for (int i = 0; i < 15; ++i) deliver(1000, 0.0f);
    EXPECT_TRUE(events.lines().empty());
    deliver(1000, 0.0f);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{readyLine, levelLine("0.00000", "1.00")}));
}

TEST_F(RecorderTest, LevelIsTheRmsOfTheBufferAsWritten) {
    auto recorder = started();
    deliver(20000, 0.25f);
    // The level is that of the last buffer alone, 0.5, and not an average with the louder or
    // quieter sound before it, while the time covers both: 24000 / 16000 = 1.50.
    deliver(4000, 0.5f);
    EXPECT_EQ(events.lines().back(), levelLine("0.50000", "1.50"));
}

TEST_F(RecorderTest, OnlyTheFirstChannelIsRecorded) {
    microphone.format = {16000, 2};
    auto recorder = started();
    std::vector<float> stereo;
    // Samples are interleaved, first channel first. An average of both channels would show 0.7
    // instead of 0.5.
    for (int i = 0; i < 1000; ++i) stereo.insert(stereo.end(), {0.5f, 0.9f});
    engine().deliver(stereo, 2);
    EXPECT_EQ(events.lines().back(), levelLine("0.50000", "0.06"));
}

TEST_F(RecorderTest, ComputerSoundIsMixedIn) {
    auto recorder = started();
    recorder->receiveComputer(1, std::vector<float>(3765, 0.25f));
    deliver(2400, 0.25f);  // the cushion's silence
    deliver(1365, 0.25f);
    EXPECT_EQ(events.lines().back(), levelLine("0.50000", "0.24"));
}

TEST_F(RecorderTest, SoloComputerReplacesTheMicrophoneWithSilence) {
    auto recorder = make(false, 60, true);
    recorder->start();
    events.clear();
    for (int i = 0; i < 16; ++i) deliver(1000, 0.7f);
    EXPECT_EQ(events.lines(),
              (std::vector<std::string>{readyLine, levelLine("0.00000", "1.00")}));
    recorder->receiveComputer(1, std::vector<float>(3400, 0.5f));
    deliver(2400, 0.7f);  // the cushion's silence
    deliver(1000, 0.7f);
    EXPECT_EQ(events.lines().back(), levelLine("0.50000", "1.21"));
}

TEST_F(RecorderTest, RotatesAtPartLengthWithoutSplittingABuffer) {
    struct Case {
        double partSeconds;
        std::vector<std::size_t> buffers;
        std::vector<std::int64_t> parts;  // numbers opened, in order
    };
    const Case cases[] = {
        {0.25, {1365, 1365, 1365, 1365, 1365}, {1, 2}},  // 4095 ≥ 4000 closes the first part
        // Exactly 4000 closes it at once; the last sample ends the stream inside the first
        // part's last packet, so the second part never gets audio of its own, nor a file.
        {0.25, {3999, 1, 1}, {1}},
        {0.00001, {1365, 1365, 1365}, {1, 2, 3}},       // a part length of 0: one buffer each
    };
    for (const auto& c : cases) {
        // New parts are numbered after the highest one present, so leftovers of the last case
        // would shift the expected numbers.
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove_all(entry);
        }
        auto recorder = started(c.partSeconds);
        for (const auto frames : c.buffers) deliver(frames, 0.1f);
        // Finishing closes the last part before the folder is listed; its status does not matter
        // here.
        exitStatusOf([&] { recorder->finish(); });
        std::vector<std::int64_t> numbers;
        for (const auto& part : parts(dir.path())) numbers.push_back(part.number);
        EXPECT_EQ(numbers, c.parts) << c.partSeconds;
    }
}

// The engine holds back frames toward its next whole buffer; a stop hands them over, and they
// belong in the recording whether the recording ends or the engine is only being rebuilt.
TEST_F(RecorderTest, WritesWhatTheEngineHeldBackWhenItStops) {
    struct Case {
        std::string name;
        bool rebuildFirst;
        std::string seconds;  // recorded in all, as `stopped` reports it
    };
    const Case cases[] = {
        {"at the end of the recording", false, "0.32"},  // 4096 + 1000 frames
        {"when the engine is rebuilt", true, "0.38"},    // 4096 + 1000, then 1000 more
    };
    for (const auto& c : cases) {
        events.clear();
        auto recorder = started();
        deliver(4096, 0.1f);
        engine().holdBack(std::vector<float>(1000, 0.1f));
        if (c.rebuildFirst) {
            engine().die();
            for (int i = 0; i < 2; ++i) tick();
            deliver(1000, 0.1f);
        }
        EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0) << c.name;
        EXPECT_TRUE(events.lines().back().starts_with(
            "{\"type\":\"stopped\",\"seconds\":" + c.seconds +
            ",\"parts\":" + (c.rebuildFirst ? "2" : "1") + ",\"files\":["))
            << c.name << ": " << events.lines().back();
    }
}

TEST_F(RecorderTest, AnEngineStopGoesOnInTheNextPartWithANote) {
    std::filesystem::create_directory(dir.path() / "parte-0007.m4a");
    auto recorder = started();
    deliver(1000, 0.1f);
    engine().die();
    for (int i = 0; i < 2; ++i) tick();  // found stopped: rebuilt
    deliver(1000, 0.1f);
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{
                  readyLine, noteLine(codes::engineStopped, "La grabación se detuvo sola"),
                  noteLine(codes::newPart, "Sigue grabando en otra parte")}));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0008.m4a"));
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "parte-0009.m4a"));
}

// The "seconds" of every `level` line so far.
std::vector<double> levelSeconds(const std::vector<std::string>& lines) {
    std::vector<double> seconds;
    for (const auto& line : lines) {
        if (vexa::testing::typeOf(line) == "level") seconds.push_back(vexa::testing::lastSeconds(line));
    }
    return seconds;
}

// A microphone buffer that says when it was heard is mixed with the computer's sound that played
// meanwhile: it waits for it, and is written once it comes (with the next microphone buffer, or
// as soon as the computer's sound comes), or after waiting for 0.4 s of the microphone's sound.
// The end of the recording writes what waits.
TEST_F(RecorderTest, ATimedMicrophoneBufferWaitsForTheComputersSoundThatPlayedMeanwhile) {
    auto recorder = started();
    const audio::CaptureTime heard{std::chrono::seconds(50)};
    const auto at = [&](int milliseconds) { return heard + std::chrono::milliseconds(milliseconds); };
    const auto microphone = [&](int milliseconds) {
        engine().deliver(std::vector<float>(1600, 0.25f), 1, at(milliseconds));
    };
    recorder->receiveComputer(1, std::vector<float>(3200, 0.25f), at(0));
    microphone(0);
    EXPECT_EQ(events.lines(), (std::vector<std::string>{readyLine, levelLine("0.50000", "0.10")}));

    microphone(100);  // the computer's sound for its end has not come
    EXPECT_EQ(levelSeconds(events.lines()), std::vector<double>{0.1});
    recorder->receiveComputer(1, std::vector<float>(3200, 0.25f), at(200));
    EXPECT_TRUE(
        vexa::testing::eventually([&] { return levelSeconds(events.lines()).size() == 2; }));
    EXPECT_EQ(events.lines().back(), levelLine("0.50000", "0.20"));

    for (int ms = 200; ms <= 700; ms += 100) microphone(ms);  // the computer's sound stopped
    EXPECT_EQ(levelSeconds(events.lines()), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    const auto part = (dir.path() / "parte-0001.m4a").string();
    EXPECT_EQ(
        events.lines().back(),
        "{\"type\":\"stopped\",\"seconds\":0.80,\"parts\":1,\"files\":[" + json(part) + "]}\n");
}

}  // namespace
}  // namespace vexa::meeting
