/*
 * Pins the chunk's byte layout and the conversion of float samples.
 */
#include "mic/chunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::mic {
namespace {

TEST(MicChunk, IsLengthSessionAndLittleEndianSamples) {
    const auto bytes = chunk(7, std::vector<std::int16_t>(320, -2));
    ASSERT_EQ(bytes.size(), 8u + 640u);
    // 320 samples make 640 bytes, 0x0280, so the length leaves out the 8-byte header.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x80\x02\x00\x00\x07\x00\x00\x00", 8));
    EXPECT_EQ(bytes.substr(8, 2), "\xfe\xff");
}

TEST(MicChunk, ClipsToSixteenBits) {
    const float samples[] = {0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.7f, -3.0f};
    // The scale is 32767 both ways, so -1.0 gives -32767, not -32768.
    EXPECT_EQ(toInt16(samples, std::size(samples)),
              (std::vector<std::int16_t>{0, 16384, -16384, 32767, -32767, 32767, -32767}));
}

}  // namespace
}  // namespace vexa::mic
