#include "zip_formats/package/zip_entry_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "common/buffer_memory.h"
#include "common/utf8.h"
#include "zip_formats/codecs/zip_crc32.h"
#include "zip_formats/codecs/zip_decoders.h"

namespace docsift {

namespace {

// The output buffer starts this large and grows as data arrives.
constexpr std::size_t FIRST_BUFFER_SIZE = 16 * 1024;
// Output after which the entry's size is extrapolated (see OutputGrowth),
// and the bounds of an extrapolated growth: at most this many times the
// data so far, and at most this many bytes beyond it.
constexpr std::size_t EXTRAPOLATE_AFTER = 256 * 1024;
constexpr std::size_t MAX_EXTRAPOLATED_FACTOR = 1024;
constexpr std::size_t MAX_EXTRAPOLATED_STEP = std::size_t{1} << 30;
// Decoders write at most this much per call, so the CRC-32 runs over data
// that is still in cache.
constexpr std::size_t DECODE_STEP = 1024 * 1024;

Unexpected<ExtractError> fail(std::string message) {
    return Unexpected(ExtractError{std::move(message)});
}

// Joins the pieces of a message.
std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const std::string_view part : parts) out.append(part);
    return out;
}

// The entry name as a message quotes it. Names come from documents (a
// container's or a relationship's target), and a line break or any other
// control character in one would split the one-line message or reach the
// terminal, so each of those bytes is written as \xHH.
std::string quoted(std::string_view name) {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) {
            out.push_back(c);
            continue;
        }
        out.append("\\x");
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0xF]);
    }
    return out;
}

bool starts_with(ByteView bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string open_failure(ByteView package, const std::string& description) {
    const bool has_local_header = starts_with(package, {0x50, 0x4B, 0x03, 0x04});
    if (has_local_header) return concat({"zip: failed to open archive: ", description, " (has_local_header=true)"});
    return concat({"zip: failed to open archive: ", description, " (has_local_header=false, detected=",
                   sniff_kind(package), ")"});
}

// Chooses the output buffer's next capacity. Doubling at first. Once a
// quarter megabyte has come out, the entry's size is extrapolated from the
// compression ratio of the most recent output (the output since the last
// growth against the compressed bytes consumed meanwhile: block codecs take
// input a block ahead of their output, which skews the ratio since the
// start) over the compressed bytes still to come, and the buffer grows
// straight to that, with a margin so that the end is seen without one more
// growth. Each growth copies all the data so far into fresh memory, which
// for the fast codecs costs as much as decoding it. The estimate rests on
// data actually produced and compressed bytes actually present, never on a
// declared size; it is bounded relative to the data produced; and capacity
// beyond the data is never written, so it takes address space but no memory.
class OutputGrowth {
public:
    OutputGrowth(std::size_t input_size, std::size_t limit) : input_size_(input_size), limit_(limit) {}

    // The capacity to grow to once `filled` bytes fill the buffer: more
    // than `filled`, at most the limit.
    std::size_t next(std::size_t filled, std::optional<std::uint64_t> consumed) {
        std::size_t grown = filled > limit_ / 2 ? limit_ : std::max(FIRST_BUFFER_SIZE, filled * 2);
        if (filled >= EXTRAPOLATE_AFTER && consumed && *consumed < input_size_) {
            const std::uint64_t recent_input = *consumed - last_consumed_;
            const std::size_t recent_output = filled - last_filled_;
            // Without input consumed since the last growth, the ratio since
            // the start has to do.
            const long double ratio = recent_input > 0 ? static_cast<long double>(recent_output) / recent_input
                                      : *consumed > 0  ? static_cast<long double>(filled) / *consumed
                                                       : 0;
            const long double estimate = filled + ratio * (input_size_ - *consumed);
            const long double bound = std::min(static_cast<long double>(filled) * MAX_EXTRAPOLATED_FACTOR,
                                               static_cast<long double>(filled) + MAX_EXTRAPOLATED_STEP);
            const long double wanted = std::min(estimate + estimate / 16 + FIRST_BUFFER_SIZE, bound);
            if (wanted >= static_cast<long double>(limit_)) {
                grown = limit_;
            } else {
                grown = std::max(grown, static_cast<std::size_t>(wanted));
            }
        }
        last_filled_ = filled;
        last_consumed_ = consumed.value_or(0);
        return std::max(std::min(grown, limit_), filled + 1);
    }

private:
    std::size_t input_size_;
    std::size_t limit_;
    std::size_t last_filled_ = 0;
    std::uint64_t last_consumed_ = 0;
};

// Decodes the admitted entry into a buffer that grows with the data, stopping
// silently after `cap` bytes.
Expected<std::string, std::string> decode_entry(const ZipEntry& entry, const ZipEntryData& data,
                                                     std::uint64_t cap) {
    std::string out;
    if (cap == 0) return out;
    // No compressed bytes: the entry ends before it starts, whatever its
    // method, and the checksum of no data is 0.
    if (entry.compressed_size == 0) {
        if (entry.crc32 != 0) return Unexpected(std::string("Invalid checksum"));
        return out;
    }
    auto decoder = ZipEntryDecoder::create({.method = entry.method,
                                            .flags = entry.flags,
                                            .compressed = data.compressed,
                                            .truncated = data.truncated,
                                            .declared_size = entry.uncompressed_size,
                                            .output_limit = cap});
    if (!decoder) return Unexpected(decoder.error());

    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(cap, SIZE_MAX));
    OutputGrowth growth(data.compressed.size(), limit);
    std::uint32_t crc = 0;
    bool ended = false;
    std::optional<std::string> error;
    while (!ended && out.size() < limit) {
        const std::size_t filled_before = out.size();
        // Room left from an earlier growth (the library may round up) is
        // used before growing again.
        const std::size_t target = filled_before > 0 && out.capacity() > filled_before
                                       ? std::min(out.capacity(), limit)
                                       : growth.next(filled_before, decoder->consumed());
        reserve_advised(out, target);
        // libstdc++ 12 may pass the callback a size above `target` (it hands
        // on the grown capacity), so the callback fills to `target` only.
        out.resize_and_overwrite(target, [&](char* buffer, std::size_t) {
            std::size_t filled = filled_before;
            while (filled < target) {
                auto* at = reinterpret_cast<std::uint8_t*>(buffer + filled);
                const auto got = decoder->read({at, std::min(target - filled, DECODE_STEP)});
                if (!got) {
                    error = got.error();
                    break;
                }
                if (*got == 0) {
                    ended = true;
                    break;
                }
                crc = update_crc32(crc, at, *got);
                filled += *got;
            }
            return filled;
        });
        if (error) return Unexpected(std::move(*error));
    }
    // The end of the data was seen below the cap: only then is the
    // checksum of the whole entry known.
    if (ended && crc != entry.crc32) {
        // A damaged Huffman code may show only here when ISA-L inflated the
        // entry: zlib then names the damage.
        if (entry.method == ZIP_DEFLATE) {
            if (auto fault = zlib_deflate_fault(data.compressed, out.size())) return Unexpected(std::move(*fault));
        }
        return Unexpected(std::string("Invalid checksum"));
    }
    return out;
}

}  // namespace

