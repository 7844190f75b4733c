// XLSX workbook extraction: the pieces of extract_xlsx that are worth
// testing on their own (sheet list, shared-string table, cell references and
// the worksheet walk). extract_xlsx itself is declared in docsift/extract.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docsift/expected.h"
#include "docsift/extract.h"

namespace docsift {

inline constexpr std::size_t MAX_WORKBOOK_SHEETS = 10000;
inline constexpr std::size_t MAX_SHARED_STRINGS = 1000000;
inline constexpr std::size_t MAX_SHARED_STRING_BYTES = 131072;
inline constexpr std::size_t MAX_SHEET_ROWS = 1000;
inline constexpr std::size_t MAX_ROW_COLUMNS = 50;

// One `sheet` element of xl/workbook.xml: the display name and the
// relationship id naming the worksheet part.
struct WorkbookSheet {
    std::string name;
    std::string rel_id;
};

// The kind of a cell, from its "t" attribute.
enum class CellKind : std::uint8_t {
    Shared,     // "s": the value is an index into the shared-string table
    Str,        // "str": a formula's string result
    InlineStr,  // "inlineStr": the text is in the cell's `is` element
    Bool,       // "b"
    Other,      // absent or anything else: numbers, errors, dates
};

// Exact, case-sensitive mapping of a "t" attribute value; nullopt (absent)
// is Other.
CellKind cell_kind_of(std::optional<std::string_view> type_attribute) noexcept;

// The 0-based column of a cell reference such as "B7" or "aa1": the leading
// ASCII letters read as a base-26 number (A = 1 ... Z = 26), minus one.
// Nothing when the reference starts with no letter or the number does not
// fit in 64 bits.
std::optional<std::uint64_t> parse_cell_column(std::string_view reference) noexcept;

// The strings of xl/sharedStrings.xml, indexed from 0. All texts live in one
// buffer, so a million entries cost one index record each and no
// allocation of their own.
class SharedStringTable {
public:
    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    // The entry at `index`, which must be below size().
    std::string_view operator[](std::size_t index) const noexcept;
    // Starts fetching the record of the entry at `index` (below size())
    // into the cache.
    void prefetch(std::size_t index) const noexcept { __builtin_prefetch(&entries_[index]); }

private:
    // Fills the table one event of the shared-strings part at a time.
    friend class SharedStringsReader;
    struct Entry {
        std::uint64_t offset;
        std::uint32_t size;
    };
    std::string texts_;
    std::vector<Entry> entries_;
};

// Reads the `si` items of a shared-strings part: the text of their `t`
// elements (phonetic `rPh` runs left out) concatenated, each item cut to at
// most MAX_SHARED_STRING_BYTES at a character boundary, at most
// MAX_SHARED_STRINGS items. A malformed part gives an empty table: shared
// strings are optional, so their failure is never reported. Memory stays
// within the part's size plus one index record per item.
SharedStringTable read_shared_strings(std::string_view text);

// Reads the `sheet` elements of xl/workbook.xml (both "name" and "id"
// present; hidden sheets included), at most MAX_WORKBOOK_SHEETS. Fails with
// "xlsx: workbook.xml parse error: ..." on malformed XML and with
// "xlsx: no <sheet> elements in workbook.xml" when no usable sheet is found.
Expected<std::vector<WorkbookSheet>, ExtractError> read_workbook_sheets(std::string_view text);

// Appends the rows of one worksheet part to `out`, one line per row with
// the cell values separated by tabs (at most MAX_ROW_COLUMNS columns, at
// most MAX_SHEET_ROWS rows, then a truncation line). Stops quietly once
// `out` is longer than `max_output_bytes` (when given). Returns false when
// the part turned out to be malformed; whatever was appended by then is
// still in `out`, for the caller to cut away.
bool walk_worksheet(std::string_view text, const SharedStringTable& shared_strings,
                    std::optional<std::uint64_t> max_output_bytes, std::string& out);

}  // namespace docsift
