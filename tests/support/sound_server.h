#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vexa::testing {

// Feeds the private server's microphone through its fifo in 10 ms blocks at the pace of the
// clock, so the source behaves like a microphone that hears whatever the test chooses.
// On PulseAudio the pipe source reads whatever is there: until told to play, and while paused,
// the feeder writes nothing, and the source then delivers nothing at all. On PipeWire the
// microphone reads on the graph's clock and waits for what it needs: the feeder keeps a few
// blocks ahead, writes silence while paused, and makes up for the blocks it was late with.
class MicrophoneFeeder {
public:
    using Signal = std::function<float(std::size_t sampleIndex)>;  // 48 kHz mono

    MicrophoneFeeder(std::filesystem::path fifo, bool onGraphClock);
    ~MicrophoneFeeder();

    void play(Signal signal);
    // Plays `samples` samples of `signal`, then pauses: the source has produced exactly those.
    void playExactly(Signal signal, std::size_t samples);
    void playTone(double frequency, double amplitude);
    // The tone in syllables, a quarter of a second on and a quarter off: sound a noise suppressor
    // takes for a voice, where it learns a steady tone as noise and takes it away.
    void playSyllables(double frequency, double amplitude);
    void pause();
    // Makes the microphone's clock run `rate` times as fast as the computer's, as a device's own
    // crystal does: blocks leave on that pace, and a writer that was held up catches up rather
    // than losing the time (unless it was held up for longer than a device's buffer).
    void setClockRate(double rate);

private:
    void run();
    bool writeBlock(int fd, std::size_t& index);

    std::filesystem::path fifo_;
    bool onGraphClock_;
    std::mutex mutex_;
    Signal signal_;
    std::optional<std::size_t> remaining_;  // samples left to play, when a count was given
    std::atomic<bool> done_{false};
    std::atomic<double> clockRate_{0};  // 0: the computer's clock, late blocks skipped
    std::thread thread_;
};

// The kind of server the end-to-end tests run against, and the way our programs reach it
// (VEXA_AUDIO): PulseAudio through libpulse; PipeWire through its own protocol; or PipeWire
// through libpulse and its PulseAudio server, as a sandbox with only the pulse socket has it.
// CTest runs every test that starts a server on each, naming the kind in
// VEXA_TEST_SOUND_SERVER: "pulseaudio" (also when unset), "pipewire" or "pipewire-pulse".
enum class SoundServerKind { pulseAudio, pipeWire, pipeWirePulse };
SoundServerKind soundServerUnderTest();
// The server is PipeWire, whichever way our programs reach it: it behaves the same.
inline bool onPipeWire() { return soundServerUnderTest() != SoundServerKind::pulseAudio; }
// Our programs reach PipeWire through its own protocol, not through pipewire-pulse.
inline bool onNativePipeWire() { return soundServerUnderTest() == SoundServerKind::pipeWire; }
// The value of VEXA_AUDIO for the kind under test: "pipewire" on native PipeWire, else "pulse".
std::string audioBackendUnderTest();

// Why a test that needs a microphone which produces an exact number of samples, or nothing at
// all, does not run on PipeWire: there every source runs on the graph's clock, and one that is
// not fed delivers silence.
inline constexpr const char* noExactMicrophoneOnPipeWire =
    "a PipeWire source runs on the graph's clock and delivers silence when nothing feeds it, so "
    "a microphone that produces an exact number of samples, or nothing, cannot be made there";

// A private sound server (scripts/sound-server) of the kind under test, for one test: started
// by the constructor, stopped by pid in the destructor whatever happened, with this process's
// environment() set meanwhile (and restored after), so that in-process engines and spawned
// programs both use it, by the backend under test. The same devices on either kind: sinks
// "altavoces" (default) and "auriculares", null sinks loaded as pactl modules, and the
// microphone "microfono" (default), fed by a MicrophoneFeeder. On PipeWire the microphone
// delivers silence while its feeder is paused.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    const std::filesystem::path& directory() const { return dir_.path(); }
    // Where libpulse reaches it (PULSE_SERVER), and PipeWire's own clients (PIPEWIRE_REMOTE):
    // on PulseAudio a socket that is not there, so that no other PipeWire is reached.
    std::string address() const { return "unix:" + (dir_.path() / "native").string(); }
    std::string pipeWireSocket() const {
        return (dir_.path() / "runtime" / "pipewire-0").string();
    }
    // For child processes that should use this server: both addresses, and VEXA_AUDIO.
    std::map<std::string, std::optional<std::string>> environment() const;

    // Runs pactl against this server; answers its standard output.
    std::string pactl(const std::string& arguments);
    // Make `name` the default source (or sink), and wait until the server says it is: on
    // PipeWire the session manager makes the choice a moment later.
    void setDefaultSource(const std::string& name);
    void setDefaultSink(const std::string& name);
    void kill();
    void restart();
    // Stops the process that serves our programs (SIGSTOP by its pid: pulseaudio or
    // pipewire-pulse for libpulse, the pipewire daemon natively) and lets it go on (SIGCONT):
    // stopped, it is alive and keeps its connections but answers nothing, as a hung server. The
    // destructor lets a stopped server go on before it ends it.
    void freeze();
    void thaw();
    // On PipeWire: one process of its stack ("pipewire", "wireplumber" or "pipewire-pulse")
    // killed (SIGKILL), as when it crashes, and started again. Killing pipewire breaks every
    // client's connection, the stack's own ones too, so starting it starts the whole stack anew,
    // as systemd's units do: like restart(), with the added microphones gone.
    void killProcess(const std::string& name);
    // On PipeWire: the `default` metadata stops telling the clients that listen to it of any
    // change, as after a client that bound it left before the session manager answered (the
    // daemon then waits for that answer for good); a client that binds it later still reads
    // the current values.
    void deafenDefaultsListeners();
    void startProcess(const std::string& name);
    // Unloads the module of sink `name` and loads it again with the same arguments: the same
    // name and description on a new sink, with a new monitor, as after a driver reload; at
    // `rate` when one is given.
    void remakeSink(const std::string& name, std::optional<int> rate = std::nullopt);

    // Another program playing a steady tone of `frequency` Hz into `sink` until
    // stopPlayers(), or the end of the test.
    void playTone(const std::string& sink, double frequency);
    void stopPlayers();
    // Every program's stream moved to `sink`, as a volume control moves one.
    void moveStreams(const std::string& sink);

    MicrophoneFeeder& microphone() { return *microphone_; }
    // Another microphone like the first, fed by its own feeder.
    MicrophoneFeeder& addMicrophone(const std::string& name, const std::string& description);
    // The microphone `name` unplugged.
    void removeMicrophone(const std::string& name);
    // The microphone stops delivering, and later carries on. On PulseAudio it is suspended;
    // PipeWire resumes a suspended source that is recorded at once, so there its player stops
    // (SIGSTOP), as a device that hangs.
    void holdMicrophone(bool held);

private:
    void start();
    void setDefault(const std::string& kind, const std::string& name);

    pid_t servingPid() const;

    TempDir dir_;
    bool frozen_ = false;
    std::map<std::string, std::optional<std::string>> previousEnvironment_;
    std::unique_ptr<MicrophoneFeeder> microphone_;
    std::vector<std::unique_ptr<MicrophoneFeeder>> otherMicrophones_;
    std::vector<std::unique_ptr<ChildProcess>> players_;
};

// The environment of a program that finds no sound server: both addresses lead nowhere, and
// VEXA_AUDIO names the backend under test.
std::map<std::string, std::optional<std::string>> noSoundServer();

}  // namespace vexa::testing
