#pragma once

#include <optional>
#include <string>

namespace vexa::testing {

// Why `line` is not an event that docs/events.schema.json describes (not JSON, an unknown type
// or key, a value of the wrong kind, a code not in the catalogue); nothing when it is one.
std::optional<std::string> eventSchemaViolation(const std::string& line);

// Fails the test, naming the line and why, for every line of `lines` the schema does not
// describe. Callable from any thread.
void expectDescribedEvents(const std::string& lines);

}  // namespace vexa::testing
