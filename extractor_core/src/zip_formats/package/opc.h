// Open Packaging Conventions helpers: part names and relationship maps.
#pragma once

#include <cstddef>
#include <forward_list>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docsift/extract.h"

namespace docsift {

// The entry name that `target`, relative to the directory `base` (no
// trailing '/' needed; empty for the package root), designates: "." and
// empty segments dropped, ".." removing the previous segment (never going
// above the root), no leading or trailing '/'. A target beginning with '/'
// ignores the base. Nothing else is interpreted. Never fails.
std::string resolve_part_path(std::string_view base, std::string_view target);

// Relationship Id to Target, as written in a relationships part. Ordered
// rather than hashed: the ids come from the document, and ids chosen to
// collide under an unkeyed hash would make every insertion and look-up
// cost time in proportion to the map's size.
using RelationshipMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t MAX_RELATIONSHIPS = 10000;

// Reads the Id and Target of every Relationship element of a relationships
// part (a later Id replaces an earlier one), stopping once the map holds
// MAX_RELATIONSHIPS entries. A parse error fails with `error_prefix`
// followed by the reader's description, for example
// "xlsx: rels parse error: " + description.
Expected<RelationshipMap, ExtractError> read_relationship_map(std::string_view rels_text,
                                                                   std::string_view error_prefix);

// The relationships read_relationship_map reads, for an extractor that only
// looks targets up by Id: kept as views into the relationships part, sorted
// by Id, so that reading them costs no allocation per relationship. The
// part's text must outlive the table.
class RelationshipTable {
public:
    // The Target of `id`, as read_relationship_map would map it.
    std::optional<std::string_view> find(std::string_view id) const;
    bool empty() const noexcept { return map_ ? map_->empty() : sorted_.empty(); }

private:
    friend Expected<RelationshipTable, ExtractError> read_relationship_table(std::string_view rels_text,
                                                                                  std::string_view error_prefix);
    // (Id, Target), sorted by Id, each Id once.
    std::vector<std::pair<std::string_view, std::string_view>> sorted_;
    // The values that held references, unescaped; the views point here.
    std::forward_list<std::string> unescaped_;
    // A part with MAX_RELATIONSHIPS elements or more, where which of them
    // count depends on the order they come in, is read as a map instead.
    std::optional<RelationshipMap> map_;
};

// Reads the relationships as read_relationship_map does, with the same
// result and the same failure.
Expected<RelationshipTable, ExtractError> read_relationship_table(std::string_view rels_text,
                                                                       std::string_view error_prefix);

}  // namespace docsift
