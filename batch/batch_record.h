// What docsift-batch writes for one document: its JSON line, and the place
// of its Markdown file under --out.
//
// The JSON line is written here rather than by nlohmann/json: its
// serializer decodes and escapes the text byte by byte (257 MB/s on a
// workbook's 92 MB of text, measured), which cost more than extracting the
// workbook; the line has seven fields of known types, and the text is
// copied in runs between the bytes that need an escape.
//
// A document's text is not copied into a line of its own: the line is kept
// in pieces (the fields before the text, the text as extracted, the fields
// after), and the text is escaped straight into the output buffer when the
// line is written. A whole line for a workbook's 92 MB of text was another
// 100 to 200 MB to allocate, fault in and copy (its growth past the first
// guess at its size included), a quarter of the time of extracting it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "docsift/expected.h"
#include "format_names.h"
#include "run_driver.h"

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

// The same line in pieces: `head`, then `text` as a JSON string (when
// `has_text`), then `tail`. The text is valid UTF-8 (anything else was
// replaced by U+FFFD when the pieces were made).
struct JsonLineParts {
    std::string head;
    std::string text;
    bool has_text = false;
    std::string tail;

    std::size_t held_bytes() const { return head.size() + text.size() + tail.size(); }
};
JsonLineParts json_line_parts(DocumentRecord record, bool with_text);

// Writes JSON lines to a file descriptor through one buffer of its own,
// escaping each text into it piece by piece. Lines reach the descriptor
// when the buffer fills and on flush(). After a write fails, everything
// else is dropped and every call returns that outcome.
class LineWriter {
public:
    explicit LineWriter(int fd);

    WriteOutcome add(const JsonLineParts& line);
    WriteOutcome flush();
    // The errno of a Failed outcome.
    int error_number() const { return error_number_; }

    static constexpr std::size_t CAPACITY = std::size_t{1} << 20;

private:
    WriteOutcome append(std::string_view bytes);
    WriteOutcome append_escaped(std::string_view text);

    int fd_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    WriteOutcome outcome_ = WriteOutcome::Written;
    int error_number_ = 0;
};

// Standard base64 (RFC 4648, with padding).
std::string base64(std::string_view bytes);

// Where the Markdown text of the document at `path` goes under `out_dir`:
// the path as given, with a leading "/" and "." components dropped and ".."
// components written "__", then ".md" appended (report.docx becomes
// OUT/report.docx.md), so that two documents never share a file.
std::string mirror_path(const std::string& out_dir, std::string_view path);

}  // namespace docsift
