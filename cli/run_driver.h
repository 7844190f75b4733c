// One docsift run: resolve the format, read the file, extract, report.
#pragma once

#include "docsift/expected.h"
#include "docsift/extract.h"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_line.h"
#include "format_names.h"

namespace docsift {

// The extension of the path's last component, or nothing when it has none
// (no '.', only a leading '.', a ".." component, no file name at all).
// Trailing separators and "." components are not file names.
std::optional<std::string_view> path_extension(std::string_view path) noexcept;

// The format named by --format, or else by the path's extension (matched
// ignoring ASCII case). On failure, the complete "error: ..." line to print.
Expected<Format, std::string> resolve_format(const Args& args);

// The "error: extraction failed: ..." line for an extractor's message, with
// the hint about --max-entry-bytes when the message is about the
// decompression cap.
std::string extraction_failure_line(std::string_view message);

// Bytes as text, every invalid UTF-8 sequence replaced by U+FFFD: the way a
// path appears in messages.
std::string display_lossy(std::string_view bytes);

bool is_utf8_text(std::string_view bytes);

// An operating-system error as messages give it: "TEXT (os error N)".
std::string os_error(int error_number);

// The whole file at `path`, read to its end; on failure the errno of the
// open or read that failed.
Expected<std::string, int> read_file(const std::string& path);

// The same, with the failure described as messages give it,
// "TEXT (os error N)".
Expected<std::string, std::string> read_whole_file(const std::string& path);

// The extractor of `format` run over `bytes`; the limits apply to the zip
// formats only.
ExtractResult extract_format(Format format, ByteView bytes, const ExtractLimits& limits);

// The limits that the options of `args` select.
ExtractLimits limits_for(const Args& args);

// One document read and extracted exactly as a docsift run does it.
struct DocumentResult {
    std::optional<Format> format;  // absent when it could not be resolved
    std::uint64_t input_bytes = 0;
    // The extracted text, or the complete line docsift prints on stderr for
    // the failure, "error: ...\n".
    Expected<std::string, std::string> text;
};

// Resolves the format, reads the file at args.path and extracts it under
// `limits`. Prints nothing.
DocumentResult extract_document(const Args& args, const ExtractLimits& limits);

enum class WriteOutcome { Written, ReaderGone, Failed };

// Writes all of `text` to `fd`, retrying short writes. On Failed,
// `error_number` is the errno (0 for a write that made no progress).
WriteOutcome write_all(int fd, std::string_view text, int& error_number);

// The "error: failed to write output: ..." line for a failed write_all.
std::string write_failure_line(int error_number);

// Runs the whole extraction for parsed arguments and returns the exit
// status. Writes the text to stdout, or one "error: " line to stderr.
int run(const Args& args);

}  // namespace docsift
