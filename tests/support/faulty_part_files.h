#pragma once

#include <deque>
#include <optional>

#include "meeting/recorder/part_files.h"

namespace vexa::testing {

// Real encoder and real .m4a files, except that the next creations or packet writes fail with
// the errors a test queues up.
class FaultyPartFiles final : public meeting::PartFiles {
public:
    std::deque<PlatformError> createFailures;
    std::deque<PlatformError> writeFailures;

    Result<std::unique_ptr<media::AacEncoder>> makeEncoder() override {
        return real_.makeEncoder();
    }

    Result<std::unique_ptr<media::M4aWriter>> create(
        const std::filesystem::path& path, const std::vector<std::uint8_t>& config) override {
        if (!createFailures.empty()) {
            const auto error = createFailures.front();
            createFailures.pop_front();
            return tl::unexpected(error);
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

    meeting::AacPartFiles real_;
};

}  // namespace vexa::testing
