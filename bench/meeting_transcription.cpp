// A recorded meeting as a transcriber takes it, for bench/meeting-transcription: the turns that
// the room plays, and the scores of what was recorded of them.
//
//   build/vexa-bench-meeting turns <dir>
//       writes <dir>/user.wav and <dir>/far.wav (48 kHz, to play from their starts at once: the
//       user in the room, the other side on the speakers) and <dir>/ideal.wav (16 kHz: both
//       sides mixed digitally, without a room)
//   build/vexa-bench-meeting score <merged> [<microphone track> <raw microphone>]
//       one line of figures: word errors in the user's turns, the other side's and all (%); with
//       the microphone track (pistas/microfono, merged) and the room's microphone as it was
//       (16 kHz s16le, recorded beside the recorder): the other side's words that a transcriber
//       finds in the microphone track during its turns, and where the other side's digital copy
//       lands in the merged file after the user's voice, and after where the microphone would
//       have heard it at no acoustic distance (its echo less the room's fixed path)
//
// The turns are the LibriVox readings of pocketsphinx-testdata, each side reading all of them in
// turn, in two orders, at -26 dBFS for the user and 6 dB less for the other side.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "alignment.h"
#include "recognizer.h"

namespace fs = std::filesystem;
using namespace vexa::bench;

namespace {

constexpr int rate = 16000;
constexpr int playRate = 48000;
constexpr double leadSeconds = 0.3;
constexpr double gapSeconds = 0.8;
constexpr double userDbfs = -26;
constexpr double farDb = -6;
constexpr double echoPathMs = 60;  // the room's direct path, bench/meeting-transcription's
constexpr double marginSeconds = 0.25;
constexpr double latestStartSeconds = 12;    // of the players, in a recording
constexpr double playersApartSeconds = 0.5;  // most that one player may start after the other

enum class Side { user, far };

struct Turn {
    Side side;
    Reading reading;
    std::size_t start = 0;
    std::size_t length = 0;
};

struct Meeting {
    std::vector<Turn> turns;
    Signal user, far;  // each side's timeline, silent where the other talks
};

// Turn k reads reading k mod n, the sides taking turns: each side reads every one, and no reading
// follows itself.
Meeting meeting() {
    const auto all = readings();
    Meeting m;
    std::size_t at = static_cast<std::size_t>(leadSeconds * rate);
    for (std::size_t k = 0; k < 2 * all.size(); ++k) {
        const Side side = k % 2 ? Side::far : Side::user;
        auto voice = readWav(readingPath(all[k % all.size()]), rate);
        scale(voice, fromDb(userDbfs + (side == Side::far ? farDb : 0)) / speechRms(voice, rate));
        m.turns.push_back({side, all[k % all.size()], at, voice.size()});
        for (auto* timeline : {&m.user, &m.far}) timeline->resize(at + voice.size(), 0.0f);
        std::copy(voice.begin(), voice.end(),
                  (side == Side::far ? m.far : m.user).begin() + static_cast<std::ptrdiff_t>(at));
        at += voice.size() + static_cast<std::size_t>(gapSeconds * rate);
    }
    for (auto* timeline : {&m.user, &m.far}) timeline->resize(at, 0.0f);
    return m;
}

int writeTurns(const fs::path& dir) {
    const auto m = meeting();
    fs::create_directories(dir);
    writeAudio(m.user, rate, dir / "user.wav", playRate);
    writeAudio(m.far, rate, dir / "far.wav", playRate);
    Signal ideal(m.user.size());
    for (std::size_t i = 0; i < ideal.size(); ++i) ideal[i] = m.user[i] + m.far[i];
    writeAudio(ideal, rate, dir / "ideal.wav", rate);
    return 0;
}

Signal readRaw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Signal out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int16_t s;
        std::memcpy(&s, bytes.data() + 2 * i, 2);
        out[i] = static_cast<float>(s / 32768.0);
    }
    return out;
}

// Where `known` starts in `recording`, in samples, searched within `around` ± `reach` seconds.
double placed(const Signal& known, const Signal& recording, const char* what, double around,
              double reach) {
    const auto placement = placeOf(known, recording, rate, around - reach, around + reach);
    if (!placement) {
        std::fprintf(stderr, "%s not found\n", what);
        std::exit(1);
    }
    return placement->lag;
}

// The turns of `side` as stretches of a recording where they start at `at` (16 kHz samples),
// widened by `spread` after their start where the side may sit later.
std::vector<Stretch> stretchesOf(const Meeting& m, Side side, double at, double spread) {
    const auto margin = static_cast<std::ptrdiff_t>(marginSeconds * rate);
    std::vector<Stretch> out;
    for (std::size_t k = 0; k < m.turns.size(); ++k) {
        const auto& turn = m.turns[k];
        if (turn.side != side) continue;
        const auto from =
            static_cast<std::ptrdiff_t>(std::lround(at)) + static_cast<std::ptrdiff_t>(turn.start);
        out.push_back({"turn" + std::to_string(k), from - margin,
                       from + static_cast<std::ptrdiff_t>(turn.length) + margin +
                           static_cast<std::ptrdiff_t>(std::lround(spread))});
    }
    return out;
}

