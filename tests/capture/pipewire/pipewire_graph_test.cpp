/*
 * Checks how a node's name is read from metadata JSON, and how a PipeWireGraph built by hand
 * answers which outputs are playing and which node a chosen microphone means. Both graph tests
 * start from the same desktop; the one about playing outputs then edits its own copy step by step,
 * so its later expectations depend on the edits before them.
 */
#include "capture/pipewire/pipewire_graph.h"

#include <gtest/gtest.h>

namespace vexa::capture {
namespace {

TEST(DefaultNodeName, ReadsTheNameOfTheMetadatasJson) {
    // Raw strings keep the backslash, so the accented letter reaches the parser as an escape it
    // has to decode. An object without a name, an array, empty text and null all yield nullopt.
    const struct {
        const char* json;
        std::optional<std::string> name;
    } cases[] = {
        {R"({"name":"alsa_output.pci-0000_00_1f.3.analog-stereo"})",
         "alsa_output.pci-0000_00_1f.3.analog-stereo"},
        {R"({ "other": 3, "name": "auriculares" })", "auriculares"},
        {R"({"name":"Micr\u00f3fono"})", "Micrófono"},
        {R"({})", std::nullopt},
        {R"(["name"])", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(defaultNodeName(c.json), c.name) << (c.json ? c.json : "null");
    }
}

// The graph of a desktop: speakers and a headset, a call on the headset, a paused video on the
// speakers, and a loopback that carries the headset's sound on to the speakers.
PipeWireGraph desktop() {
    PipeWireGraph graph;
    graph.nodes[30] = {30, "altavoces", "Altavoces", "Audio/Sink"};
    graph.nodes[31] = {31, "auriculares", "Auriculares", "Audio/Sink"};
    graph.nodes[32] = {32, "microfono", "Micrófono", "Audio/Source"};
    graph.nodes[40] = {40, "llamada", "", "Stream/Output/Audio", true};
    graph.nodes[41] = {41, "video", "", "Stream/Output/Audio", false};
    graph.nodes[42] = {42, "loopback.output", "", "Stream/Output/Audio", true, true};
    // A link runs from the stream's node to the output's: 50 joins the call, 40, to the headset,
    // 31.
    graph.links[50] = {40, 31};
    graph.links[51] = {41, 30};
    graph.links[52] = {42, 30};
    return graph;
}

std::vector<std::string> names(const std::vector<const GraphNode*>& nodes) {
    std::vector<std::string> names;
    for (const auto* node : nodes) names.push_back(node->name);
    return names;
}

TEST(PipeWireGraph, AnOutputPlaysWhileAProgramsRunningStreamIsLinkedToIt) {
    auto graph = desktop();
    EXPECT_EQ(names(graph.playingOutputs()), std::vector<std::string>{"auriculares"})
        << "neither a paused stream nor a loopback plays";
    // Link 51 was there all along, so the running flag alone adds the speakers to the result.
    graph.nodes[41].running = true;
    EXPECT_EQ(names(graph.playingOutputs()), (std::vector<std::string>{"altavoces", "auriculares"}));
    graph.links.erase(50);
    EXPECT_EQ(names(graph.playingOutputs()), std::vector<std::string>{"altavoces"});
    graph.nodes.erase(30);
    EXPECT_TRUE(graph.playingOutputs().empty()) << "a link to a node gone leads nowhere";
}

TEST(PipeWireGraph, AChosenMicrophoneIsFoundByNameOrDescriptionAndIsNeverAnOutput) {
    const auto graph = desktop();
    // Null is ruled out first, since the comparison below would also hold if both lookups found
    // nothing.
    ASSERT_NE(graph.chosenMicrophone("microfono"), nullptr);
    EXPECT_EQ(graph.chosenMicrophone("Micrófono"), graph.chosenMicrophone("microfono"));
    EXPECT_EQ(graph.chosenMicrophone("altavoces"), nullptr);
    EXPECT_EQ(graph.chosenMicrophone("Auriculares"), nullptr);
    EXPECT_EQ(graph.chosenMicrophone(""), nullptr);
}

}  // namespace
}  // namespace vexa::capture
