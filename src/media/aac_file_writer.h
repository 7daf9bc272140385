#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "media/aac_encoder.h"
#include "media/m4a_writer.h"

namespace vexa::media {

// Convenience for a whole file from one stream: float samples in, a finished .m4a on close().
class AacFileWriter {
public:
    static Result<std::unique_ptr<AacFileWriter>> create(const std::filesystem::path& path);
    std::optional<PlatformError> write(const float* samples, std::size_t count);
    std::optional<PlatformError> close();

private:
    AacFileWriter(std::unique_ptr<AacEncoder> encoder, std::unique_ptr<M4aWriter> file)
        : encoder_(std::move(encoder)), file_(std::move(file)) {}
    std::optional<PlatformError> writeAll(const std::vector<AacPacket>& packets);

    std::unique_ptr<AacEncoder> encoder_;
    std::unique_ptr<M4aWriter> file_;
};

}  // namespace vexa::media
