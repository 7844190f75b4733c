// The notebook extractor's rules read off an nlohmann::json value tree: an
// independent second reading that the streaming extractor is compared with
// (in the notebook tests and the notebook's differential fuzzing harness).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace docsift::test {

// The text of the notebook `root`, or nothing when the root is not an
// object or has no "cells" array. Objects keep the last member of a
// repeated key, as nlohmann's do; the output cap is not applied.
inline std::optional<std::string> notebook_text_from_tree(const nlohmann::json& root) {
    if (!root.is_object()) return std::nullopt;
    const auto cells = root.find("cells");
    if (cells == root.end() || !cells->is_array()) return std::nullopt;
    std::string text;
    bool first = true;
    for (const nlohmann::json& cell : *cells) {
        if (!cell.is_object()) continue;
        const auto type_member = cell.find("cell_type");
        const std::string type =
            type_member != cell.end() && type_member->is_string() ? type_member->get<std::string>() : "";
        const auto source_member = cell.find("source");
        if (source_member == cell.end()) continue;
        std::string source;
        if (source_member->is_string()) {
            source = source_member->get<std::string>();
        } else if (source_member->is_array()) {
            for (const nlohmann::json& piece : *source_member) {
                if (piece.is_string()) source += piece.get<std::string>();
            }
        } else {
            continue;
        }
        if (source.empty()) continue;
        std::string piece;
        if (type == "code") {
            while (!source.empty() && source.back() == '\n') source.pop_back();
            piece.append("```\n").append(source).append("\n```");
        } else if (type == "markdown") {
            piece = source;
        } else {
            continue;
        }
        if (!first) text += "\n\n";
        text += piece;
        first = false;
    }
    return text;
}

}  // namespace docsift::test
