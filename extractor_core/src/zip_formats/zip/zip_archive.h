// ZIP container reader over a package held in memory.
//
// Parses the end-of-central-directory record (and the ZIP64 locator and
// record), reads the central directory into a compact table with a sorted
// index for lookup by exact name, and locates an entry's compressed data
// behind its local file header. Decompression lives in the codecs layer
// (zip_decoders.h); the container knows only which methods have a decoder
// (zip_methods.h).
//
// Why our own: Debian's libzip is built without LZMA, XZ and Zstandard, and
// none of the packaged zip readers supports Deflate64 or PPMd. We also need
// an entry's declared sizes before any byte is decompressed (the caps are
// checked against them) and exact control of every message.
//
// Nothing in the directory is trusted: every offset and size is bounded
// against the buffer with overflow-checked arithmetic, and no table is
// reserved from a declared count larger than the directory could hold.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

namespace docsift {

// One central-directory record, with ZIP64 values already applied.
struct ZipEntry {
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    // Offset of the local file header in the package (a prefix before the
    // archive, as in self-extractors, already accounted for); may lie
    // outside the package, which locate_data reports.
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;

    // Records that agree in every field read to the same bytes.
    auto operator<=>(const ZipEntry&) const = default;
};

// The compressed bytes of one entry as far as the package holds them.
struct ZipEntryData {
    ByteView compressed;
    // True when the declared compressed size runs past the package's end,
    // so `compressed` is shorter than declared.
    bool truncated = false;
};

class ZipArchive {
public:
    // Reads the end-of-central-directory record (and the ZIP64 records) and
    // the central directory of `package`, which must outlive the archive
    // (names and data are views into it). On failure, the reader's
    // description, such as "invalid Zip archive: Could not find central
    // directory end" or "unsupported Zip archive: Support for multi-disk
    // files is not implemented". Never decompresses anything; memory is
    // proportional to the directory actually present.
    static Expected<ZipArchive, std::string> open(ByteView package);

    // Entries in central-directory order; names are UTF-8 (names not flagged
    // as UTF-8 are converted from code page 437; flagged names that are not
    // valid UTF-8 get U+FFFD for each fault).
    std::size_t size() const noexcept { return entries_.size(); }
    std::string_view name(std::size_t index) const noexcept;
    const ZipEntry& entry(std::size_t index) const noexcept { return entries_[index]; }

    // The index of the entry named exactly `name` (byte for byte), if any;
    // when several entries share a name, the last in directory order.
    // O(log n) name comparisons whatever the names are (a
    // hash index would let names crafted to collide make every lookup, and
    // so opening, cost time in proportion to the entry count); no
    // allocation.
    std::optional<std::size_t> find(std::string_view name) const noexcept;

    // Checks that entry `index` can be read (not encrypted, a supported
    // method, a readable local file header) and returns where its data lies.
    // Fails with "unsupported Zip archive: Password required to decrypt
    // file", "unsupported Zip archive: Compression method not supported" or
    // "invalid Zip archive: Invalid local file header". Data running past the
    // package's end is not an error here: it is returned marked truncated,
    // for the decoder to report when it gets there.
    Expected<ZipEntryData, std::string> locate_data(std::size_t index) const;

    ByteView package() const noexcept { return package_; }

private:
    ZipArchive() = default;

    struct NameRef {
        std::uint64_t offset = 0;  // into package_, or into converted_names_
        std::uint32_t length = 0;
        bool converted = false;
    };

    Expected<void, std::string> read_directory(std::uint64_t start, std::uint64_t end,
                                                    std::uint64_t count, std::uint64_t shift);
    // The name of the record whose name is the `name_length` bytes at
    // `name_at`: a view into the package when it is UTF-8 as it stands (or
    // ASCII, when not flagged as UTF-8), else its conversion, kept in
    // converted_names_.
    NameRef add_name(std::uint64_t name_at, std::uint16_t name_length, bool flagged_utf8);
    void build_index();

    ByteView package_;
    std::vector<ZipEntry> entries_;
    std::vector<NameRef> names_;
    // Names that needed conversion (code page 437, or repaired UTF-8), back
    // to back; all other names are views into the package.
    std::string converted_names_;
    // Entry indexes ordered by name, and by index among equal names.
    std::vector<std::uint32_t> index_;
};

}  // namespace docsift
