// Open Packaging Conventions helpers: part names and relationship maps.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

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

}  // namespace docsift
