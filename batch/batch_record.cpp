#include "batch_record.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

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

// Whether any of the eight bytes of `word` is below 0x20, '"' or '\\'.
// Borrows may mark bytes after the first such byte, never one when there
// is none, which is all the caller asks.
constexpr bool needs_escape(std::uint64_t word) {
    constexpr std::uint64_t ONES = 0x0101010101010101, HIGHS = 0x8080808080808080;
    const auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
    const std::uint64_t below_space = (word - 0x20 * ONES) & ~word & HIGHS;
    return (below_space | has_zero(word ^ ('"' * ONES)) | has_zero(word ^ ('\\' * ONES))) != 0;
}

// Appends `text` as a JSON string. Runs of bytes that need no escape are
// found eight at a time and copied whole; the text is UTF-8 (as the
// extractors write it, and as display_lossy makes paths), so bytes from
// 0x80 up are copied as they are.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    out += '"';
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!needs_escape(word)) {
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - 1 - run);
        run = i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += HEX[c >> 4];
                out += HEX[c & 15];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

}  // namespace

std::string json_line(DocumentRecord record, bool with_text) {
    std::string line;
    const std::string shown = display_lossy(record.path);
    line += "{\"path\":";
    append_json_string(line, shown);
    if (shown != record.path) {
        line += ",\"path_b64\":\"";
        line += base64(record.path);
        line += '"';
    }
    line += ",\"format\":";
    if (record.format) {
        append_json_string(line, format_name(*record.format));
    } else {
        line += "null";
    }
    const Expected<std::string, std::string>& result = record.result;
    if (!result) {
        line += ",\"error\":";
        append_json_string(line, result.error());
    } else if (with_text) {
        line += ",\"text\":";
        // The extractors write UTF-8; should a byte ever not be, it is
        // written as U+FFFD rather than making the line invalid JSON.
        if (is_utf8_text(*result)) {
            append_json_string(line, *result);
        } else {
            append_json_string(line, display_lossy(*result));
        }
    }
    // Milliseconds to the microsecond: as fine as a wall clock on a busy
    // machine means. "{}" writes the shortest form that reads back the same.
    fmt::format_to(std::back_inserter(line), ",\"input_bytes\":{},\"output_bytes\":{},\"ms\":{}}}\n",
                   record.input_bytes, result ? result->size() : 0, std::round(record.ms * 1000.0) / 1000.0);
    return line;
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
