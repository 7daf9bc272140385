#include "meeting/recorder/part_writer.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "meeting/host/failure_text.h"
#include "meeting/host/unicode.h"
#include "meeting/parts/part_names.h"

namespace vexa::meeting {

using media::AacPacket;
using media::AacSettings;

struct PartWriter::File {
    std::unique_ptr<media::M4aWriter> writer;
    // Packets go in back to back from before 0: the first one, priming or pre-roll, is hidden.
    std::int64_t nextPts = -AacSettings::priming;
    bool hasPackets = false;
    // Where its frames end in the stream, once closed.
    std::int64_t end = std::numeric_limits<std::int64_t>::max();
    std::int64_t countedFrames = 0;
    bool onDisk = false;
};

PartWriter::PartWriter(std::filesystem::path dir, std::int64_t lastExistingPart,
                       std::int64_t partFrames, EventSink& events, PartFiles& files)
    : dir_(std::move(dir)),
      partFrames_(partFrames),
      events_(events),
      files_(files),
      partIndex_(lastExistingPart) {}

PartWriter::~PartWriter() {
    closePart();
    endStream();
}

bool PartWriter::write(const float* samples, std::size_t count) {
    if (!writeToPart(samples, count)) return false;
    countWritten(count);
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
    const auto number = partIndex_ + 1;
    auto writer = files_.create(dir_ / partFileName(number), encoder_->decoderConfig());
    if (!writer) {
        writeFailed(writer.error());
        return false;
    }
    open_ = std::make_unique<File>();
    open_->writer = std::move(*writer);
    partIndex_ = number;
    ++partsOpened_;
    if (resumed_) {
        resumed_ = false;
        note(events_, "Sigue grabando en otra parte");
    }
    return true;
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
        if (target) written = writePacket(*target, packet) && written;
        lastPacket_ = packet;
        if (!closing_.empty() && target == closing_.front().get() &&
            packet.pts + packet.duration >= target->end) {
            finalise(*target);
            closing_.pop_front();
        }
    }
    return written;
}

bool PartWriter::writePacket(File& file, const AacPacket& packet) {
    const bool continuesStream = packet.pts != -AacSettings::priming;
    if (!file.hasPackets && continuesStream && lastPacket_) {
        AacPacket preRoll = *lastPacket_;
        preRoll.pts = file.nextPts;
        if (auto error = file.writer->write(preRoll)) {
            writeFailed(*error);
            return false;
        }
        file.nextPts += preRoll.duration;
    }
    AacPacket placed = packet;
    placed.pts = file.nextPts;
    const auto error = file.writer->write(placed);
    countFile(file);
    noteStorage(*file.writer);
    if (error) {
        writeFailed(*error);
        return false;
    }
    file.nextPts += packet.duration;
    file.hasPackets = true;
    return true;
}

// The part's count of frames gives way to what its file holds.
void PartWriter::finalise(File& file) {
    const auto error = file.writer->finish();
    storageFailing_ = error.has_value();
    if (error) writeFailed(*error);
    countFile(file);
    closingFrames_ -= file.countedFrames;
    finishedFrames_ += file.writer->framesInFile();
}

// A disk that does not take what is held is reported once while it lasts, even as packets keep
// being taken into memory.
void PartWriter::noteStorage(const media::M4aWriter& writer) {
    if (const auto problem = writer.storageError()) {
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

void PartWriter::writeFailed(const PlatformError& error) {
    const auto message = describe(error);
    if (!lastWriteError_ || !sameText(*lastWriteError_, message)) {
        note(events_, "No pudo guardar audio: " + message);
    }
    lastWriteError_ = message;
}

}  // namespace vexa::meeting