std::string_view sniff_kind(ByteView package) noexcept {
    if (package.empty()) return "empty";
    if (starts_with(package, {0x25, 0x50, 0x44, 0x46})) return "pdf";
    if (starts_with(package, {0x3C, 0x3F, 0x78, 0x6D})) return "xml";
    if (starts_with(package, {0x7B, 0x5C, 0x72, 0x74})) return "rtf";
    if (starts_with(package, {0x89, 0x50, 0x4E, 0x47})) return "png";
    if (starts_with(package, {0xD0, 0xCF, 0x11, 0xE0})) return "ole2";
    if (starts_with(package, {0x47, 0x49, 0x46, 0x38})) return "gif";
    if (starts_with(package, {0x52, 0x61, 0x72, 0x21})) return "rar";
    if (starts_with(package, {0x37, 0x7A, 0xBC, 0xAF})) return "7z";
    if (starts_with(package, {0xFF, 0xD8, 0xFF})) return "jpeg";
    if (starts_with(package, {0x1F, 0x8B})) return "gzip";
    return "unknown";
}

Expected<ZipArchive, ExtractError> open_package(ByteView package) {
    auto archive = ZipArchive::open(package);
    if (!archive) return fail(open_failure(package, archive.error()));
    return std::move(*archive);
}

Expected<std::string, ExtractError> read_entry_bytes(const ZipArchive& archive, std::string_view name,
                                                          const ExtractLimits& limits) {
    const auto index = archive.find(name);
    if (!index) return fail(concat({"zip: entry '", quoted(name), "' not found: specified file not found in archive"}));
    const auto data = archive.locate_data(*index);
    if (!data) return fail(concat({"zip: entry '", quoted(name), "' not found: ", data.error()}));

    const ZipEntry& entry = archive.entry(*index);
    const std::uint64_t declared = entry.uncompressed_size;
    const std::uint64_t compressed = entry.compressed_size;
    const std::uint64_t ratio = declared / std::max<std::uint64_t>(compressed, 1);

    if (limits.max_output_bytes && declared > *limits.max_output_bytes && limits.max_ratio &&
        ratio > *limits.max_ratio) {
        return fail(concat({"zip: entry '", quoted(name), "' compression ratio ", std::to_string(ratio), "x exceeds ",
                            std::to_string(*limits.max_ratio), "x bomb threshold (declared: ",
                            std::to_string(declared), " bytes, compressed: ", std::to_string(compressed),
                            " bytes)"}));
    }
    if (limits.max_entry_bytes && declared > *limits.max_entry_bytes) {
        return fail(concat({"zip: entry '", quoted(name), "' exceeds ", std::to_string(*limits.max_entry_bytes),
                            " byte decompression cap (declared: ", std::to_string(declared),
                            " bytes, compressed: ", std::to_string(compressed), " bytes, ratio: ",
                            std::to_string(ratio), "x)"}));
    }

    auto bytes = decode_entry(entry, *data, limits.max_entry_bytes.value_or(UINT64_MAX));
    if (!bytes) return fail(concat({"zip: failed to read '", quoted(name), "': ", bytes.error()}));
    return std::move(*bytes);
}

Expected<std::string, ExtractError> read_entry_text(const ZipArchive& archive, std::string_view name,
                                                         const ExtractLimits& limits) {
    auto bytes = read_entry_bytes(archive, name, limits);
    if (!bytes) return bytes;
    if (const auto fault = validate_utf8(*bytes)) {
        return fail(concat({"zip: entry '", quoted(name), "' is not valid UTF-8: ", fault->describe()}));
    }
    return bytes;
}

Expected<std::string, ExtractError> read_entry_bytes(ByteView package, std::string_view name,
                                                          const ExtractLimits& limits) {
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());
    return read_entry_bytes(*archive, name, limits);
}

Expected<std::string, ExtractError> read_entry_text(ByteView package, std::string_view name,
                                                         const ExtractLimits& limits) {
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());
    return read_entry_text(*archive, name, limits);
}

}  // namespace docsift
