#include "batch_record.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "run_driver.h"

namespace docsift {

std::string base64(std::string_view bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (const int shift : {18, 12, 6, 0}) out += ALPHABET[(v >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        const std::uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

// Writes the escape of a byte that needs one; returns the end.
constexpr char* write_escape(char* out, unsigned char c) {
    *out++ = '\\';
    switch (c) {
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        case '\n': *out++ = 'n'; break;
        case '\t': *out++ = 't'; break;
        case '\r': *out++ = 'r'; break;
        default:
            out[0] = 'u';
            out[1] = '0';
            out[2] = '0';
            out[3] = HEX[c >> 4];
            out[4] = HEX[c & 15];
            out += 5;
    }
    return out;
}

constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Text is scanned a block at a time: whether any of the BLOCK bytes at `in`
// needs an escape.
#if defined(__SSE2__)
constexpr std::size_t BLOCK = 16;

bool block_needs_escape(const char* in) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    // Unsigned v <= 0x1f: bytes from 0x80 up are left alone.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1f)), v);
    const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    return _mm_movemask_epi8(_mm_or_si128(control, _mm_or_si128(quote, backslash))) != 0;
}
#else
constexpr std::size_t BLOCK = 8;

bool block_needs_escape(const char* in) {
    // The high bit of each byte below 0x20, '"' or '\\'. Borrows may mark
    // bytes after the first such byte, never one when there is none.
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    const auto zero_bytes = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    return (((word - 0x20 * ONES) & ~word & HIGHS) | zero_bytes(word ^ ('"' * ONES)) |
            zero_bytes(word ^ ('\\' * ONES))) != 0;
}
#endif

// The most escape_into() writes for `size` bytes: six for each (\u00XX),
// and room for its last whole-block or whole-entry copy.
constexpr std::size_t escaped_bound(std::size_t size) { return 6 * size + BLOCK; }
static_assert(BLOCK >= 8, "an entry's copy must fit in the room of a block");

// What each byte is written as, padded to eight bytes so that every entry
// is copied whole (what follows its `length` is written over next).
struct EscapeEntry {
    char bytes[7];
    std::uint8_t length;
};

constexpr std::array<EscapeEntry, 256> make_escape_table() {
    std::array<EscapeEntry, 256> table{};
    for (int c = 0; c < 256; ++c) {
        char written[8] = {};
        const char* end = write_escape(written, static_cast<unsigned char>(c));
        EscapeEntry& entry = table[static_cast<std::size_t>(c)];
        if (needs_escape(static_cast<unsigned char>(c))) {
            entry.length = static_cast<std::uint8_t>(end - written);
            for (int k = 0; k < entry.length; ++k) entry.bytes[k] = written[k];
        } else {
            entry.bytes[0] = static_cast<char>(c);
            entry.length = 1;
        }
    }
    return table;
}

constexpr std::array<EscapeEntry, 256> ESCAPE_TABLE = make_escape_table();

// Writes the JSON escape of `size` bytes of UTF-8 at `in` (without quotes)
// to `out`, which has room for escaped_bound(size) bytes; returns the end.
// Bytes from 0x80 up are copied as they are.
char* escape_into(char* out, const char* in, std::size_t size) {
    std::size_t i = 0;
    while (i + BLOCK <= size) {
        if (!block_needs_escape(in + i)) {
            std::memcpy(out, in + i, BLOCK);
            out += BLOCK;
            i += BLOCK;
            continue;
        }
        // A block with escapes goes byte by byte through the table, without
        // a branch on each byte: in a sheet's text, where every ninth byte
        // is a tab, a branch per escape cost more than the copying.
        for (const char* end = in + i + BLOCK; in + i < end; ++i) {
            const EscapeEntry& entry = ESCAPE_TABLE[static_cast<unsigned char>(in[i])];
            std::memcpy(out, &entry, 8);
            out += entry.length;
        }
    }
    for (; i < size; ++i) {
        const EscapeEntry& entry = ESCAPE_TABLE[static_cast<unsigned char>(in[i])];
        std::memcpy(out, &entry, 8);
        out += entry.length;
    }
    return out;
}
// Appends `text` as a JSON string.
void append_json_string(std::string& out, std::string_view text) {
    const std::size_t old_size = out.size();
    out.resize(old_size + escaped_bound(text.size()) + 2);
    char* end = out.data() + old_size;
    *end++ = '"';
    end = escape_into(end, text.data(), text.size());
    *end++ = '"';
    out.resize(static_cast<std::size_t>(end - out.data()));
}

}  // namespace

// Texts shorter than this are copied out of the extractor's buffer.
constexpr std::size_t COMPACT_BELOW = std::size_t{1} << 20;

JsonLineParts json_line_parts(DocumentRecord record, bool with_text) {
    JsonLineParts parts;
    std::string& head = parts.head;
    const std::string shown = display_lossy(record.path);
    head += "{\"path\":";
    append_json_string(head, shown);
    if (shown != record.path) {
        head += ",\"path_b64\":\"";
        head += base64(record.path);
        head += '"';
    }
    head += ",\"format\":";
    if (record.format) {
        append_json_string(head, format_name(*record.format));
    } else {
        head += "null";
    }
    Expected<std::string, std::string>& result = record.result;
    const std::size_t output_bytes = result ? result->size() : 0;
    if (!result) {
        head += ",\"error\":";
        append_json_string(head, result.error());
    } else if (with_text) {
        head += ",\"text\":";
        parts.has_text = true;
        // The extractors write UTF-8; should a byte ever not be, it is
        // written as U+FFFD rather than making the line invalid JSON.
        if (!is_utf8_text(*result)) {
            parts.text = display_lossy(*result);
        } else if (result->size() < COMPACT_BELOW) {
            // The extractors reserve 64 KiB and more however short the text
            // turns out: a short text waits in a buffer of its own size,
            // and theirs is freed now, to be reused by the next document.
            parts.text = std::string(*result);
        } else {
            parts.text = std::move(*result);
        }
    }
    // Milliseconds to the microsecond: as fine as a wall clock on a busy
    // machine means. "{}" writes the shortest form that reads back the same.
    fmt::format_to(std::back_inserter(parts.tail), ",\"input_bytes\":{},\"output_bytes\":{},\"ms\":{}}}\n",
                   record.input_bytes, output_bytes, std::round(record.ms * 1000.0) / 1000.0);
    return parts;
}

std::string json_line(DocumentRecord record, bool with_text) {
    JsonLineParts parts = json_line_parts(std::move(record), with_text);
    std::string line = std::move(parts.head);
    if (parts.has_text) append_json_string(line, parts.text);
    line += parts.tail;
    return line;
}

LineWriter::LineWriter(int fd) : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(CAPACITY)) {}

WriteOutcome LineWriter::add(const JsonLineParts& line) {
    append(line.head);
    if (line.has_text) {
        append("\"");
        append_escaped(line.text);
        append("\"");
    }
    return append(line.tail);
}

WriteOutcome LineWriter::flush() {
    if (outcome_ != WriteOutcome::Written || used_ == 0) {
        used_ = 0;
        return outcome_;
    }
    outcome_ = write_all(fd_, std::string_view(buffer_.get(), used_), error_number_);
    used_ = 0;
    return outcome_;
}

WriteOutcome LineWriter::append(std::string_view bytes) {
    if (bytes.size() > CAPACITY - used_ && flush() != WriteOutcome::Written) return outcome_;
    if (bytes.size() > CAPACITY) {
        outcome_ = write_all(fd_, bytes, error_number_);
        return outcome_;
    }
    if (outcome_ == WriteOutcome::Written) {
        std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }
    return outcome_;
}

WriteOutcome LineWriter::append_escaped(std::string_view text) {
    // Escaped a slice at a time, each as long as the room left surely holds.
    constexpr std::size_t MIN_SLICE = 4096;
    while (!text.empty() && outcome_ == WriteOutcome::Written) {
        if (CAPACITY - used_ < escaped_bound(MIN_SLICE) && flush() != WriteOutcome::Written) break;
        const std::size_t slice = std::min(text.size(), (CAPACITY - used_ - BLOCK) / 6);
        used_ = static_cast<std::size_t>(escape_into(buffer_.get() + used_, text.data(), slice) - buffer_.get());
        text.remove_prefix(slice);
    }
    return outcome_;
}

std::string mirror_path(const std::string& out_dir, std::string_view path) {
    std::string mirrored = out_dir;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(pos, slash - pos);
        pos = slash + 1;
        if (component.empty() || component == ".") continue;
        if (!mirrored.empty() && mirrored.back() != '/') mirrored += '/';
        if (component == "..") {
            mirrored += "__";
        } else {
            mirrored += component;
        }
    }
    mirrored += ".md";
    return mirrored;
}

}  // namespace docsift