struct Count {
    std::size_t errors = 0, words = 0, found = 0, heard = 0;
    double percent(std::size_t n) const {
        return 100.0 * static_cast<double>(n) /
               static_cast<double>(std::max<std::size_t>(1, words));
    }
};

Count count(const Meeting& m, Side side, const std::map<std::string, std::string>& heard) {
    Count c;
    for (std::size_t k = 0; k < m.turns.size(); ++k) {
        if (m.turns[k].side != side) continue;
        const auto reference = split(m.turns[k].reading.words);
        const auto it = heard.find("turn" + std::to_string(k));
        const auto words = split(it == heard.end() ? "" : it->second);
        c.errors += editDistance(reference, words);
        c.found += wordsFound(reference, words);
        c.heard += words.size();
        c.words += reference.size();
        if (std::getenv("VEXA_BENCH_VERBOSE")) {
            std::fprintf(stderr, "  %s %zu: %s\n", side == Side::far ? "far " : "user", k,
                         it == heard.end() ? "" : it->second.c_str());
        }
    }
    return c;
}

double ms(double samples) { return 1000.0 * samples / rate; }
double seconds(double samples) { return samples / rate; }

// `merged` less `track` moved by `shift` samples: the mix without the microphone, which leaves
// the computer's sound and not its echo.
Signal without(const Signal& merged, const Signal& track, std::ptrdiff_t shift) {
    Signal out = merged;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto j = static_cast<std::ptrdiff_t>(i) - shift;
        if (j >= 0 && j < static_cast<std::ptrdiff_t>(track.size())) {
            out[i] -= track[static_cast<std::size_t>(j)];
        }
    }
    return out;
}

// Where the sides sit in one run's files, in samples.
struct Placements {
    double user = 0;         // the user's voice in the merged file
    double userInTrack = 0;  // and in the microphone track
    double copy = 0;         // the other side's digital copy after the user's voice, merged
    double echo = 0;         // the other side's echo after the user's voice, in the room
};

Placements placeSides(const Meeting& m, const Signal& merged, const Signal* track,
                      const Signal* room) {
    const double half = latestStartSeconds / 2;
    Placements p;
    p.user = placed(m.user, merged, "the user's voice in the merged recording", half, half + 1);
    if (!track) {
        p.copy =
            placed(m.far, merged, "the other side", seconds(p.user), playersApartSeconds) - p.user;
        p.echo = p.copy;
        return p;
    }
    p.userInTrack =
        placed(m.user, *track, "the user's voice in the microphone track", seconds(p.user), 1);
    const double userInRoom =
        placed(m.user, *room, "the user's voice in the room's microphone", half, half + 1);
    p.echo = placed(m.far, *room, "the echo in the room's microphone", seconds(userInRoom),
                    playersApartSeconds) -
             userInRoom;
    const auto shift = static_cast<std::ptrdiff_t>(std::lround(p.user - p.userInTrack));
    p.copy = placed(m.far, without(merged, *track, shift), "the other side's copy", seconds(p.user),
                    playersApartSeconds) -
             p.user;
    return p;
}

int score(int argc, char** argv) {
    const auto m = meeting();
    const auto merged = readMedia(argv[2], rate);
    std::optional<Signal> track, room;
    if (argc > 4) {
        track = readMedia(argv[3], rate);
        room = readRaw(argv[4]);
    }
    const auto p = placeSides(m, merged, track ? &*track : nullptr, room ? &*room : nullptr);
    const fs::path work =
        fs::temp_directory_path() / ("vexa-meeting-score." + std::to_string(getpid()));

    // The other side's turns hold its copy and what is left of its echo, whichever comes first.
    const double early = std::min(p.copy, p.echo);
    auto stretches = stretchesOf(m, Side::user, p.user, 0);
    for (auto& far : stretchesOf(m, Side::far, p.user + early, std::max(p.copy, p.echo) - early)) {
        stretches.push_back(far);
    }
    const auto heard = recognize(merged, stretches, work / "merged");
    const auto users = count(m, Side::user, heard);
    const auto fars = count(m, Side::far, heard);
    std::printf("wer=%.1f user=%.1f far=%.1f",
                100.0 * static_cast<double>(users.errors + fars.errors) /
                    static_cast<double>(users.words + fars.words),
                users.percent(users.errors), fars.percent(fars.errors));
    if (track) {
        const auto far = stretchesOf(m, Side::far, p.userInTrack + p.echo, 0);
        const auto leaked = count(m, Side::far, recognize(*track, far, work / "track"));
        std::printf(" farwords=%.1f farheard=%.1f copy=%+.1f echo=%+.1f played=%+.1f",
                    leaked.percent(leaked.found), leaked.percent(leaked.heard), ms(p.copy),
                    ms(p.echo), ms(p.copy - p.echo) + echoPathMs);
    } else {
        std::printf(" copy=%+.1f", ms(p.copy));
    }
    std::printf("\n");
    fs::remove_all(work);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "turns") return writeTurns(argv[2]);
    if ((argc == 3 || argc == 5) && std::string(argv[1]) == "score") return score(argc, argv);
    std::fprintf(stderr,
                 "usage: %s turns <dir> | score <merged> [<microphone track> <raw microphone>]\n",
                 argv[0]);
    return 2;
}
