// A recording that keeps the microphone and the computer's sound apart, on the fake microphone
// and real part files.
#include <fstream>

#include "media/audio_file_info.h"
#include "meeting/host/codes.h"
#include "meeting/host/json.h"
#include "meeting/parts/part_names.h"
#include "meeting/recorder/recorder_fixture.h"
#include "support/file_size_limit.h"
#include "support/media_probe.h"
#include "support/signal_analysis.h"

namespace vexa::meeting {
namespace {

using vexa::testing::noteLine;

constexpr std::size_t bufferFrames = 1365;  // what a 48 kHz tap gives at 16 kHz
constexpr double rate = 16000;
const auto keepsTracks = noteLine(
    codes::tracks, "Guarda también las pistas por separado: pistas/microfono y pistas/computador");

std::vector<std::int64_t> numbersIn(const std::filesystem::path& folder) {
    std::vector<std::int64_t> numbers;
    for (const auto& part : parts(folder)) numbers.push_back(part.number);
    return numbers;
}

std::int64_t lengthOf(const std::filesystem::path& part) {
    const auto info = media::readAudioFileInfo(part);
    EXPECT_TRUE(info) << part;
    return info ? info->frames : -1;
}

class KeptTracks : public RecorderTest {
protected:
    KeptTracks() { keepTracks = true; }

    std::filesystem::path microphoneFolder() const { return microphoneTrackPath(dir.path()); }
    std::filesystem::path computerFolder() const { return computerTrackPath(dir.path()); }

    // One buffer of the microphone's 440 Hz tone, and as much of the computer's 1 kHz tone.
    void deliverBoth(std::shared_ptr<Recorder>& recorder) {
        recorder->receiveComputer(1, vexa::testing::sine(1000, 0.25, rate, bufferFrames, played));
        engine().deliver(vexa::testing::sine(440, 0.25, rate, bufferFrames, played));
        played += bufferFrames;
    }

    std::shared_ptr<Recorder> startedWithTheComputersSound(double partSeconds) {
        auto recorder = make(false, partSeconds);
        recorder->start();
        // The computer's cushion, so that its sound flows from the first buffer.
        recorder->receiveComputer(2, std::vector<float>(bufferFrames + 2400, 0.0f));
        return recorder;
    }

    std::size_t played = 0;
};

// Each folder is a meeting of its own with the same part numbers, and each part of a track is as
// long as its mixed part, to the AAC frame.
TEST_F(KeptTracks, TakeTheMixedPartsNumbersAndLengths) {
    struct Case {
        std::string name;
        std::filesystem::path existing;  // a part already there, relative to the meeting folder
        bool rebuild;                    // the engine stops and starts again after the 8th buffer
        std::vector<std::int64_t> numbers;
    };
    const Case cases[] = {
        {"a new folder", "", false, {1, 2, 3}},
        {"after an engine stop", "", true, {1, 2, 3, 4}},
        {"a meeting recorded before without its tracks", "parte-0004.m4a", false, {5, 6, 7}},
        {"a track that went further", "pistas/computador/parte-0009.m4a", false, {10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path() / "pistas");
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            std::filesystem::remove_all(entry);
        }
        std::vector<std::filesystem::path> folders{dir.path(), microphoneFolder(),
                                                   computerFolder()};
        for (const auto& folder : folders) std::filesystem::create_directories(folder);
        if (!c.existing.empty()) std::filesystem::create_directory(dir.path() / c.existing);
        {
            auto recorder = startedWithTheComputersSound(0.25);  // 4000 frames: 3 buffers a part
            for (int i = 0; i < 8; ++i) deliverBoth(recorder);
            if (c.rebuild) {
                engine().die();
                for (int i = 0; i < 2; ++i) tick();
            }
            deliverBoth(recorder);
            EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
        }
        for (const auto& folder : folders) {
            auto numbers = numbersIn(folder);
            std::erase_if(numbers, [&](auto n) { return (folder / partFileName(n)) ==
                                                         dir.path() / c.existing; });
            EXPECT_EQ(numbers, c.numbers) << folder;
        }
        for (const auto number : c.numbers) {
            const auto mixed = lengthOf(dir.path() / partFileName(number));
            for (const auto& track : {microphoneFolder(), computerFolder()}) {
                EXPECT_NEAR(lengthOf(track / partFileName(number)), mixed, 1024) << number;
            }
        }
    }
}

// The microphone's track is the microphone alone, the computer's the computer's sound alone,
// and the mix is their sum.
TEST_F(KeptTracks, HoldEachSoundAloneAndTheMixBoth) {
    {
        auto recorder = startedWithTheComputersSound(60);
        for (int i = 0; i < 24; ++i) deliverBoth(recorder);  // about two seconds
        EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    }
    struct Case {
        std::filesystem::path folder;
        double microphone, computer;  // amplitudes of the 440 Hz and 1 kHz tones
    };
    const Case cases[] = {
        {dir.path(), 0.25, 0.25}, {microphoneFolder(), 0.25, 0}, {computerFolder(), 0, 0.25}};
    for (const auto& c : cases) {
        const auto audio = vexa::testing::decodeWithFfmpeg(c.folder / partFileName(1));
        ASSERT_GT(audio.size(), 24000u) << c.folder;
        const auto* middle = audio.data() + 8000;
        EXPECT_NEAR(vexa::testing::fitTone(middle, 8000, 440, rate).amplitude, c.microphone, 0.02)
            << c.folder;
        EXPECT_NEAR(vexa::testing::fitTone(middle, 8000, 1000, rate).amplitude, c.computer, 0.02)
            << c.folder;
    }
}

// The host hears of the tracks once, at the start; a disk that refuses all three is said once,
// and `stopped` counts the mixed parts alone.
TEST_F(KeptTracks, AreAnnouncedOnceAndShareAFullDisksNote) {
    auto recorder = startedWithTheComputersSound(60);
    const auto started = events.saying();
    EXPECT_EQ(std::count(started.begin(), started.end(), keepsTracks), 1);
    events.clear();
    {
        vexa::testing::FileSizeLimit limit(6000);  // the first fragments fit, then none
        for (int i = 0; i < 60; ++i) deliverBoth(recorder);  // about five seconds
    }
    EXPECT_EQ(events.saying(),
              (std::vector<std::string>{
                  readyLine,
                  noteLine(codes::notSaved,
                           "No pudo guardar audio: el archivo es demasiado grande, código 27")}));
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    const auto stopped = events.saying().back();
    EXPECT_NE(stopped.find("\"parts\":1,"), std::string::npos) << stopped;
    // The run's files are the three parts, each told as it was finished, with its track.
    const auto part = [](const std::filesystem::path& folder) {
        return json((folder / "parte-0001.m4a").string());
    };
    EXPECT_NE(stopped.find("\"files\":[" + part(dir.path()) + "," + part(microphoneFolder()) + "," +
                           part(computerFolder()) + "]"),
              std::string::npos)
        << stopped;
    const auto parts = events.parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].find("\"track\""), std::string::npos) << parts[0];
    EXPECT_NE(
        parts[1].find(part(microphoneFolder()) + ",\"seconds\":5.12,\"track\":\"microfono\"}"),
        std::string::npos)
        << parts[1];
    EXPECT_NE(parts[2].find(",\"track\":\"computador\"}"), std::string::npos) << parts[2];
    for (const auto& folder : {dir.path(), microphoneFolder(), computerFolder()}) {
        EXPECT_EQ(numbersIn(folder), (std::vector<std::int64_t>{1})) << folder;
    }
}

