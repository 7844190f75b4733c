// EPUB extraction steps that have rules of their own: finding an entry whose
// stored name differs from the name a publication refers to it by, and
// decoding a content document that need not be UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "docsift/extract.h"
#include "zip_formats/zip/zip_archive.h"

namespace docsift {

// The archive's own name for the entry that `wanted` designates, or nothing.
// Tried in order: an entry named exactly `wanted` (then `wanted` itself);
// the first entry, in central-directory order, that equals `wanted` once
// both have every leading "./" removed and ASCII letters lower-cased; the
// one entry whose last path segment equals that of `wanted`, ignoring ASCII
// case (nothing when several do). Never allocates beyond the result.
std::optional<std::string> find_entry_name(const ZipArchive& archive, std::string_view wanted);

// The same for a package given as bytes; nothing when the package cannot be
// opened as an archive (the read that follows reports why).
std::optional<std::string> find_entry_name(ByteView package, std::string_view wanted);

// The text of a content document, as UTF-8, or nothing when it cannot be
// decoded. Tried in order: a UTF-16 byte-order mark (final either way); for
// at least 30 percent zero bytes among the first 512, UTF-16 without a mark,
// the byte order guessed from where the zeros are (on failure, go on); the
// bytes unchanged when they are valid UTF-8; an encoding named after
// "encoding" or "charset" within the first 256 bytes, among UTF-16 (either
// order), Latin-1 and Windows-1252. UTF-16 decoding is strict: an odd byte
// count or an unpaired surrogate fails. The bytes are taken by value so that
// the common UTF-8 case returns them without a copy.
std::optional<std::string> decode_content_document(std::string bytes);

}  // namespace docsift
