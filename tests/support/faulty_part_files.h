/*
 * Hands out part writers whose failures a test controls while they are open. Creation first uses
 * up a queued error, then picks a writer by folder: one that holds packets back while storage is
 * refused, or a wrapper that passes calls to a real file except for queued write errors. Both
 * kinds of writer refer back to this object's fields, so a change made by the test reaches files
 * already open, and this object must outlive them.
 */
#pragma once

#include <cerrno>
#include <deque>
#include <optional>

#include "meeting/recorder/part_files.h"

namespace vexa::testing {

// Real encoder and real .m4a files, except that the next creations or packet writes fail with
// the errors a test queues up, and that the files of `refusingFolder` stop taking fragments
// while `refusal` is set.
class FaultyPartFiles final : public meeting::PartFiles {
public:
    // Taken from the front, one for each call: with two queued, two creations fail and the third
    // goes ahead.
    std::deque<PlatformError> createFailures;
    // Shared by the files outside `refusingFolder`: whichever is written next takes the front
    // error.
    std::deque<PlatformError> writeFailures;
    // Compared with the parent path of a new file, so subfolders don't match; empty turns the
    // refusal off.
    std::filesystem::path refusingFolder;
    // Looked at on each attempt to store, so resetting it lets the held packets through at the
    // next one.
    std::optional<PlatformError> refusal;
    int packetsPerFragment = 12;

    Result<std::unique_ptr<media::AacEncoder>> makeEncoder() override {
        return real_.makeEncoder();
    }

    Result<std::unique_ptr<media::M4aWriter>> create(
        const std::filesystem::path& path, const std::vector<std::uint8_t>& config) override {
        // Comes before the folder check, so a queued error also fails a creation in
        // `refusingFolder`.
        if (!createFailures.empty()) {
            const auto error = createFailures.front();
            createFailures.pop_front();
            return tl::unexpected(error);
        }
        if (!refusingFolder.empty() && path.parent_path() == refusingFolder) {
            return std::make_unique<Fragmented>(path, config, *this);
        }
        auto file = real_.create(path, config);
        if (!file) return tl::unexpected(file.error());
        return std::make_unique<Faulty>(std::move(*file), writeFailures);
    }

private:
    class Faulty final : public media::M4aWriter {
    public:
        Faulty(std::unique_ptr<media::M4aWriter> file,
               std::deque<PlatformError>& failures)
            : file_(std::move(file)), failures_(failures) {}
        std::optional<PlatformError> write(const media::AacPacket& packet) override {
            // The packet that meets a queued error never reaches the file.
            if (!failures_.empty()) {
                auto error = failures_.front();
                failures_.pop_front();
                return error;
            }
            return file_->write(packet);
        }
        std::optional<PlatformError> finish() override { return file_->finish(); }
        bool fileExists() const override { return file_->fileExists(); }
        std::optional<PlatformError> storageError() const override {
            return file_->storageError();
        }
        std::int64_t framesInFile() const override { return file_->framesInFile(); }
        void retryStorage() override { file_->retryStorage(); }
        bool lostItsName() const override { return file_->lostItsName(); }
        std::int64_t confirmedEnd() const override { return file_->confirmedEnd(); }

    private:
        std::unique_ptr<media::M4aWriter> file_;
        std::deque<PlatformError>& failures_;
    };

    // Stores its packets in fragments, as a crash-safe file does, and holds those its folder
    // refuses; finished, it is a regular file of what was stored.
    class Fragmented final : public media::M4aWriter {
    public:
        Fragmented(std::filesystem::path path, std::vector<std::uint8_t> config,
                   FaultyPartFiles& files)
            : path_(std::move(path)), config_(std::move(config)), files_(files) {}
        // A refused store still answers success here; the refusal shows in storageError(), and the
        // packets stay held.
        std::optional<PlatformError> write(const media::AacPacket& packet) override {
            if (finished_) return PlatformError{"finished", EINVAL};
            held_.push_back(packet);
            given_ = packet.pts + packet.duration;
            // At least, not exactly: with 12 per fragment, a refused twelfth packet makes the
            // thirteenth write try again with all 13.
            if (static_cast<int>(held_.size()) >= files_.packetsPerFragment) store();
            return std::nullopt;
        }
        std::optional<PlatformError> finish() override {
            if (finished_) return std::nullopt;
            finished_ = true;
            // Stores a last fragment however short. If it is still refused, its packets stay out
            // of the file, and what was stored before is finished all the same.
            store();
            if (file_) {
                // A storage error already noted takes precedence over one from finishing.
                if (auto error = file_->finish(); error && !error_) error_ = error;
                frames_ = file_->framesInFile();
            }
            return error_;
        }
        bool fileExists() const override { return file_ != nullptr; }
        std::optional<PlatformError> storageError() const override { return error_; }
        std::int64_t framesInFile() const override { return frames_; }
        void retryStorage() override {
            if (!finished_) store();
        }
        std::int64_t confirmedEnd() const override { return stored_; }

    private:
        void store() {
            // Also clears the error of an earlier attempt once the refusal is lifted, even with
            // nothing held.
            error_ = files_.refusal;
            if (error_ || held_.empty()) return;
            // The file is created at the first store that is let through, so fileExists() stays
            // false until then; if creation fails, the packets are kept for another attempt.
            if (!file_) {
                auto file = media::createM4a(path_, config_);
                if (!file) {
                    error_ = file.error();
                    return;
                }
                file_ = std::move(*file);
            }
            for (const auto& packet : held_) {
                if (auto error = file_->write(packet)) error_ = error;
            }
            held_.clear();
            // Moves only here: after 12 packets of 1024 from 0 it is 12288, and it stays there
            // while later packets are held.
            stored_ = given_;
        }

        const std::filesystem::path path_;
        const std::vector<std::uint8_t> config_;
        FaultyPartFiles& files_;
        std::unique_ptr<media::M4aWriter> file_;
        std::vector<media::AacPacket> held_;
        std::optional<PlatformError> error_;
        std::int64_t given_ = 0;
        std::int64_t stored_ = 0;
        std::int64_t frames_ = 0;
        bool finished_ = false;
    };

    meeting::AacPartFiles real_;
};

}  // namespace vexa::testing
