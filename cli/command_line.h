// The command line of docsift: one input path and three options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace docsift {

struct Args {
    std::string path;  // an operating-system path: any bytes but NUL
    std::optional<std::string> format;
    bool service_limits = false;
    std::optional<std::uint64_t> max_entry_bytes;
};

// The process should end now with this status: usage errors (2), help and
// version (0). The parser has already printed what it had to say.
struct ExitNow {
    int status;
};

// Parses argv. Prints usage errors on stderr and help or version on stdout;
// it prints nothing when it returns Args.
std::variant<Args, ExitNow> parse_command_line(int argc, const char* const* argv);

}  // namespace docsift
