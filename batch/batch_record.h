// What docsift-batch writes for one document: its JSON line, and the place
// of its Markdown file under --out.
//
// The JSON line is written here rather than by nlohmann/json: its
// serializer decodes and escapes the text byte by byte (257 MB/s on a
// workbook's 92 MB of text, measured), which cost more than extracting the
// workbook; the line has seven fields of known types, and the text is
// copied in runs between the bytes that need an escape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "docsift/expected.h"
#include "format_names.h"

namespace docsift {

// One document's result, as the JSON line reports it.
struct DocumentRecord {
    std::string_view path;         // the operating-system path, any bytes
    std::optional<Format> format;  // absent when it could not be resolved
    // The text, or docsift's complete error line ("error: ...\n").
    Expected<std::string, std::string> result;
    std::uint64_t input_bytes = 0;
    double ms = 0;  // reading and extracting
};

// The record as one JSON object and a line feed. Fields, in this order:
// "path" (the path as text, invalid UTF-8 replaced by U+FFFD), "path_b64"
// (only when the path is not valid UTF-8: its bytes in base64), "format"
// (null when unresolved), "text" or "error", "input_bytes", "output_bytes"
// (the text's length, 0 for an error) and "ms". Without `with_text` the
// text is left out (the "error" is always written).
std::string json_line(DocumentRecord record, bool with_text);

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// Where the Markdown text of the document at `path` goes under `out_dir`:
// the path as given, with a leading "/" and "." components dropped and ".."
// components written "__", then ".md" appended (report.docx becomes
// OUT/report.docx.md), so that two documents never share a file.
std::string mirror_path(const std::string& out_dir, std::string_view path);

}  // namespace docsift
