// Reading single entries of a zip package under the extraction limits.
//
// Every failure is one line beginning "zip: ", built here from the container
// reader's and the decoders' descriptions. The caps are checked against the
// entry's directory record before any byte is decompressed.
#pragma once

#include <string>
#include <string_view>

#include "docsift/extract.h"
#include "zip_formats/zip/zip_archive.h"

namespace docsift {

// The decompressed bytes of the entry named exactly `name`, under `limits`:
// the ratio check, then the per-entry cap, both from the directory record
// alone and before any byte is decompressed; then the data, read until it
// ends or until limits.max_entry_bytes bytes, whichever comes first (the
// rest is silently not read, and the CRC-32 is checked only when the end of
// the data was reached below the cap). An entry whose compressed size is 0
// reads as empty, and fails the checksum unless its CRC-32 is 0. The buffer grows with the data produced and is never sized
// from a declared size. Every failure is one "zip: " message.
Expected<std::string, ExtractError> read_entry_bytes(ByteView package, std::string_view name,
                                                          const ExtractLimits& limits);

// As read_entry_bytes, then checks that the bytes are strict UTF-8 (a
// byte-order mark stays in the text). Fails with "zip: entry '{name}' is not
// valid UTF-8: {description}" otherwise.
Expected<std::string, ExtractError> read_entry_text(ByteView package, std::string_view name,
                                                         const ExtractLimits& limits);

// The same reads for an extractor that reads many entries: the archive is
// opened once and each read gives exactly the result and message that the
// stateless form above gives for the same package. open_package fails with
// the "zip: failed to open archive: ..." message the first read would give.
// The package must outlive the returned archive.
Expected<ZipArchive, ExtractError> open_package(ByteView package);
Expected<std::string, ExtractError> read_entry_bytes(const ZipArchive& archive,
                                                          std::string_view name,
                                                          const ExtractLimits& limits);
Expected<std::string, ExtractError> read_entry_text(const ZipArchive& archive,
                                                         std::string_view name,
                                                         const ExtractLimits& limits);

// What the first bytes of a package that is not a zip archive look like:
// "empty", "pdf", "xml", "rtf", "png", "ole2", "gif", "rar", "7z", "jpeg",
// "gzip" or "unknown". Never fails.
std::string_view sniff_kind(ByteView package) noexcept;

}  // namespace docsift
