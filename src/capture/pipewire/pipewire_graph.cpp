/*
 * Answers questions about the graph's stored nodes and links, and reads a device name out of the
 * metadata's JSON. The lookups return pointers into `nodes`, which stay valid only until that node
 * is erased, so callers keep the connection's lock while using them.
 */
#include "capture/pipewire/pipewire_graph.h"

#include <spa/utils/json.h>

#include <algorithm>
#include <set>

namespace vexa::capture {

bool GraphNode::isMicrophone() const {
    return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" ||
           mediaClass == "Audio/Duplex";
}

const GraphNode* PipeWireGraph::named(const std::string& name) const {
    for (const auto& [id, node] : nodes) {
        if (node.name == name) return &node;
    }
    return nullptr;
}

const GraphNode* PipeWireGraph::chosenMicrophone(const std::string& choice) const {
    // A node without a description holds an empty one, which an empty choice would otherwise
    // match.
    if (choice.empty()) return nullptr;
    for (const auto& [id, node] : nodes) {
        if (node.isMicrophone() && (node.name == choice || node.description == choice)) {
            return &node;
        }
    }
    return nullptr;
}

std::vector<const GraphNode*> PipeWireGraph::playingOutputs() const {
    // A stream usually has one link per channel: two links from node 70 to output 45 must yield 45
    // once.
    std::set<std::uint32_t> outputs;
    for (const auto& [id, ends] : links) {
        const auto from = nodes.find(ends.first);
        const auto to = nodes.find(ends.second);
        // A link can be known while one of its nodes is not, for example after that node was
        // removed.
        if (from == nodes.end() || to == nodes.end()) continue;
        const auto& stream = from->second;
        if (stream.isPlayback() && stream.running && !stream.relays && to->second.isOutput()) {
            outputs.insert(to->first);
        }
    }
    std::vector<const GraphNode*> playing;
    for (const auto id : outputs) playing.push_back(&nodes.at(id));
    return playing;
}

std::optional<std::string> defaultNodeName(const char* json) {
    if (!json) return std::nullopt;
    spa_json outer;
    spa_json object;
    spa_json_init(&outer, json, std::char_traits<char>::length(json));
    if (spa_json_enter_object(&outer, &object) <= 0) return std::nullopt;
    char key[64];
    while (spa_json_get_string(&object, key, sizeof key) > 0) {
        char value[1024];
        if (std::string_view(key) == "name") {
            if (spa_json_get_string(&object, value, sizeof value) <= 0) return std::nullopt;
            return std::string(value);
        }
        // Steps over the value of another key, so the next read lands on a key: in
        // {"id":5,"name":"x"} the 5 is skipped and "x" returned.
        const char* skipped;
        if (spa_json_next(&object, &skipped) <= 0) break;
    }
    return std::nullopt;
}

}  // namespace vexa::capture
