// The command line of docsift: one input path and three options.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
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

// The texts that docsift and docsift-batch share.
inline constexpr const char* SERVICE_LIMITS_HELP =
    "Apply the file-parser HTTP service's decompression and output caps";
inline constexpr const char* SERVICE_LIMITS_LONG_HELP =
    "Apply the file-parser HTTP service's decompression and output caps.\n\n"
    "The zip-format extractors (docx, odt, epub, xlsx, pptx) can enforce a per-entry "
    "decompressed-size cap, a compression-ratio bomb threshold, and a total-extracted-text cap "
    "as a defense against hostile inputs. The service enables all three; this binary enforces "
    "only a 1 GiB per-entry cap by default so that large legitimate inputs are not refused. This "
    "flag restores the service's tighter caps, which is useful when reproducing a service-side "
    "rejection locally. Wins over --max-entry-bytes when both are given.";
inline constexpr const char* MAX_ENTRY_BYTES_HELP =
    "Override the per-zip-entry decompressed-size cap (default 1 GiB). The total-output cap and "
    "the compression-ratio check stay disabled, so this bounds memory per zip entry only. "
    "Ignored for non-zip formats (rtf, html, ipynb) and when --service-limits is set";

// A plain unsigned decimal number that fits in 64 bits: digits with at most
// a leading "+", no other sign, no base prefix, no fraction, no blanks. (The
// library has the same parser, but this program may include only its public
// header.)
std::optional<std::uint64_t> parse_u64_decimal(const std::string& text);

// The format names as the help and the messages list them: "docx, odt, ...".
std::string listed_format_names();

// What CLI11 would read differently from us, refused before it parses: it
// lets a flag take "=value", where `flags` take none, and it reads an empty
// "--option=" as a missing value and takes the next argument instead, while
// the empty text is the value given (checked for --format and
// --max-entry-bytes). The exit status of a refusal, after its message;
// nothing when the arguments may go on to CLI11.
std::optional<int> refuse_what_cli11_misreads(int argc, const char* const* argv,
                                              const std::string& format_names,
                                              std::initializer_list<std::string_view> flags);

// Parses argv. Prints usage errors on stderr and help or version on stdout;
// it prints nothing when it returns Args.
std::variant<Args, ExitNow> parse_command_line(int argc, const char* const* argv);

}  // namespace docsift
