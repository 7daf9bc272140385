/*
 * Parses the schema file once into a shared validator schema, then checks lines of JSON against
 * it. The checker for a whole output splits it at newlines and passes each piece to the
 * single-line check, whose answer is either nothing or the reasons, which then become a test
 * failure.
 */
#include "support/event_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace vexa::testing {
namespace {

// Read once, for the whole test program; only read afterwards, so any thread may validate.
const valijson::Schema& eventSchema() {
    // The first caller builds the schema inside the static's initialiser; callers on other threads
    // wait until it is complete.
    static const auto schema = [] {
        auto parsed = std::make_unique<valijson::Schema>();
        std::ifstream file(VEXA_SOURCE_DIR "/docs/events.schema.json");
        const auto document = nlohmann::json::parse(file);
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        parser.populateSchema(valijson::adapters::NlohmannJsonAdapter(document), *parsed);
        return parsed;
    }();
    return *schema;
}

}  // namespace

std::optional<std::string> eventSchemaViolation(const std::string& line) {
    // With exceptions turned off, malformed text comes back as a discarded value, so it is
    // reported as a violation like the others.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_discarded()) return "not JSON";
    valijson::Validator validator;
    valijson::ValidationResults results;
    if (validator.validate(eventSchema(), valijson::adapters::NlohmannJsonAdapter(event),
                           &results)) {
        return std::nullopt;
    }
    std::string why;
    valijson::ValidationResults::Error error;
    while (results.popError(error)) {
        std::string at;
        for (const auto& step : error.context) at += step;
        why += (why.empty() ? "" : "; ") + at + ": " + error.description;
    }
    return why;
}

void expectDescribedEvents(const std::string& lines) {
    std::size_t start = 0;
    // Only text closed by a newline is checked: of "a\nb" the loop takes "a" and leaves "b".
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const auto line = lines.substr(start, end - start);
        if (const auto why = eventSchemaViolation(line)) {
            ADD_FAILURE() << "an event line the schema does not describe: " << line << "\n"
                          << *why;
        }
    }
}

}  // namespace vexa::testing
