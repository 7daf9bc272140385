#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vexa::capture {

// What a PipeWire client knows of one node of the graph.
struct GraphNode {
    std::uint32_t id = 0;
    std::string name;
    std::string description;
    std::string mediaClass;
    // From the node's own info, for the streams that play (others are not asked).
    bool running = false;  // the stream plays now: not paused or corked, and linked
    bool relays = false;   // a module's or a filter's stream carrying sound that plays elsewhere
    // A device's own format, as it offers it first; 0 until it told.
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;

    bool isMicrophone() const;
    bool isOutput() const { return mediaClass == "Audio/Sink"; }
    bool isPlayback() const { return mediaClass == "Stream/Output/Audio"; }
};

// The graph as the registry and the `default` metadata told it, kept current by their events.
class PipeWireGraph {
public:
    std::map<std::uint32_t, GraphNode> nodes;
    // Which node each link takes sound from, and to which it gives it, by the link's id.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;
    std::optional<std::string> defaultSink;
    std::optional<std::string> defaultSource;
    // False while nobody (the session manager) publishes the defaults: nothing is known of them.
    bool defaultsKnown = false;

    const GraphNode* named(const std::string& name) const;
    // The microphone a user chose by its name or its description.
    const GraphNode* chosenMicrophone(const std::string& choice) const;
    // The outputs another program's stream plays into now, in the order of their ids.
    std::vector<const GraphNode*> playingOutputs() const;
};

// The name in a `default` metadata value: JSON such as {"name":"alsa_output.pci-0000"}.
std::optional<std::string> defaultNodeName(const char* json);

}  // namespace vexa::capture
