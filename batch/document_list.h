// The documents of a batch run, in the order their results are written:
// the command line's paths in turn, then the --files-from list's; a folder
// stands for the documents found under it, sorted by path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch_options.h"
#include "docsift/expected.h"

namespace docsift {

struct BatchDocument {
    std::string path;  // as it is opened and reported
    std::uint64_t size = 0;  // its bytes when it was listed; 0 when unknown
    // For a folder that could not be listed: the "error: ...\n" line that
    // stands in its place.
    std::optional<std::string> listing_error;
};

// Whether a walked file is taken: its extension names one of the formats,
// in any case.
bool has_format_extension(const std::string& name);

// Splits a --files-from list into paths: separated by line feeds (or NULs),
// blank entries left out.
std::vector<std::string> split_path_list(const std::string& list, char separator);

// Every document `args` names. Fails, with the "error: ...\n" line, only
// when the --files-from list cannot be read.
Expected<std::vector<BatchDocument>, std::string> list_documents(const BatchArgs& args);

}  // namespace docsift
