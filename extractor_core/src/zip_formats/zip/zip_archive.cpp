/*
 * Opens a Zip package held in memory and finds the bytes of its entries without decompressing
 * them. Opening works from the back: the end records give the place and size of the central
 * directory, its headers are read into parallel lists of entries and names, and a sorted index is
 * then built over the names. Lookup by name uses that index and yields an entry number. Local
 * headers are not touched until an entry's data is asked for, so a bad one fails that entry and
 * not the whole archive.
 */
#include "zip_formats/zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/charsets.h"
#include "common/checks.h"
#include "common/utf8.h"
#include "zip_formats/codecs/zip_methods.h"

namespace docsift {

namespace {

// Signatures are compared as little-endian numbers: 0x04034b50 is stored as the bytes 50 4B 03 04.
// All five begin with the letter 'P', which find_end_record searches for.
constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034b50;
constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014b50;
constexpr std::uint32_t END_SIGNATURE = 0x06054b50;
constexpr std::uint32_t ZIP64_END_SIGNATURE = 0x06064b50;
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;

// These sizes cover the fixed parts of the records; names, extra fields and comments follow them
// and need range checks of their own.
constexpr std::uint64_t LOCAL_HEADER_SIZE = 30;
constexpr std::uint64_t CENTRAL_HEADER_SIZE = 46;
constexpr std::uint64_t END_SIZE = 22;
constexpr std::uint64_t ZIP64_END_SIZE = 56;
constexpr std::uint64_t ZIP64_LOCATOR_SIZE = 20;
// The end record's comment is at most this long, which bounds the search.
constexpr std::uint64_t MAX_COMMENT = 65535;

constexpr std::uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_UTF8_NAME = 0x0800;
// AES-encrypted entries carry this number instead of their real compression method, so locate_data
// tests for it before asking whether the method is supported.
constexpr std::uint16_t METHOD_AES = 99;

// Used for structures that are damaged or contradict each other; unsupported() is for archives
// that use a feature not handled here.
std::string invalid(std::string_view reason) {
    return "invalid Zip archive: " + std::string(reason);
}
std::string unsupported(std::string_view reason) {
    return "unsupported Zip archive: " + std::string(reason);
}

// Bounds-checked little-endian reads over the package. Callers check the
// range first; the accessors only assert it.
class Bytes {
public:
    explicit Bytes(ByteView data) : data_(data) {}
    std::uint64_t size() const noexcept { return data_.size(); }
    // True when [offset, offset + length) lies inside the buffer.
    bool holds(std::uint64_t offset, std::uint64_t length) const noexcept {
        // Comparing by subtraction keeps huge offsets read from the archive from wrapping: with
        // offset 2^64 - 1 and length 4, offset + length would come to 3 and seem to fit.
        return offset <= size() && length <= size() - offset;
    }
    std::uint16_t u16(std::uint64_t offset) const noexcept {
        DOCSIFT_CHECK(holds(offset, 2));
        return static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t offset) const noexcept {
        DOCSIFT_CHECK(holds(offset, 4));
        // Putting the value together byte by byte works at any alignment and on any host byte
        // order: 50 4B 05 06 gives 0x4B50 and 0x0605, hence 0x06054B50.
        return static_cast<std::uint32_t>(u16(offset)) |
               (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
    }
    std::uint64_t u64(std::uint64_t offset) const noexcept {
        return static_cast<std::uint64_t>(u32(offset)) |
               (static_cast<std::uint64_t>(u32(offset + 4)) << 32);
    }
    bool signature_at(std::uint64_t offset, std::uint32_t signature) const noexcept {
        // Unlike u32, this may be asked about any offset; one outside the buffer simply gives
        // false.
        return holds(offset, 4) && u32(offset) == signature;
    }

private:
    ByteView data_;
};

// The fields are 64 bits wide so that the plain and the ZIP64 end records can fill the same
// structure.
struct EndRecord {
    std::uint64_t position = 0;  // of the record that ends the directory region
    std::uint64_t entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
};

// Finds the last end-of-central-directory record whose comment fits in the
// buffer, searching backwards over the last 65535 + 22 bytes.
std::optional<std::uint64_t> find_end_record(ByteView package) {
    // Besides rejecting buffers too short for a record, this keeps the subtraction below from
    // wrapping.
    if (package.size() < END_SIZE) return std::nullopt;
    const Bytes bytes(package);
    const std::uint64_t last = package.size() - END_SIZE;
    const std::uint64_t first = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
    const auto* base = package.data();
    std::uint64_t limit = last + 1;  // candidates lie in [first, limit)
    while (limit > first) {
        // Jumping from one 'P' to the one before it skips positions where the signature cannot
        // start.
        const void* hit = memrchr(base + first, 'P', limit - first);
        if (hit == nullptr) break;
        const auto pos = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - base);
        // Every hit is at or before `last`, so a full fixed record is there to read. The comment
        // may end before the buffer does, which tolerates trailing bytes, but a comment running
        // past the end marks a false match.
        if (bytes.u32(pos) == END_SIGNATURE && bytes.u16(pos + 20) <= package.size() - pos - END_SIZE) {
            return pos;
        }
        // Leaving out the rejected hit makes the range shrink on every round, so the loop ends.
        limit = pos;
    }
    return std::nullopt;
}

Expected<EndRecord, std::string> read_end_records(ByteView package) {
    const Bytes bytes(package);
    const auto found = find_end_record(package);
    if (!found) return Unexpected(invalid("Could not find central directory end"));
    const std::uint64_t pos = *found;

    EndRecord end;
    end.position = pos;
    const std::uint16_t disk = bytes.u16(pos + 4);
    const std::uint16_t directory_disk = bytes.u16(pos + 6);
    const std::uint16_t entries_on_disk = bytes.u16(pos + 8);
    // In a ZIP64 archive these fields may hold only saturated placeholders; the values from the
    // ZIP64 record then replace all three.
    end.entries = bytes.u16(pos + 10);
    end.directory_size = bytes.u32(pos + 12);
    end.directory_offset = bytes.u32(pos + 16);

    // The locator, when there is one, lies directly before the end record. Its presence alone
    // selects the ZIP64 path, whether or not any field above is saturated.
    const bool has_locator =
        pos >= ZIP64_LOCATOR_SIZE && bytes.signature_at(pos - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIGNATURE);
    if (!has_locator) {
        // The plain disk fields are checked only on this path, since with ZIP64 they may be
        // saturated and the wider ones are checked instead.
        if (disk != 0 || directory_disk != 0 || entries_on_disk != end.entries) {
            return Unexpected(unsupported("Support for multi-disk files is not implemented"));
        }
        return end;
    }

    const std::uint64_t locator = pos - ZIP64_LOCATOR_SIZE;
    const std::uint32_t zip64_disk = bytes.u32(locator + 4);
    const std::uint64_t zip64_offset = bytes.u64(locator + 8);
    const std::uint32_t total_disks = bytes.u32(locator + 16);
    // A total of 0 disks is accepted as well as 1.
    if (zip64_disk != 0 || total_disks > 1) {
        return Unexpected(unsupported("Support for multi-disk files is not implemented"));
    }
    // The record normally sits where the locator says; with data prepended
    // to the archive it sits right before the locator instead.
    std::uint64_t record = zip64_offset;
    if (!(bytes.holds(record, ZIP64_END_SIZE) && bytes.u32(record) == ZIP64_END_SIGNATURE)) {
        // With fewer than 56 bytes before the locator, 0 is only a stand-by position: even if a
        // signature is found there, the overlap check below rejects it.
        record = locator >= ZIP64_END_SIZE ? locator - ZIP64_END_SIZE : 0;
        if (!(bytes.holds(record, ZIP64_END_SIZE) && bytes.u32(record) == ZIP64_END_SIGNATURE)) {
            return Unexpected(invalid("Could not find ZIP64 central directory end"));
        }
    }
    // The sum cannot wrap, because holds() has already accepted this range.
    if (record + ZIP64_END_SIZE > locator) {
        return Unexpected(invalid("Invalid ZIP64 central directory end"));
    }
    const std::uint32_t disk64 = bytes.u32(record + 16);
    const std::uint32_t directory_disk64 = bytes.u32(record + 20);
    const std::uint64_t entries_on_disk64 = bytes.u64(record + 24);
    end.entries = bytes.u64(record + 32);
    end.directory_size = bytes.u64(record + 40);
    end.directory_offset = bytes.u64(record + 48);
    // The directory ends at the ZIP64 record here, not at the plain end record, and open()
    // measures the prepended data from this position.
    end.position = record;
    if (disk64 != 0 || directory_disk64 != 0 || entries_on_disk64 != end.entries) {
        return Unexpected(unsupported("Support for multi-disk files is not implemented"));
    }
    return end;
}

// char may be signed, so without the cast bytes from 0x80 up could compare as negative and pass
// for ASCII.
bool is_ascii(std::string_view raw) noexcept {
    return std::none_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Applies the ZIP64 extra field of a central-directory record, found among
// the extra fields at [extra_at, extra_at + extra_length), to `entry`: only
// the values whose 32-bit (or 16-bit) field is saturated are present, always
// in this order. Nothing to do when none is saturated.
Expected<void, std::string> apply_zip64_extra(const Bytes& bytes, std::uint64_t extra_at,
                                              std::uint16_t extra_length, std::uint16_t start_disk,
                                              ZipEntry& entry) {
    // The entry's fields were filled from 32-bit values, so a saturated one still equals
    // 0xFFFFFFFF. This has to run before any shift is added to the offset.
    const bool need_uncompressed = entry.uncompressed_size == 0xFFFFFFFF;
    const bool need_compressed = entry.compressed_size == 0xFFFFFFFF;
    const bool need_offset = entry.local_header_offset == 0xFFFFFFFF;
    const bool need_disk = start_disk == 0xFFFF;
    if (!need_uncompressed && !need_compressed && !need_offset && !need_disk) return {};
    std::uint64_t field = extra_at;
    const std::uint64_t extra_end = extra_at + extra_length;
    // `field` never passes extra_end, since a block's size is checked before stepping over it, so
    // the subtraction cannot wrap. One to three leftover bytes are ignored.
    while (extra_end - field >= 4) {
        const std::uint16_t id = bytes.u16(field);
        const std::uint16_t size = bytes.u16(field + 2);
        if (size > extra_end - field - 4) break;
        if (id == ZIP64_EXTRA_ID) {
            // With the uncompressed size and the offset saturated, 16 bytes are needed: the size
            // is read at field + 4 and the offset at field + 12. A saturated disk number adds 4
            // bytes to the requirement, but its value is not read. A longer block is accepted.
            const std::uint64_t needed = 8 * (need_uncompressed + need_compressed + need_offset) + 4 * need_disk;
            if (size < needed) return Unexpected(invalid("Invalid ZIP64 extra field"));
            std::uint64_t value = field + 4;
            // The comma keeps the step to the next value under the same condition, so absent
            // values take up no room.
            if (need_uncompressed) entry.uncompressed_size = bytes.u64(value), value += 8;
            if (need_compressed) entry.compressed_size = bytes.u64(value), value += 8;
            if (need_offset) entry.local_header_offset = bytes.u64(value), value += 8;
            return {};
        }
        field += 4 + size;
    }
    // Also reached when an oversized block ended the walk. A saturated field without its ZIP64
    // value is an error, not a size of 4 GiB - 1.
    return Unexpected(invalid("Missing ZIP64 extra field"));
}

}  // namespace

Expected<ZipArchive, std::string> ZipArchive::open(ByteView package) {
    const auto end = read_end_records(package);
    if (!end) return Unexpected(end.error());
    const Bytes bytes(package);

    // The directory must end where the end records begin. Finding it
    // further down means data was prepended to the archive, and every
    // offset in it is off by that much.
    const std::uint64_t directory_limit = end->position;
    // Once both comparisons pass, the directory fits before the limit and the shift below cannot
    // wrap.
    if (end->directory_offset > directory_limit ||
        end->directory_size > directory_limit - end->directory_offset) {
        return Unexpected(invalid("Invalid central directory size or offset"));
    }
    // With the end record at 1100, a declared offset of 900 and a size of 100, the shift is 100.
    // If no central header is at 900 but one is at 1000, reading starts there and each local
    // header offset grows by 100. A header found at the declared place wins, and the gap is then
    // ignored.
    const std::uint64_t shift = directory_limit - end->directory_offset - end->directory_size;
    std::uint64_t start = end->directory_offset;
    std::uint64_t applied_shift = 0;
    if (end->entries > 0 && !bytes.signature_at(start, CENTRAL_HEADER_SIGNATURE) && shift > 0 &&
        bytes.signature_at(start + shift, CENTRAL_HEADER_SIGNATURE)) {
        start += shift;
        applied_shift = shift;
    }

    ZipArchive archive;
    archive.package_ = package;
    const auto read = archive.read_directory(start, start + end->directory_size, end->entries, applied_shift);
    if (!read) return Unexpected(read.error());
    // Sorting compares names through name(), so the index can only be built once all names have
    // been read.
    archive.build_index();
    return archive;
}

Expected<void, std::string> ZipArchive::read_directory(std::uint64_t start, std::uint64_t end,
                                                            std::uint64_t count, std::uint64_t shift) {
    const Bytes bytes(package_);
    DOCSIFT_CHECK(start <= end && end <= bytes.size());
    // A declared count is only a claim: reserve no more records than the
    // directory's bytes could hold.
    const std::uint64_t capacity = (end - start) / CENTRAL_HEADER_SIZE;
    // For example, a directory of 460 bytes has room for at most 10 headers, so a declared count
    // of 11 fails before anything is reserved.
    if (count > capacity) return Unexpected(invalid("Number of entries exceeds central directory size"));
    // index_ stores entry numbers in 32 bits.
    if (count > std::numeric_limits<std::uint32_t>::max() - 1) {
        return Unexpected(invalid("Too many entries"));
    }
    entries_.reserve(count);
    names_.reserve(count);

    std::uint64_t pos = start;
    for (std::uint64_t i = 0; i < count; ++i) {
        // pos never exceeds end, so the subtraction cannot wrap; a full fixed header inside the
        // directory makes the reads below valid.
        if (end - pos < CENTRAL_HEADER_SIZE || bytes.u32(pos) != CENTRAL_HEADER_SIGNATURE) {
            return Unexpected(invalid("Invalid central directory header"));
        }
        ZipEntry e;
        e.flags = bytes.u16(pos + 8);
        e.method = bytes.u16(pos + 10);
        e.crc32 = bytes.u32(pos + 16);
        e.compressed_size = bytes.u32(pos + 20);
        e.uncompressed_size = bytes.u32(pos + 24);
        const std::uint16_t name_length = bytes.u16(pos + 28);
        const std::uint16_t extra_length = bytes.u16(pos + 30);
        const std::uint16_t comment_length = bytes.u16(pos + 32);
        const std::uint16_t start_disk = bytes.u16(pos + 34);
        e.local_header_offset = bytes.u32(pos + 42);
        const std::uint64_t variable = std::uint64_t{name_length} + extra_length + comment_length;
        // apply_zip64_extra and add_name do not check their ranges against the directory; they
        // rely on this test.
        if (end - pos - CENTRAL_HEADER_SIZE < variable) {
            return Unexpected(invalid("Invalid central directory header"));
        }
        const std::uint64_t name_at = pos + CENTRAL_HEADER_SIZE;
        const std::uint64_t extra_at = name_at + name_length;

        // The saturation tests need the offset as stored, so the prefix shift is added only
        // afterwards.
        if (auto applied = apply_zip64_extra(bytes, extra_at, extra_length, start_disk, e); !applied) {
            return Unexpected(std::move(applied.error()));
        }
        // An offset pushed past 2^64 by the prefix shift can only be wrong;
        // saturate it so that locate_data reports it.
        e.local_header_offset = e.local_header_offset > std::numeric_limits<std::uint64_t>::max() - shift
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : e.local_header_offset + shift;

        // entries_ and names_ grow together: the same number selects an entry and its name, and
        // index_ holds these numbers.
        entries_.push_back(e);
        names_.push_back(add_name(name_at, name_length, (e.flags & FLAG_UTF8_NAME) != 0));
        pos = extra_at + extra_length + comment_length;
    }
    // Directory bytes left over after the declared number of headers are ignored.
    return {};
}

// Records where a name is found instead of making a string for each. A name usable as it stands is
// referred to in the package; any other is converted onto the end of converted_names_. Offsets are
// kept rather than views because that string may move in memory as it grows.
ZipArchive::NameRef ZipArchive::add_name(std::uint64_t name_at, std::uint16_t name_length, bool flagged_utf8) {
    const std::string_view raw(reinterpret_cast<const char*>(package_.data() + name_at), name_length);
    // With the UTF-8 flag, valid UTF-8 needs no conversion; without it, only pure ASCII is taken
    // as it is, and anything else is read as CP437.
    if (flagged_utf8 ? is_valid_utf8(raw) : is_ascii(raw)) return {name_at, name_length, false};
    const std::uint64_t at = converted_names_.size();
    if (flagged_utf8) {
        append_repaired_utf8(converted_names_, raw);
    } else {
        append_cp437_text(converted_names_, raw);
    }
    // Conversion can change the number of bytes, so the length is taken from the growth of the
    // string and not from name_length.
    return {at, static_cast<std::uint32_t>(converted_names_.size() - at), true};
}

void ZipArchive::build_index() {
    // Sorting costs O(n log n) comparisons, each at most as long as the
    // shorter name, so the time stays in proportion to the directory's
    // bytes times log n whatever the names are.
    index_.resize(entries_.size());
    for (std::size_t i = 0; i < index_.size(); ++i) index_[i] = static_cast<std::uint32_t>(i);
    std::sort(index_.begin(), index_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const int order = name(a).compare(name(b));
        // Equal names stay in directory order, which find() needs to pick the last one. The names
        // "b", "a", "b" give the index 1, 0, 2.
        return order < 0 || (order == 0 && a < b);
    });
}

// The index is not checked and must be below the number of entries. The view of a converted name
// points into this archive's own string and must not outlive it.
std::string_view ZipArchive::name(std::size_t index) const noexcept {
    const NameRef& ref = names_[index];
    if (ref.converted) return std::string_view(converted_names_).substr(ref.offset, ref.length);
    return std::string_view(reinterpret_cast<const char*>(package_.data() + ref.offset), ref.length);
}

std::optional<std::size_t> ZipArchive::find(std::string_view key) const noexcept {
    // The first entry named after `key`; the one before it is the last of
    // the entries named `key`, if there are any.
    const auto after = std::upper_bound(index_.begin(), index_.end(), key,
                                        [this](std::string_view k, std::uint32_t i) { return k < name(i); });
    // upper_bound returns the beginning when the archive is empty or every name sorts after the
    // key. Among duplicates the entry latest in the directory is returned: for "b", "a", "b",
    // looking up "b" gives 2.
    if (after == index_.begin() || name(*(after - 1)) != key) return std::nullopt;
    return *(after - 1);
}

Expected<ZipEntryData, std::string> ZipArchive::locate_data(std::size_t index) const {
    const ZipEntry& e = entries_[index];
    // Encryption is tested first so that such entries are reported as needing a password, whatever
    // their method.
    if ((e.flags & FLAG_ENCRYPTED) != 0 || e.method == METHOD_AES) {
        return Unexpected(unsupported("Password required to decrypt file"));
    }
    if (!is_supported_zip_method(e.method)) {
        return Unexpected(unsupported("Compression method not supported"));
    }
    const Bytes bytes(package_);
    const std::uint64_t header = e.local_header_offset;
    // holds() also turns away an offset that was saturated while reading the directory.
    if (!bytes.holds(header, LOCAL_HEADER_SIZE) || bytes.u32(header) != LOCAL_HEADER_SIGNATURE) {
        return Unexpected(invalid("Invalid local file header"));
    }
    // The local name and extra may differ from the central ones; only their
    // lengths matter, to find where the data starts.
    const std::uint64_t data_start =
        header + LOCAL_HEADER_SIZE + bytes.u16(header + 26) + bytes.u16(header + 28);
    // The sum cannot wrap, since the header lies inside the package and the two lengths add at
    // most 131070, but it can still point past the end.
    if (data_start > bytes.size()) return Unexpected(invalid("Invalid local file header"));
    const std::uint64_t available = bytes.size() - data_start;
    // The size comes from the central directory, as a local header may leave it at zero when the
    // sizes follow the data. An entry cut short is not an error: with 500 bytes left and 800
    // declared, the 500 are returned and marked truncated.
    const bool truncated = e.compressed_size > available;
    const std::uint64_t length = truncated ? available : e.compressed_size;
    return ZipEntryData{package_.subspan(data_start, length), truncated};
}

}  // namespace docsift