// While the tracks' folder cannot be made again (a file took its name), the mix goes on alone
// and the failure is said once for both tracks; once it can, the tracks go on in the mix's part,
// skipping the number they missed.
TEST_F(KeptTracks, SkipTheNumbersTheyMissedWhileTheirFolderCouldNotBeMade) {
    auto recorder = startedWithTheComputersSound(0.25);
    for (int i = 0; i < 3; ++i) deliverBoth(recorder);  // part 1, full
    const auto tracks = dir.path() / "pistas";
    std::filesystem::remove_all(tracks);
    std::ofstream(tracks).put('x');
    events.clear();
    for (int i = 0; i < 3; ++i) deliverBoth(recorder);  // part 2, of the mix alone
    const auto notes = events.saying();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0],
              noteLine(codes::notSaved, "No pudo guardar audio: no es una carpeta, código 20"));
    std::filesystem::remove(tracks);
    for (int i = 0; i < 3; ++i) deliverBoth(recorder);  // part 3
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    EXPECT_EQ(numbersIn(dir.path()), (std::vector<std::int64_t>{1, 2, 3}));
    // Part 1 had nothing on disk yet when its folder went (a file appears with its first
    // second), so it is written whole into the folder made anew.
    for (const auto& folder : {microphoneFolder(), computerFolder()}) {
        EXPECT_EQ(numbersIn(folder), (std::vector<std::int64_t>{1, 3})) << folder;
        for (const std::int64_t number : {1, 3}) {
            EXPECT_NEAR(lengthOf(folder / partFileName(number)),
                        lengthOf(dir.path() / partFileName(number)), 1024);
        }
    }
}

// The meeting's folder removed mid-part takes the tracks' with it: all three are made anew, it is
// said once, and the tracks go on in parts of the mix's numbers, as long as the mix's.
TEST_F(KeptTracks, AreMadeAnewWithTheMeetingsFolder) {
    auto recorder = startedWithTheComputersSound(60);
    for (int i = 0; i < 24; ++i) deliverBoth(recorder);  // two seconds, on disk
    events.clear();
    std::filesystem::remove_all(dir.path());
    for (int i = 0; i < 24; ++i) deliverBoth(recorder);
    EXPECT_EQ(exitStatusOf([&] { recorder->finish(); }), 0);
    const auto said = events.saying();
    EXPECT_EQ(std::count(said.begin(), said.end(),
                         noteLine(codes::folderMadeAgain,
                                  "La carpeta ya no estaba: la creó de nuevo y sigue grabando en "
                                  "ella")),
              1);
    const auto numbers = numbersIn(dir.path());
    ASSERT_FALSE(numbers.empty());
    for (const auto& folder : {microphoneFolder(), computerFolder()}) {
        EXPECT_EQ(numbersIn(folder), numbers) << folder;
        for (const auto number : numbers) {
            EXPECT_NEAR(lengthOf(folder / partFileName(number)),
                        lengthOf(dir.path() / partFileName(number)), 1024);
        }
    }
}

}  // namespace
}  // namespace vexa::meeting
