/*
 * Pins the exact bytes of the lines a host reads: eventLine writes key and value pairs in the
 * order given, and noteEvent and errorEvent build such pairs.
 */
#include "meeting/host/event_stream.h"

#include <gtest/gtest.h>

#include "meeting/host/json.h"

namespace vexa::meeting {
namespace {

TEST(EventLine, IsCompactJsonEndedByOneLineFeed) {
    EXPECT_EQ(eventLine({{"type", json("ready")}}), "{\"type\":\"ready\"}\n");
    EXPECT_EQ(eventLine({{"type", json("ready")}}).size(), 16u + 1u);
    // Values go in already rendered as JSON: json() brings the quotes around stopped, while the
    // bare "1" comes out as a number.
    EXPECT_EQ(eventLine({{"type", json("stopped")}, {"seconds", json(12.34, 2)}, {"parts", "1"}}),
              "{\"type\":\"stopped\",\"seconds\":12.34,\"parts\":1}\n");
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("a\"b\\c/d")}}),
              "{\"type\":\"note\",\"text\":\"a\\\"b\\\\c/d\"}\n");
    // The line feed inside the text is escaped, so the only raw one ends the event.
    EXPECT_EQ(eventLine({{"type", json("note")}, {"text", json("dos\nlíneas")}}),
              "{\"type\":\"note\",\"text\":\"dos\\nlíneas\"}\n");
}

// Codes come after the words, so a host that reads the older keys reads the same line start.
TEST(EventLine, NotesAndErrorsCarryTheirCodeLast) {
    EXPECT_EQ(eventLine(noteEvent("otra-parte", "Sigue grabando en otra parte")),
              "{\"type\":\"note\",\"text\":\"Sigue grabando en otra parte\","
              "\"code\":\"otra-parte\"}\n");
    EXPECT_EQ(eventLine(errorEvent("uso", "Uso: x")),
              "{\"type\":\"error\",\"message\":\"Uso: x\",\"code\":\"uso\"}\n");
}

}  // namespace
}  // namespace vexa::meeting
