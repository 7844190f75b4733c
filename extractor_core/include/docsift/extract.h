// docsift extractor library: the one public header.
//
// Each extractor takes the bytes of one whole document, borrowed read-only for
// the duration of the call, and returns the document's text as UTF-8 with
// light Markdown markup, or one line of text saying why it could not. The
// extractors print nothing, throw nothing (running out of memory is the error
// "out of memory"), keep no state between calls and may be called from any
// number of threads at once.
//
// Link with the CMake target docsift::docsift (find_package(docsift)) or with
// pkg-config's docsift.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "docsift/expected.h"
#include "docsift/export.h"
#include "docsift/version.h"

namespace docsift {

// Why an extraction failed: one line of UTF-8 text, formed where the failure
// was detected (for example "zip: entry 'word/document.xml' not found: ...")
// and passed up unchanged.
struct ExtractError {
    std::string message;
};

using ExtractResult = Expected<std::string, ExtractError>;

// A document's bytes, borrowed for the duration of one call.
using ByteView = std::span<const std::uint8_t>;

// Caps of the file-parser service.
inline constexpr std::uint64_t SERVICE_MAX_ENTRY_BYTES = 536870912;  // 512 MiB
inline constexpr std::uint64_t SERVICE_MAX_RATIO = 200;
inline constexpr std::uint64_t SERVICE_MAX_OUTPUT_BYTES = 52428800;  // 50 MiB
// Looser caps used by the command line unless told otherwise.
inline constexpr std::uint64_t DEFAULT_MAX_ENTRY_BYTES = 1073741824;   // 1 GiB
inline constexpr std::uint64_t DEFAULT_MAX_OUTPUT_BYTES = 4294967296;  // 4 GiB

// The caps under which a zip-packaged document is read. An absent cap is
// never exceeded; a present one is exceeded only by a value strictly greater.
struct ExtractLimits {
    // Largest declared uncompressed size of an entry; reading stops after
    // this many bytes even when the entry's data goes on.
    std::optional<std::uint64_t> max_entry_bytes;
    // Largest declared/compressed size ratio, examined only for entries
    // declared larger than max_output_bytes.
    std::optional<std::uint64_t> max_ratio;
    // Cap on the extracted text, measured by each extractor at its own points.
    std::optional<std::uint64_t> max_output_bytes;

    // The service's caps: 512 MiB per entry, ratio 200, 50 MiB of text.
    static constexpr ExtractLimits service() noexcept {
        return {SERVICE_MAX_ENTRY_BYTES, SERVICE_MAX_RATIO, SERVICE_MAX_OUTPUT_BYTES};
    }
    // The command line's caps: the given per-entry cap (1 GiB when none is
    // given), no ratio check, 4 GiB of text.
    static constexpr ExtractLimits defaults(
        std::optional<std::uint64_t> max_entry_bytes = std::nullopt) noexcept {
        return {max_entry_bytes.value_or(DEFAULT_MAX_ENTRY_BYTES), std::nullopt,
                DEFAULT_MAX_OUTPUT_BYTES};
    }
};

// Zip-packaged formats. Every entry is read under `limits`; the text is capped
// by limits.max_output_bytes (DOCX and ODT fail past it, EPUB, PPTX and XLSX
// stop and return what they have).
DOCSIFT_API ExtractResult extract_docx(ByteView package, const ExtractLimits& limits);
DOCSIFT_API ExtractResult extract_odt(ByteView package, const ExtractLimits& limits);
DOCSIFT_API ExtractResult extract_epub(ByteView package, const ExtractLimits& limits);
DOCSIFT_API ExtractResult extract_pptx(ByteView package, const ExtractLimits& limits);
DOCSIFT_API ExtractResult extract_xlsx(ByteView package, const ExtractLimits& limits);

// Single-file formats. Each fails once its text passes the fixed
// SERVICE_MAX_OUTPUT_BYTES, whatever limits the caller uses elsewhere.
DOCSIFT_API ExtractResult extract_rtf(ByteView bytes);
DOCSIFT_API ExtractResult extract_html(ByteView bytes);
DOCSIFT_API ExtractResult extract_ipynb(ByteView bytes);

}  // namespace docsift
