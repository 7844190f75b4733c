/*
 * Looks a name up in the archive and copies out its directory record as the key.
 */
#include "zip_formats/package/part_memo.h"

namespace docsift {

std::optional<PartKey> part_key(const ZipArchive& archive, std::string_view name) noexcept {
    const std::optional<std::size_t> index = archive.find(name);
    if (!index) return std::nullopt;
    return archive.entry(*index);
}

}  // namespace docsift
