#include "batch_record.h"

#include <nlohmann/json.hpp>

#include <cmath>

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

std::string json_line(DocumentRecord record, bool with_text) {
    // Insertion order, so that the fields come in the documented order.
    nlohmann::ordered_json object;
    std::string shown = display_lossy(record.path);
    const bool lossless = shown == record.path;
    object["path"] = std::move(shown);
    if (!lossless) object["path_b64"] = base64(record.path);
    if (record.format) {
        object["format"] = format_name(*record.format);
    } else {
        object["format"] = nullptr;
    }
    Expected<std::string, std::string>& result = record.result;
    const std::size_t output_bytes = result ? result->size() : 0;
    if (!result) {
        object["error"] = std::move(result.error());
    } else if (with_text) {
        object["text"] = std::move(*result);
    }
    object["input_bytes"] = record.input_bytes;
    object["output_bytes"] = output_bytes;
    // Microseconds are as fine as a wall clock on a busy machine means.
    object["ms"] = std::round(record.ms * 1000.0) / 1000.0;
    // The extractors write UTF-8; should a byte ever not be, it is written
    // as U+FFFD rather than failing the line.
    std::string line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line += '\n';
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
