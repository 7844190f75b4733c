// Builds small zip packages in memory for tests, including deliberately
// broken ones: every field the reader trusts or distrusts can be overridden.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docsift::test {

// Overrides of what an entry's records say; unset fields are written
// truthfully.
struct ZipEntryOptions {
    std::uint16_t flags = 0x0800;                      // general purpose flags (UTF-8 names)
    std::optional<std::uint64_t> declared_size;        // uncompressed size, both headers
    std::optional<std::uint64_t> declared_compressed;  // compressed size, both headers
    std::optional<std::uint32_t> crc;                  // CRC-32, both headers
    std::optional<std::string> local_name;             // name in the local header
    std::optional<std::uint64_t> local_header_offset;  // offset in the central record
    bool zip64 = false;                                // sizes and offset in a ZIP64 extra field
};

class ZipBuilder {
public:
    enum class Method : std::uint16_t { Stored = 0, Deflated = 8 };

    using EntryOptions = ZipEntryOptions;

    // Adds an entry; names are flagged as UTF-8.
    ZipBuilder& add(std::string name, std::string_view data, Method method = Method::Deflated);
    ZipBuilder& add(std::string name, std::string_view data, Method method, const EntryOptions& options);
    // Adds an entry whose data is already compressed with `method`;
    // `crc` and `size` describe the uncompressed data.
    ZipBuilder& add_raw(std::string name, std::string_view compressed, std::uint16_t method, std::uint32_t crc,
                        std::uint64_t size, const EntryOptions& options = {});

    // Bytes before the first local header (as in a self-extractor).
    ZipBuilder& prefix(std::string bytes);
    // The end record's comment.
    ZipBuilder& comment(std::string text);
    // Writes the ZIP64 end record and locator even when not needed (they
    // are always written for more than 65535 entries).
    ZipBuilder& zip64_end(bool on = true);

    // The whole package: local headers with data, central directory, end record.
    std::string build() const;

    // Raw deflate (no zlib header) and CRC-32, for add_raw.
    static std::string deflate(std::string_view data, int level = 6);
    static std::uint32_t crc32_of(std::string_view data);

private:
    struct Entry {
        std::string name;
        std::string data;  // as stored (compressed when Deflated)
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint16_t method = 0;
        EntryOptions options;
    };
    std::vector<Entry> entries_;
    std::string prefix_;
    std::string comment_;
    bool zip64_end_ = false;
};

}  // namespace docsift::test
