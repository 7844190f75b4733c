// Our ZIP container reader over a package held in memory.
// (Module header comment, internals and further members: see zip_archive.cpp.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docsift/extract.h"

namespace docsift {

class ZipArchive {
public:
    // Reads the end-of-central-directory record (and the ZIP64 records) and
    // the central directory. On failure, the reader's description, such as
    // "invalid Zip archive: Could not find central directory end".
    static std::expected<ZipArchive, std::string> open(ByteView package);

    // Entries in central-directory order; names are UTF-8 (names not flagged
    // as UTF-8 are converted from code page 437).
    std::size_t size() const noexcept;
    std::string_view name(std::size_t index) const noexcept;
    // The index of the entry named exactly `name`, if any.
    std::optional<std::size_t> find(std::string_view name) const noexcept;

private:
    ZipArchive() = default;
    // Filled in by the container reader.
};

}  // namespace docsift
