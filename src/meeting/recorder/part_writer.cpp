#include "meeting/recorder/part_writer.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>

#include "audio/audio_format.h"
#include "base/error_text.h"
#include "base/folder_probe.h"
#include "meeting/host/codes.h"
#include "meeting/host/failure_text.h"
#include "meeting/host/json.h"
#include "meeting/host/unicode.h"
#include "meeting/parts/part_names.h"

namespace vexa::meeting {

using media::AacPacket;
using media::AacSettings;

struct PartWriter::File {
    std::filesystem::path path;
    std::unique_ptr<media::M4aWriter> writer;
    // Packets go in back to back from before 0: the first one, priming or pre-roll, is hidden.
    std::int64_t nextPts = -AacSettings::priming;
    bool hasPackets = false;
    // Where its frames end in the stream, once closed.
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    std::int64_t countedFrames = 0;
    bool onDisk = false;
    // The packets that end after the file was last seen at its name, each with its end in the
    // file, and the packet before them.
    std::deque<std::pair<AacPacket, std::int64_t>> unconfirmed;
    std::optional<AacPacket> beforeUnconfirmed;
};

namespace {

std::int64_t endOf(const std::optional<AacPacket>& packet) {
    return packet ? packet->pts + packet->duration : 0;
}

}  // namespace

PartWriter::PartWriter(MeetingFolder folder, std::int64_t lastExistingPart, std::int64_t partFrames,
                       EventSink& events, PartFiles& files, std::string track)
    : folder_(std::move(folder)),
      partFrames_(partFrames),
      events_(events),
      files_(files),
      partIndex_(lastExistingPart),
      track_(std::move(track)) {}

PartWriter::~PartWriter() {
    closePart();
    endStream();
}

bool PartWriter::write(const float* samples, std::size_t count) {
    assert(sequence_.isCurrent());
    if (!writeToPart(samples, count)) return false;
    countWritten(count);
    if (open_ && (open_->writer->lostItsName() || moveToRescue_)) moveOffLostPart();
    if (framesInPart_ >= partFrames_ && partOpen()) closePart();
    return true;
}

bool PartWriter::writeToPart(const float* samples, std::size_t count) {
    if (!open_ && !openPart()) return false;
    return encode(samples, count);
}

void PartWriter::countWritten(std::size_t count) {
    if (!storageFailing_) lastWriteError_.reset();
    framesInPart_ += static_cast<std::int64_t>(count);
}

void PartWriter::closePart() {
    if (!open_) return;
    open_->end = encodedSamples_;
    open_->countedFrames = framesInPart_;
    closing_.push_back(std::move(open_));
    closingFrames_ += framesInPart_;
    framesInPart_ = 0;
}

void PartWriter::endStream() {
    if (encoder_) {
        std::vector<AacPacket> packets;
        if (auto error = encoder_->flush(packets)) {
            writeFailed(*error);
        } else {
            route(packets);
        }
    }
    for (auto& file : closing_) finalise(*file);
    closing_.clear();
    if (open_ && open_->writer->lostItsName()) moveOffLostPart();
    if (partLost_ && !open_) openPart();
    if (open_) {  // only when the caller did not close it first
        open_->countedFrames = framesInPart_;
        closingFrames_ += framesInPart_;
        framesInPart_ = 0;
        finalise(*open_);
        open_.reset();
    }
    encoder_.reset();
    encodedSamples_ = 0;
    lastPacket_.reset();
    partLost_ = false;
    replay_.clear();
}

bool PartWriter::openPart() {
    if (!encoder_) {
        auto encoder = files_.makeEncoder();
        if (!encoder) {
            writeFailed(encoder.error());
            return false;
        }
        encoder_ = std::move(*encoder);
    }
    if (partIndex_ == std::numeric_limits<std::int64_t>::max()) {
        writeFailed({"no quedan números para otra parte", EOVERFLOW});
        return false;
    }
    if (const auto restored = folder_.restore(events_); !restored) {
        const bool wasRescued = folder_.rescued();
        writeFailed(restored.error());
        // A folder that refuses for good: the part opens in the rescue folder at once.
        return !wasRescued && folder_.rescued() && openPart();
    }
    const auto number = partIndex_ + 1;
    const auto path = folder_.path() / partFileName(number);
    auto writer = files_.create(path, encoder_->decoderConfig());
    if (!writer) {
        writeFailed(writer.error());
        return false;
    }
    open_ = std::make_unique<File>();
    open_->path = path;
    open_->writer = std::move(*writer);
    moveToRescue_ = false;
    partIndex_ = number;
    ++partsOpened_;
    if (resumed_) {
        resumed_ = false;
        note(events_, codes::newPart, "Sigue grabando en otra parte");
    }
    replayInto(*open_);
    return true;
}

// The open part's file went with its folder, or its folder refuses it. What it took since it was
// last seen there goes on in the next part, which opens at once if it can; what is left of it is
// not counted.
void PartWriter::moveOffLostPart() {
    auto lost = std::move(open_);
    leavingRefusal_ = moveToRescue_;
    replay_.clear();
    for (auto& [packet, end] : lost->unconfirmed) replay_.push_back(packet);
    lost->unconfirmed.clear();  // they go on here, not after the part is finished
    replayPreRoll_ = lost->beforeUnconfirmed;
    const auto from = replay_.empty() ? endOf(lastPacket_) : replay_.front().pts;
    replayFrames_ = std::clamp<std::int64_t>(encodedSamples_ - from, 0, framesInPart_);
    partLost_ = true;
    lost->countedFrames = framesInPart_ - replayFrames_;
    closingFrames_ += lost->countedFrames;
    framesInPart_ = 0;
    finalise(*lost);
    if (leavingRefusal_) storageFailing_ = false;
    leavingRefusal_ = false;
    openPart();
}

void PartWriter::replayInto(File& file) {
    if (!partLost_) return;
    partLost_ = false;
    auto before = replayPreRoll_;
    for (const auto& packet : replay_) {
        writePacket(file, packet, before);
        before = packet;
    }
    replay_.clear();
    framesInPart_ = replayFrames_;
}

bool PartWriter::encode(const float* samples, std::size_t count) {
    std::vector<AacPacket> packets;
    if (auto error = encoder_->encode(samples, count, packets)) {
        writeFailed(*error);
        return false;
    }
    encodedSamples_ += static_cast<std::int64_t>(count);
    return route(packets);
}

// Each packet belongs to the oldest closing part whose end it has not passed, else to the open
// part. A closing part is finalised with the packet that reaches its end.
bool PartWriter::route(const std::vector<AacPacket>& packets) {
    bool written = true;
    for (auto packet : packets) {
        // The encoder rounds the duration of the stream's last packet up; the stream ends with
        // the last sample it was given, and so does the last part's length.
        packet.duration = std::min(packet.duration, encodedSamples_ - packet.pts);
        while (!closing_.empty() && closing_.front()->end <= packet.pts) {
            finalise(*closing_.front());
            closing_.pop_front();
        }
        File* target = closing_.empty() ? open_.get() : closing_.front().get();
        if (target) {
            written = writePacket(*target, packet, lastPacket_) && written;
        } else if (partLost_) {
            replay_.push_back(packet);  // for the part that takes over from a lost one
        }
        lastPacket_ = packet;
        if (!closing_.empty() && target == closing_.front().get() &&
            packet.pts + packet.duration >= target->end) {
            finalise(*target);
            closing_.pop_front();
        }
    }
    return written;
}

// `before` is the packet before this one in the stream: a part's pre-roll.
bool PartWriter::writePacket(File& file, const AacPacket& packet,
                             const std::optional<AacPacket>& before) {
    const bool continuesStream = packet.pts != -AacSettings::priming;
    if (!file.hasPackets) file.beforeUnconfirmed = before;
    if (!file.hasPackets && continuesStream && before) {
        AacPacket preRoll = *before;
        preRoll.pts = file.nextPts;
        if (auto error = file.writer->write(preRoll)) {
            fileFailed(file, *error);
            return false;
        }
        file.nextPts += preRoll.duration;
    }
    AacPacket placed = packet;
    placed.pts = file.nextPts;
    const auto error = file.writer->write(placed);
    countFile(file);
    noteStorage(file);
    if (error) {
        fileFailed(file, *error);
        return false;
    }
    file.nextPts += packet.duration;
    file.hasPackets = true;
    keepUnconfirmed(file, packet);
    return true;
}

// Keeps what may have to be written again if the file turns out to have gone with its folder.
void PartWriter::keepUnconfirmed(File& file, const AacPacket& packet) {
    file.unconfirmed.emplace_back(packet, file.nextPts);
    dropConfirmed(file);
}

void PartWriter::dropConfirmed(File& file) {
    const auto confirmed = file.writer->confirmedEnd();
    while (!file.unconfirmed.empty() && file.unconfirmed.front().second <= confirmed) {
        file.beforeUnconfirmed = file.unconfirmed.front().first;
        file.unconfirmed.pop_front();
    }
}

// The part's count of frames gives way to what its file holds.
void PartWriter::finalise(File& file) {
    const auto error = file.writer->finish();
    if (error) fileFailed(file, *error);
    storageFailing_ = error && !leftBehind(file, *error);
    countFile(file);
    closingFrames_ -= file.countedFrames;
    finishedFrames_ += file.writer->framesInFile();
    tellFinished(file);
    if (error && leftBehind(file, *error)) sendOn(file);
}

// What a part left in the refused folder held back goes first into the part that follows it,
// in the rescue folder: that part has taken nothing yet, since packets go to parts in order.
void PartWriter::sendOn(File& left) {
    dropConfirmed(left);
    if (left.unconfirmed.empty()) return;
    if (open_ && open_->path.parent_path() != folder_.path()) moveOffLostPart();
    if (!open_ && !openPart()) return;
    if (open_->hasPackets) return;
    auto before = left.beforeUnconfirmed;
    for (const auto& [packet, end] : left.unconfirmed) {
        if (writePacket(*open_, packet, before)) framesInPart_ += packet.duration;
        before = packet;
    }
    left.unconfirmed.clear();
}

void PartWriter::tellFinished(File& file) {
    const auto frames = file.writer->framesInFile();
    if (frames <= 0 || !file.writer->fileExists() || file.writer->lostItsName()) return;
    finishedFiles_.push_back(file.path.string());
    Event event{{"type", json("part")},
                {"file", json(file.path.string())},
                {"seconds", json(static_cast<double>(frames) / audio::speechRate, 2)}};
    if (!track_.empty()) event.push_back({"track", json(track_)});
    events_.emit(event);
}

// A disk that does not take what is held is reported once while it lasts, even as packets keep
// being taken into memory.
void PartWriter::noteStorage(File& file) {
    auto& writer = *file.writer;
    // A part whose file could not be made because its folder went: the folder comes back first.
    if (writer.storageError() && !writer.fileExists()) {
        const auto restored = folder_.restore(events_);
        if (!restored) {
            storageFailing_ = true;
            writeFailed(restored.error());
            return;
        }
        if (*restored) writer.retryStorage();
    }
    if (const auto problem = writer.storageError()) {
        if (leftBehind(file, *problem)) return;
        storageFailing_ = true;
        writeFailed(*problem);
    } else if (writer.fileExists()) {
        storageFailing_ = false;  // the disk took what it was given
    }
}

void PartWriter::countFile(File& file) {
    if (file.onDisk || !file.writer->fileExists()) return;
    file.onDisk = true;
    ++partsWritten_;
}

void PartWriter::lookForRefusal() {
    assert(sequence_.isCurrent());
    if (folder_.rescued()) return;
    if (const auto refusal = probeWritable(folder_.path());
        refusal && causeOf(*refusal) == Cause::folderRefuses) {
        rescue(*refusal);
    }
}

// A folder that refuses for good is left for the rescue folder, once; the refusal is then said
// with where the parts go.
bool PartWriter::rescue(const PlatformError& refusal) {
    if (causeOf(refusal) != Cause::folderRefuses) return false;
    if (leavingRefusal_) return true;
    if (folder_.rescued() || folder_.rescuePath().empty()) return false;
    const auto refused = folder_.path();
    if (folder_.moveToRescue()) return false;
    leftFolder_ = refused;
    moveToRescue_ = true;
    note(events_, codes::rescued,
         "La carpeta no deja guardar audio (" + refused.string() + ": " + describe(refusal) +
             "): guarda las partes en " + folder_.path().string());
    return true;
}

// A refusal from a file still in the folder that was left is not news: what that file did not
// take goes on in the rescue folder.
bool PartWriter::leftBehind(const File& file, const PlatformError& error) const {
    return folder_.rescued() && causeOf(error) == Cause::folderRefuses &&
           file.path.parent_path() == leftFolder_;
}

void PartWriter::fileFailed(const File& file, const PlatformError& error) {
    if (!leftBehind(file, error)) writeFailed(error);
}

void PartWriter::writeFailed(const PlatformError& error) {
    if (rescue(error)) return;
    const auto message = describe(error);
    if (!lastWriteError_ || !sameText(*lastWriteError_, message)) {
        const auto code = causeOf(error) == Cause::diskFull ? codes::diskFull : codes::notSaved;
        note(events_, code, "No pudo guardar audio: " + message);
    }
    lastWriteError_ = message;
}

}  // namespace vexa::meeting
