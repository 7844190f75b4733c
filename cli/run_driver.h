// One docsift run: resolve the format, read the file, extract, report.
#pragma once

#include "docsift/expected.h"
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

// Runs the whole extraction for parsed arguments and returns the exit
// status. Writes the text to stdout, or one "error: " line to stderr.
int run(const Args& args);

}  // namespace docsift
