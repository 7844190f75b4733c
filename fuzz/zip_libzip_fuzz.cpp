// Differential harness: the zip container and entry reader against libzip,
// for entries stored, deflated or bzip2-compressed.
//
// When both open the archive, the directories are compared entry by entry
// (same count; for each entry with an ASCII name, the same name; the same
// declared sizes and method), and every entry of those three methods that
// is not encrypted, whose name is not shared with another entry (our
// lookup is by name) and whose declared size is below the cap is read by
// both: either both give the same bytes or both fail (or, when the data
// runs past the cap, the reader gives the first cap's worth of libzip's). Names outside ASCII
// are not compared (unflagged names are converted from code page 437 here,
// while libzip guesses their encoding), nor names holding a NUL byte, which
// libzip's C strings cut short. Entries whose compressed size is 0 are
// not read: libzip gives them as empty without reading their local header
// or checking their CRC-32, while the reader here checks both; nor entries
// whose local header lacks its signature, which libzip does not look at
// (it reads only the header's name and extra lengths). And libzip does not
// require a deflate or bzip2 stream to reach its end: what it decoded up to
// the end of the data stands when its CRC-32 matches, while the reader here
// reports "unexpected end of ... data"; that one difference is accepted. When only one side opens the
// archive, nothing is compared: the two accept different damage to the
// directory records (both are lenient in their own ways), and the entry
// reads are what the extractors depend on. Nor is anything compared when
// the package holds more than one end-of-directory signature: the reader
// takes the last record, libzip the candidate it finds most consistent,
// which can be a stray empty one in the middle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <zip.h>

#include "zip_formats/package/zip_entry_reader.h"

namespace {

constexpr std::uint64_t kCap = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

bool has_local_signature(docsift::ByteView package, std::uint64_t offset) {
    return offset <= package.size() && package.size() - offset >= 4 && package[offset] == 'P' &&
           package[offset + 1] == 'K' && package[offset + 2] == 3 && package[offset + 3] == 4;
}

bool has_one_end_record(const std::uint8_t* data, std::size_t size) {
    const std::string_view package(reinterpret_cast<const char*>(data), size);
    const std::size_t first = package.find("PK\x05\x06");
    return first != std::string_view::npos && package.find("PK\x05\x06", first + 1) == std::string_view::npos;
}

bool comparable_name(std::string_view s) {
    for (const char c : s) {
        if (c == '\0' || static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

enum class LibzipRead { Ok, Failed, PastCap };

// libzip's reading of entry `index`, up to one buffer past the cap.
LibzipRead read_with_libzip(zip_t* archive, zip_uint64_t index, std::string& out) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (file == nullptr) return LibzipRead::Failed;
    char buffer[16384];
    LibzipRead outcome = LibzipRead::Ok;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
        if (got < 0) {
            outcome = LibzipRead::Failed;
            break;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<std::size_t>(got));
        if (out.size() > kCap) {
            outcome = LibzipRead::PastCap;
            break;
        }
    }
    zip_fclose(file);
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!has_one_end_record(data, size)) return 0;
    const docsift::ByteView package(data, size);
    const auto ours = docsift::ZipArchive::open(package);

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (source == nullptr) return 0;
    zip_t* theirs = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (theirs == nullptr) {
        zip_source_free(source);
        zip_error_fini(&error);
        return 0;
    }
    if (!ours) {
        zip_close(theirs);
        return 0;
    }

    const zip_int64_t count = zip_get_num_entries(theirs, 0);
    check(count >= 0 && static_cast<std::uint64_t>(count) == ours->size());
    std::unordered_map<std::string_view, int> uses;
    for (std::size_t i = 0; i < ours->size(); ++i) ++uses[ours->name(i)];

    const docsift::ExtractLimits limits{kCap, UINT64_MAX, kCap};
    for (std::size_t i = 0; i < ours->size(); ++i) {
        const docsift::ZipEntry& entry = ours->entry(i);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(theirs, i, ZIP_FL_ENC_RAW, &stat) != 0) continue;
        const std::string_view name = ours->name(i);
        if (comparable_name(name) && (stat.valid & ZIP_STAT_NAME) != 0) check(name == stat.name);
        if ((stat.valid & ZIP_STAT_SIZE) != 0) check(entry.uncompressed_size == stat.size);
        if ((stat.valid & ZIP_STAT_COMP_SIZE) != 0) check(entry.compressed_size == stat.comp_size);
        if ((stat.valid & ZIP_STAT_COMP_METHOD) != 0) check(entry.method == stat.comp_method);

        const bool compared_method = entry.method == 0 || entry.method == 8 || entry.method == 12;
        if (!compared_method || (entry.flags & 1) != 0 || uses[name] != 1 || entry.uncompressed_size >= kCap ||
            entry.compressed_size == 0 || !has_local_signature(package, entry.local_header_offset)) {
            continue;
        }
        const auto our_bytes = docsift::read_entry_bytes(*ours, name, limits);
        std::string their_bytes;
        const LibzipRead their_read = read_with_libzip(theirs, i, their_bytes);
        if (their_read == LibzipRead::PastCap) {
            // The reader stops at the cap without a word (the declared size
            // was below it): it gives the first cap's worth of bytes.
            check(our_bytes && *our_bytes == std::string_view(their_bytes).substr(0, kCap));
            continue;
        }
        const bool their_ok = their_read == LibzipRead::Ok;
        if (!our_bytes && their_ok && our_bytes.error().message.find(": unexpected end of ") != std::string::npos) {
            continue;
        }
        if (our_bytes && !their_ok && our_bytes->size() != entry.uncompressed_size) continue;
        check(our_bytes.has_value() == their_ok);
        if (their_ok) check(*our_bytes == their_bytes);
    }
    zip_close(theirs);
    return 0;
}
