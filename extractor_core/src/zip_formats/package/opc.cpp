#include "zip_formats/package/opc.h"

#include <algorithm>
#include <vector>

#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

// Whether `path` is resolved as it stands: none of its segments is empty,
// "." or "..", so it has no leading, trailing or doubled '/' either.
bool is_resolved(std::string_view path) noexcept {
    std::size_t pos = 0;
    while (pos < path.size()) {
        const std::size_t slash = std::min(path.find('/', pos), path.size());
        const std::string_view piece = path.substr(pos, slash - pos);
        if (piece.empty() || piece == "." || piece == "..") return false;
        if (slash == path.size()) return true;
        pos = slash + 1;
    }
    // Empty, or ending in '/'.
    return path.empty();
}

}  // namespace

std::string resolve_part_path(std::string_view base, std::string_view target) {
    std::string joined;
    std::string_view combined = target;
    if (!base.empty() && !target.starts_with('/')) {
        while (base.ends_with('/')) base.remove_suffix(1);
        joined.reserve(base.size() + 1 + target.size());
        joined.append(base).append(1, '/').append(target);
        combined = joined;
    }
    // Most targets name a part plainly ("slides/slide1.xml"): the joined
    // path is the answer, without splitting it into segments.
    if (is_resolved(combined)) return joined.empty() ? std::string(combined) : std::move(joined);

    std::vector<std::string_view> segments;
    std::size_t pos = 0;
    while (pos <= combined.size()) {
        std::size_t slash = combined.find('/', pos);
        if (slash == std::string_view::npos) slash = combined.size();
        const std::string_view piece = combined.substr(pos, slash - pos);
        if (piece == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!piece.empty() && piece != ".") {
            segments.push_back(piece);
        }
        pos = slash + 1;
    }

    std::string result;
    for (const std::string_view segment : segments) {
        if (!result.empty()) result += '/';
        result += segment;
    }
    return result;
}

namespace {

// Reads the Relationship elements of a relationships part in document
// order, handing each to `take`, until `take` returns false or the part
// ends. A parse error fails with `error_prefix` followed by the reader's
// description.
template <class Take>
Expected<void, ExtractError> read_relationships(std::string_view rels_text, std::string_view error_prefix,
                                                     Take&& take) {
    XmlReader reader(rels_text);
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Eof:
                return {};
            case XmlEventKind::Error: {
                std::string message(error_prefix);
                message += reader.error_description();
                return Unexpected(ExtractError{std::move(message)});
            }
            case XmlEventKind::Start:
            case XmlEventKind::Empty:
                if (event.local() == "Relationship" && !take(event)) return {};
                break;
            default:
                break;
        }
    }
}

}  // namespace

Expected<RelationshipMap, ExtractError> read_relationship_map(std::string_view rels_text,
                                                                   std::string_view error_prefix) {
    RelationshipMap map;
    const auto read = read_relationships(rels_text, error_prefix, [&map](const XmlEvent& event) {
        auto id = attribute_value(event, "Id");
        auto target = attribute_value(event, "Target");
        if (id && target) map.insert_or_assign(std::move(*id), std::move(*target));
        return map.size() < MAX_RELATIONSHIPS;
    });
    if (!read) return Unexpected(read.error());
    return map;
}

std::optional<std::string_view> RelationshipTable::find(std::string_view id) const {
    if (map_) {
        const auto found = map_->find(id);
        if (found == map_->end()) return std::nullopt;
        return std::string_view(found->second);
    }
    const auto at = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                                     [](const auto& entry, std::string_view key) { return entry.first < key; });
    if (at == sorted_.end() || at->first != id) return std::nullopt;
    return at->second;
}

Expected<RelationshipTable, ExtractError> read_relationship_table(std::string_view rels_text,
                                                                       std::string_view error_prefix) {
    RelationshipTable table;
    std::string id_scratch;
    std::string target_scratch;
    // A view into a scratch string is moved to the table's own storage.
    const auto keep = [&table](std::string_view value, std::string& scratch) {
        if (scratch.empty() || value.data() != scratch.data()) return value;
        table.unescaped_.push_front(std::move(scratch));
        scratch = std::string();
        return std::string_view(table.unescaped_.front());
    };
    const auto read = read_relationships(rels_text, error_prefix, [&](const XmlEvent& event) {
        const auto id = attribute_view(event, "Id", id_scratch);
        const auto target = attribute_view(event, "Target", target_scratch);
        if (id && target) table.sorted_.emplace_back(keep(*id, id_scratch), keep(*target, target_scratch));
        return table.sorted_.size() < MAX_RELATIONSHIPS;
    });
    if (!read) return Unexpected(read.error());
    if (table.sorted_.size() >= MAX_RELATIONSHIPS) {
        // Below this many elements the map never fills, and reads the part
        // to its end as the table did.
        auto map = read_relationship_map(rels_text, error_prefix);
        if (!map) return Unexpected(std::move(map.error()));
        RelationshipTable mapped;
        mapped.map_ = std::move(*map);
        return mapped;
    }
    // A later Id replaces an earlier one: of each run of equal Ids, which
    // the stable sort leaves in document order, the last is kept.
    auto& entries = table.sorted_;
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
        entries[kept++] = entries[i];
    }
    entries.resize(kept);
    return table;
}

}  // namespace docsift
