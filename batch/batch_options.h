// The command line of docsift-batch: documents and folders to extract, the
// limits of docsift, and where the results go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"

namespace docsift {

struct BatchArgs {
    std::vector<std::string> paths;         // files and folders, operating-system strings
    std::optional<std::string> files_from;  // a list of paths; "-" is standard input
    bool null_separated = false;            // listed paths end in NUL, not line feed
    std::optional<std::string> format;
    bool service_limits = false;
    std::optional<std::uint64_t> max_entry_bytes;
    unsigned jobs = 0;  // worker threads; 0 means one per core
    std::optional<std::string> out_dir;
    bool resume = false;
    bool follow = false;  // follow symbolic links inside folders
    bool list_only = false;  // print the documents' paths instead of extracting them
};

// Parses argv. Prints usage errors on stderr and help or version on stdout;
// it prints nothing when it returns BatchArgs.
std::variant<BatchArgs, ExitNow> parse_batch_command_line(int argc, const char* const* argv);

// The docsift command line that extracts one document the way `args` asks.
Args document_args(const BatchArgs& args, std::string path);

}  // namespace docsift
