// The events' schema, docs/events.schema.json, against the events the program writes and those it
// must refuse. Every event line the suite reads is checked against it as well (tests/support).
#include "support/event_schema.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "meeting/host/codes.h"
#include "meeting/host/event_stream.h"

namespace vexa::testing {
namespace {

TEST(EventSchema, DescribesEveryKindOfEventTheProgramWrites) {
    const std::string lines[] = {
        meeting::eventLine(meeting::noteEvent(meeting::codes::newPart, "Sigue grabando")),
        meeting::eventLine(meeting::errorEvent(meeting::codes::usage, "Uso: ...")),
        R"({"type":"ready"})",
        R"({"type":"level","rms":0.01353,"seconds":0.17})",
        R"({"type":"part","file":"/r/hoy/parte-0001.m4a","seconds":60.00})",
        R"({"type":"part","file":"hoy/pistas/microfono/parte-0012.m4a","seconds":0.00,"track":"microfono"})",
        R"({"type":"stopped","seconds":12.34,"parts":1,"files":["hoy/parte-0001.m4a"]})",
        R"({"type":"stopped","seconds":0.00,"parts":0,"files":[]})",
        R"({"type":"stopped","seconds":3.08,"parts":4,"files":["/d/parte-0003.m4a"],"rescue":"/d"})",
        R"({"type":"merged","seconds":901.00,"parts":2})",
        R"({"type":"microphone","name":"alsa_input.usb","description":"","default":true})",
    };
    for (const auto& line : lines) {
        EXPECT_EQ(eventSchemaViolation(line), std::nullopt) << line;
    }
}

// Each of these differs from a described event in one way; a schema that took any of them
// would let a host meet an event it was never told of.
TEST(EventSchema, RefusesWhatItDoesNotDescribe) {
    const std::string lines[] = {
        "not json",
        R"({"type":"notice","text":"x","code":"otra-parte"})",          // unknown type
        R"({"type":"note","text":"Sigue grabando en otra parte"})",     // no code
        R"({"type":"note","text":"x","code":"otro-codigo"})",           // unknown code
        R"({"type":"note","text":"x","code":"uso"})",                   // an error's code
        R"({"type":"error","message":"x","code":"otra-parte"})",        // a note's code
        R"({"type":"note","text":"x","code":"otra-parte","extra":1})",  // unknown key
        R"({"type":"ready","x":true})",
        R"({"type":"level","rms":"0.1","seconds":1.00})",               // a string for a number
        R"({"type":"level","rms":0.1})",                                // missing key
        R"({"type":"stopped","seconds":1.00,"parts":1.5,"files":[]})",  // parts not integer
        R"({"type":"stopped","seconds":1.00,"parts":1})",               // no files
        R"({"type":"stopped","seconds":1.00,"parts":1,"files":["x.txt"]})",  // not a part
        R"({"type":"part","file":"parte-0001.m4a","seconds":1.00,"track":"mezcla"})",
        R"({"type":"microphone","name":"x","description":"","default":"yes"})",
        R"({"text":"x","code":"otra-parte"})",  // no type
    };
    for (const auto& line : lines) {
        EXPECT_NE(eventSchemaViolation(line), std::nullopt) << line;
    }
}

std::set<std::string> enumOf(const std::string& schema, const std::string& definition) {
    std::smatch match;
    const std::regex block("\"" + definition +
                           "\": \\{[^]*?\"code\": \\{\\s*\"enum\": \\[([^\\]]*)\\]");
    EXPECT_TRUE(std::regex_search(schema, match, block)) << definition;
    std::set<std::string> codes;
    const std::regex word("\"([^\"]+)\"");
    const auto list = match[1].str();
    for (auto it = std::sregex_iterator(list.begin(), list.end(), word);
         it != std::sregex_iterator(); ++it) {
        codes.insert((*it)[1].str());
    }
    return codes;
}

template <typename Codes>
std::set<std::string> setOf(const Codes& codes) {
    return {codes.begin(), codes.end()};
}

// The program's codes and the schema's are one list: a code added to one is in the other.
TEST(EventSchema, ListsTheProgramsCodesForNotesAndForErrors) {
    std::ifstream file(VEXA_SOURCE_DIR "/docs/events.schema.json");
    const std::string schema((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(enumOf(schema, "note"), setOf(meeting::codes::notes));
    EXPECT_EQ(enumOf(schema, "error"), setOf(meeting::codes::errors));
}

}  // namespace
}  // namespace vexa::testing

namespace vexa::testing {
namespace {

// The catalogue of docs/host-protocol.md (which the manual pages include) names every code once,
// as a note or an error as the program uses it, and no code the program does not have.
TEST(EventSchema, TheCatalogueListsEveryCodeWithItsKind) {
    std::ifstream file(VEXA_SOURCE_DIR "/docs/host-protocol.md");
    const std::string page((std::istreambuf_iterator<char>(file)), {});
    const auto begin = page.find("\n<!-- catalogue -->\n");
    const auto end = page.find("\n<!-- /catalogue -->\n");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    std::istringstream rows(page.substr(begin, end - begin));
    std::multiset<std::string> notes, errors;
    const std::regex row(R"(^\| `([a-z-]+)` \|.*\| (note|error) \| [^|]+ \|$)");
    std::smatch match;
    for (std::string line; std::getline(rows, line);) {
        if (!std::regex_match(line, match, row)) continue;
        (match[2] == "note" ? notes : errors).insert(match[1].str());
    }
    const auto multisetOf = [](const auto& codes) {
        return std::multiset<std::string>(codes.begin(), codes.end());
    };
    EXPECT_EQ(notes, multisetOf(meeting::codes::notes));
    EXPECT_EQ(errors, multisetOf(meeting::codes::errors));
}

}  // namespace
}  // namespace vexa::testing
