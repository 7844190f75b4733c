/*
 * Assembles a ZIP archive in memory from queued entries, with control over header fields so that
 * tests can also make archives whose headers disagree with their data. Adding an entry compresses
 * it if asked and stores its bytes, checksum and size; nothing is laid out until the build step.
 * That step makes one pass over the entries, writing local headers and data to the output while
 * collecting the central directory in a second string, then appends the directory and the end
 * records. Offsets are counted from the end of the prefix bytes, not from the start of the output.
 */
#include "support/zip_builder.h"

#include <zlib.h>

#include <stdexcept>

namespace docsift::test {

namespace {

// ZIP integers are little-endian, and the wider writers build on this one: 0x04034b50 comes out as
// the bytes 50 4B 03 04. Bits above the low 16 are dropped.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

// The 32-bit field for `v`: saturated when the value goes to the ZIP64 extra.
std::uint32_t field32(std::uint64_t v, bool zip64) {
    // All ones is the ZIP64 marker meaning that the real value is in the extra field, so a value
    // of exactly 0xFFFFFFFF saturates as well.
    return zip64 || v >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(v);
}

}  // namespace

std::string ZipBuilder::deflate(std::string_view data, int level) {
    z_stream zs{};
    // Negative window bits select raw deflate with no zlib header or trailer, which is the form
    // ZIP entries hold.
    if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream;
    // the string is cut to the real length afterwards.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::uint32_t ZipBuilder::crc32_of(std::string_view data) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

ZipBuilder& ZipBuilder::add(std::string name, std::string_view data, Method method) {
    return add(std::move(name), data, method, EntryOptions{});
}

ZipBuilder& ZipBuilder::add(std::string name, std::string_view data, Method method,
                            const EntryOptions& options) {
    const std::string stored = method == Method::Deflated ? deflate(data) : std::string(data);
    // The checksum and size describe the uncompressed data, whatever the method, while the bytes
    // passed on are the stored form.
    return add_raw(std::move(name), stored, static_cast<std::uint16_t>(method), crc32_of(data), data.size(),
                   options);
}

// Takes the bytes, method, checksum and size as given and compares none of them, so a caller can
// describe an entry that does not match its contents.
ZipBuilder& ZipBuilder::add_raw(std::string name, std::string_view compressed, std::uint16_t method,
                                std::uint32_t crc, std::uint64_t size, const EntryOptions& options) {
    Entry e;
    e.name = std::move(name);
    e.data = std::string(compressed);
    e.crc = crc;
    e.size = size;
    e.method = method;
    e.options = options;
    entries_.push_back(std::move(e));
    return *this;
}

ZipBuilder& ZipBuilder::prefix(std::string bytes) {
    prefix_ = std::move(bytes);
    return *this;
}

ZipBuilder& ZipBuilder::comment(std::string text) {
    comment_ = std::move(text);
    return *this;
}

ZipBuilder& ZipBuilder::zip64_end(bool on) {
    zip64_end_ = on;
    return *this;
}

std::string ZipBuilder::build() const {
    std::string out = prefix_;
    std::string directory;
    for (const Entry& e : entries_) {
        const EntryOptions& o = e.options;
        // Measured before the local header is written, so it points at the header's signature; the
        // first entry gets 0 even when there is a prefix.
        const std::uint64_t offset = out.size() - prefix_.size();
        // The overrides change only what the headers declare. The data itself is written in full,
        // and later offsets follow its real length.
        const std::uint64_t declared_size = o.declared_size.value_or(e.size);
        const std::uint64_t declared_compressed = o.declared_compressed.value_or(e.data.size());
        const std::uint32_t crc = o.crc.value_or(e.crc);
        // Used in the local header alone; the central directory keeps e.name, so the two can be
        // made to differ.
        const std::string& local_name = o.local_name ? *o.local_name : e.name;
        const std::uint64_t central_offset = o.local_header_offset.value_or(offset);

        put32(out, 0x04034b50);
        put16(out, o.zip64 ? 45 : 20);  // version needed
        put16(out, o.flags);
        put16(out, e.method);
        put16(out, 0);     // time
        // In DOS date form this is month 1, day 1 of year 0, that is 1 January 1980; a zero would
        // have no valid month or day.
        put16(out, 0x21);  // date
        put32(out, crc);
        put32(out, field32(declared_compressed, o.zip64));
        put32(out, field32(declared_size, o.zip64));
        put16(out, static_cast<std::uint32_t>(local_name.size()));
        // The extra field is a 2-byte id, a 2-byte length and two 8-byte sizes, 20 bytes in all.
        put16(out, o.zip64 ? 20 : 0);
        out += local_name;
        if (o.zip64) {
            put16(out, 0x0001);
            put16(out, 16);
            // The ZIP64 extra puts the uncompressed size first, the reverse of the order in the
            // header above.
            put64(out, declared_size);
            put64(out, declared_compressed);
        }
        out += e.data;

        std::string extra;
        if (o.zip64) {
            put16(extra, 0x0001);
            // Three 8-byte values here, because the central copy also carries the local header
            // offset. Its length goes into the directory header, so it is built before that header
            // is written.
            put16(extra, 24);
            put64(extra, declared_size);
            put64(extra, declared_compressed);
            put64(extra, central_offset);
        }
        put32(directory, 0x02014b50);
        put16(directory, o.zip64 ? 45 : 20);  // made by
        put16(directory, o.zip64 ? 45 : 20);
        put16(directory, o.flags);
        put16(directory, e.method);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, field32(declared_compressed, o.zip64));
        put32(directory, field32(declared_size, o.zip64));
        put16(directory, static_cast<std::uint32_t>(e.name.size()));
        put16(directory, static_cast<std::uint32_t>(extra.size()));
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, field32(central_offset, o.zip64));
        directory += e.name;
        directory += extra;
    }
    const std::uint64_t directory_offset = out.size() - prefix_.size();
    out += directory;
    // The classic end record has 16-bit counts, so 65536 entries or more switch to the ZIP64
    // records even when they were not requested.
    const bool zip64 = zip64_end_ || entries_.size() > 0xFFFF;
    if (zip64) {
        const std::uint64_t record_offset = out.size() - prefix_.size();
        put32(out, 0x06064b50);
        // Counts what follows this field: two 2-byte versions, two 4-byte disk numbers and four
        // 8-byte values, 4 + 8 + 32 = 44.
        put64(out, 44);  // size of the rest of the record
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, entries_.size());
        put64(out, entries_.size());
        put64(out, directory.size());
        put64(out, directory_offset);
        // The locator follows the ZIP64 record directly and precedes the classic end record, which
        // is how a reader working back from the end finds it.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, 1);
    }
    // With ZIP64 on, the count, size and offset here are all saturated, sending readers to the
    // 64-bit record even for a small archive.
    const std::uint32_t count = zip64 ? 0xFFFF : static_cast<std::uint32_t>(entries_.size());
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, count);
    put16(out, count);
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory.size()));
    put32(out, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(directory_offset));
    put16(out, static_cast<std::uint32_t>(comment_.size()));
    out += comment_;
    return out;
}

}  // namespace docsift::test
