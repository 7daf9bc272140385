#pragma once
// What the benches share to judge speech as a transcriber would: LibriVox readings with their
// transcripts (Debian's pocketsphinx-testdata), audio read through sox or ffmpeg, and
// pocketsphinx decoding stretches of a signal, scored by words.
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/edit_distance.h"

namespace vexa::bench {

using Signal = std::vector<float>;

// Mono float samples from a command's standard output; exits the bench when there are none.
Signal readCommand(const std::string& command);
// Any file sox reads (WAV), or ffmpeg (M4A), as mono at `rate`.
Signal readWav(const std::filesystem::path& path, int rate);
Signal readMedia(const std::filesystem::path& path, int rate);
// Writes mono `x` at `rate` as 16-bit audio in whatever format `path`'s extension names.
void writeAudio(const Signal& x, int rate, const std::filesystem::path& path, int toRate);

double rms(const Signal& x, std::size_t from, std::size_t to);
// RMS over the loudest half of 10 ms blocks: the level of the speech, not of its pauses.
double speechRms(const Signal& x, int rate);
inline double fromDb(double db) { return std::pow(10.0, db / 20); }
inline double toDb(double ratio) { return 20 * std::log10(ratio); }
void scale(Signal& x, double gain);

// A reading of pocketsphinx-testdata: its name and its words in lower case.
struct Reading {
    std::string id;
    std::string words;
};
std::vector<Reading> readings();
std::filesystem::path readingPath(const Reading& reading);

std::vector<std::string> split(const std::string& text);
// Word errors of `heard` against `reference` (substitutions, deletions and insertions).
using vexa::editDistance;
// Words of `reference` that `heard` has, in order: what a reader would take as said.
std::size_t wordsFound(const std::vector<std::string>& reference,
                       const std::vector<std::string>& heard);

// A stretch of a signal to decode on its own, by sample indices (clamped to the signal).
struct Stretch {
    std::string id;
    std::ptrdiff_t from = 0;
    std::ptrdiff_t to = 0;
};
// What pocketsphinx hears in each stretch of `x` (16 kHz), by stretch id, working in `folder`.
std::map<std::string, std::string> recognize(const Signal& x, const std::vector<Stretch>& stretches,
                                             const std::filesystem::path& folder);

}  // namespace vexa::bench
