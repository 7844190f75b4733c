// Remembering, within one extraction, what reading and converting a part
// gave, for the extractors whose lists may name one part many times (the
// spine items of a publication, the sheets of a workbook, the slides of a
// presentation, the headers and footers of a document). A part is read and
// converted once; every later mention copies the text that the first
// conversion appended to the output, where it still is, instead of
// decompressing and parsing the part again. A part that could not be read
// is not read again, and one whose conversion failed fails again.
//
// Parts are told apart by their directory record, not by their name: names
// whose records agree in everything a read depends on (the local header,
// the sizes, the method, the flags and the CRC-32) read to the same bytes
// or the same failure, so a package that names one stretch of data under
// many names costs one read as well.
//
// Memory: one small record per distinct part, never any text: reused text
// is copied from the output itself, which the output cap bounds as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/buffer_memory.h"
#include "common/text_output.h"
#include "docsift/extract.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/zip/zip_archive.h"

namespace docsift {

// What a read of an entry depends on, besides the limits: its directory
// record, with the local header's offset.
using PartKey = ZipEntry;

// The key of the entry that a read of `name` would read, or nothing when
// the archive has no such entry (the read fails then, whatever else).
std::optional<PartKey> part_key(const ZipArchive& archive, std::string_view name) noexcept;

// How a part's first read and conversion ended. For a converted part,
// `length` bytes of text were appended to the output at `at`; for a failed
// conversion, `length` bytes had been appended when it failed.
struct PartOutcome {
    enum class Kind : std::uint8_t { Unreadable, Failed, Converted };
    Kind kind = Kind::Unreadable;
    std::size_t at = 0;
    std::size_t length = 0;
};

template <class Outcome = PartOutcome>
using PartMemo = std::map<PartKey, Outcome>;

// True when an output of `size` bytes can grow by `length` bytes without
// passing `cap`. A conversion that tests the cap only against the output's
// length, and only ever appends, then meets none of its tests at any size
// up to size + length, so it ends as it did wherever it starts below that.
inline bool stays_within(std::size_t size, std::size_t length, std::optional<std::uint64_t> cap) noexcept {
    return !cap || (size <= *cap && length <= *cap - size);
}

// Appends the `length` bytes of `out` at `at` to `out` again.
inline void append_again(std::string& out, std::size_t at, std::size_t length) {
    ensure_room(out, length);
    // With the room made, the append does not move the bytes it copies.
    out.append(std::string_view(out).substr(at, length));
}

// One section of a text made of sections (append_section) for the part
// named `name`: its heading, a blank line, what `walk(part_text, out)`
// appends and a line feed, the section cut back out when the walk returns
// false. `walk` must test the cap only against the output's length and only
// append. The part is read with read_entry_text under `limits` the first
// time it is met; later mentions reuse its text (or its failure) through
// `memo`, and are read and walked afresh only when the copy could pass the
// cap where a fresh walk would have stopped. Nothing when the part cannot
// be read: the section leaves no trace.
template <class Walk>
std::optional<SectionEnd> append_part_section(const ZipArchive& archive, std::string_view name,
                                              const ExtractLimits& limits, std::string_view heading,
                                              PartMemo<>& memo, std::string& out, Walk&& walk) {
    const std::optional<PartKey> key = part_key(archive, name);
    if (!key) return std::nullopt;
    const std::optional<std::uint64_t> cap = limits.max_output_bytes;
    if (const auto seen = memo.find(*key); seen != memo.end()) {
        const PartOutcome outcome = seen->second;
        if (outcome.kind == PartOutcome::Kind::Unreadable) return std::nullopt;
        if (stays_within(out.size() + heading.size() + 2, outcome.length, cap)) {
            return append_section(out, heading, cap, [&](std::string& text) {
                if (outcome.kind == PartOutcome::Kind::Failed) return false;
                append_again(text, outcome.at, outcome.length);
                return true;
            });
        }
    }
    const auto part = read_entry_text(archive, name, limits);
    if (!part) {
        memo.insert_or_assign(*key, PartOutcome{});
        return std::nullopt;
    }
    PartOutcome outcome;
    const SectionEnd end = append_section(out, heading, cap, [&](std::string& text) {
        outcome.at = text.size();
        const bool walked = walk(std::string_view(*part), text);
        outcome.length = text.size() - outcome.at;
        outcome.kind = walked ? PartOutcome::Kind::Converted : PartOutcome::Kind::Failed;
        return walked;
    });
    memo.insert_or_assign(*key, outcome);
    return end;
}

}  // namespace docsift
