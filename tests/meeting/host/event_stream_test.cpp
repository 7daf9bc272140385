#include "meeting/host/event_stream.h"

#include <gtest/gtest.h>

#include "meeting/host/json.h"

namespace vexa::meeting {
namespace {

TEST(EventLine, IsCompactJsonEndedByOneLineFeed) {
    EXPECT_EQ(eventLine({{"type", json("ready")}}), "{\"type\":\"ready\"}\n");
    EXPECT_EQ(eventLine({{"type", json("ready")}}).size(), 16u + 1u);
    EXPECT_EQ(eventLine({{"type", json("stopped")}, {"seconds", json(12.34, 2)}, {"parts", "1"}}),
              "{\"type\":\"stopped\",\"seconds\":12.34,\"parts\":1}\n");
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("a\"b\\c/d")}}),
              "{\"type\":\"note\",\"text\":\"a\\\"b\\\\c/d\"}\n");
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("dos\nlíneas")}}),
              "{\"type\":\"note\",\"text\":\"dos\\nlíneas\"}\n");
}

}  // namespace
}  // namespace vexa::meeting
