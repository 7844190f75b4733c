#include "zip_formats/package/part_memo.h"

namespace docsift {

std::optional<PartKey> part_key(const ZipArchive& archive, std::string_view name) noexcept {
    const std::optional<std::size_t> index = archive.find(name);
    if (!index) return std::nullopt;
    const ZipEntry& entry = archive.entry(*index);
    return PartKey{.local_header_offset = entry.local_header_offset,
                   .compressed_size = entry.compressed_size,
                   .uncompressed_size = entry.uncompressed_size,
                   .crc32 = entry.crc32,
                   .method = entry.method,
                   .flags = entry.flags};
}

}  // namespace docsift
