// The pieces of a CLI11 command line that docsift and docsift-batch share:
// help and version flags, the format and limit options, and the parse that
// turns every refusal into exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace docsift {

// -h (short help), --help (long help: sets `long_help`) and -V/--version,
// which prints `version_line`.
void add_help_and_version(CLI::App& app, bool& long_help, const std::string& version_line);

// --format (help `format_help` and the possible values), --service-limits and
// --max-entry-bytes, whose text goes to `max_entry_bytes_text` for
// max_entry_bytes_value. Returns the --service-limits option, whose
// description --help lengthens.
CLI::Option* add_format_and_limit_options(CLI::App& app, std::optional<std::string>& format,
                                          bool& service_limits, std::string& max_entry_bytes_text,
                                          const std::string& format_help, const std::string& format_names);

// Parses argv, then runs `check` (which may throw CLI::ValidationError).
// On a refusal, help or version, prints what CLI11 prints and returns the
// exit status (0 for help and version, 2 for usage errors).
std::optional<int> parse_or_exit_status(CLI::App& app, int argc, const char* const* argv,
                                        CLI::Option* service_flag, const bool& long_help,
                                        const std::function<void()>& check);

// The --max-entry-bytes value after a successful parse.
std::optional<std::uint64_t> max_entry_bytes_value(const CLI::App& app, const std::string& text);

}  // namespace docsift
