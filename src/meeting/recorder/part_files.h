#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "media/aac_encoder.h"
#include "media/m4a_writer.h"

namespace vexa::meeting {

// Where the part writer gets its encoder and its files: the real AAC encoder and .m4a files, or
// stand-ins that fail when a test wants them to.
class PartFiles {
public:
    virtual ~PartFiles() = default;
    virtual Result<std::unique_ptr<media::AacEncoder>> makeEncoder() = 0;
    virtual Result<std::unique_ptr<media::M4aWriter>> create(
        const std::filesystem::path& path, const std::vector<std::uint8_t>& decoderConfig) = 0;
};

class AacPartFiles final : public PartFiles {
public:
    Result<std::unique_ptr<media::AacEncoder>> makeEncoder() override {
        return media::makeAacEncoder();
    }
    Result<std::unique_ptr<media::M4aWriter>> create(
        const std::filesystem::path& path,
        const std::vector<std::uint8_t>& decoderConfig) override {
        return media::createCrashSafeM4a(path, decoderConfig);
    }
};

}  // namespace vexa::meeting
