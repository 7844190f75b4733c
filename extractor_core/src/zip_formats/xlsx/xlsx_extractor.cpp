// XLSX extraction: one "## Sheet: " block per worksheet, in workbook order,
// one line per row with the cell values separated by tabs.
//
// The parts are read in a fixed order: xl/workbook.xml (the sheet list),
// its relationships (where each sheet lives), xl/sharedStrings.xml, then
// each worksheet. Only the first two are mandatory; a missing or broken
// shared-string table or worksheet costs only its own contribution. Values
// are written as stored: no number or date formatting is applied.
#include "zip_formats/xlsx/xlsx_extractor.h"

#include <limits>
#include <utility>

#include "common/buffer_memory.h"
#include "common/checks.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "zip_formats/package/opc.h"
#include "zip_formats/package/part_memo.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

constexpr std::string_view TRUNCATION_LINE = "... (truncated at 1000 rows)\n";
static_assert(MAX_SHEET_ROWS == 1000, "the truncation line names the row bound");

bool is_element(XmlEventKind kind) noexcept {
    return kind == XmlEventKind::Start || kind == XmlEventKind::Empty;
}

void append_reference(std::string& out, std::string_view reference) {
    if (const auto resolved = resolve_reference(reference, predefined_entity)) {
        out.append(resolved->view());
    }
}

// Length of the longest prefix of `text` that has at most `limit` bytes and
// does not end inside a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // Step back over continuation bytes (10xxxxxx) so that the character
    // starting at `cut` is kept out whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

// The cell being read: its kind and column, the text of its `v` or inline
// `t` elements, and where in the cell the reader is. While the text is one
// stretch of the part it is only viewed there; a second piece or a
// reference copies it into `joined`, which keeps its capacity from cell to
// cell.
struct CellState {
    CellKind kind = CellKind::Other;
    std::optional<std::uint64_t> column;
    std::string_view single;
    std::string joined;
    bool is_joined = false;
    bool in_value = false;
    bool in_inline_text = false;
    bool in_phonetic = false;

    void reset_text() noexcept {
        single = {};
        joined.clear();
        is_joined = false;
    }
    void add_text(std::string_view piece) {
        if (!is_joined && single.empty()) {
            single = piece;
            return;
        }
        join().append(piece);
    }
    std::string& join() {
        if (!is_joined) {
            joined.assign(single);
            is_joined = true;
        }
        return joined;
    }
    std::string_view text() const noexcept { return is_joined ? std::string_view(joined) : single; }

    // What the walk does on a `v` start tag, on text and on a `v` end tag.
    // An inline-string cell's text is in `is`; its `v` is not read.
    void start_value() noexcept {
        if (kind != CellKind::InlineStr) in_value = true;
    }
    void text_event(std::string_view piece) {
        if (in_value || in_inline_text) add_text(piece);
    }
    void end_value() noexcept { in_value = false; }
};

// The cell values of the current row by column. A value is kept as a view
// (of the part, of the shared-string table or of a constant), as a
// shared-string index looked up only when the row is written, or, for text
// joined from several pieces, as a copy; the copies keep their capacity
// from row to row. `length_` marks how many positions the current row uses.
class RowCells {
public:
    void clear() noexcept { length_ = 0; }

    // Put a value at `column`, or after the last cell when there is no
    // column; positions skipped over become empty. Values past the last
    // kept column are dropped.
    void place_view(std::optional<std::uint64_t> column, std::string_view value) {
        if (Slot* slot = slot_at(column)) slot->view = value;
    }
    void place_shared(std::optional<std::uint64_t> column, std::uint32_t index) {
        if (Slot* slot = slot_at(column)) slot->shared = index;
    }
    void place_copy(std::optional<std::uint64_t> column, std::string_view value) {
        if (Slot* slot = slot_at(column)) {
            std::string& copy = copies_[static_cast<std::size_t>(slot - slots_.data())];
            copy.assign(value);
            slot->view = copy;
        }
    }

    // Appends the row's line: cells separated by tabs, tabs and line breaks
    // inside a cell turned into spaces, then a line feed. Stops adding cells
    // once `out` is longer than the cap. Shared strings are looked up for
    // the whole row at once, with their records and texts fetched ahead, so
    // that their cache misses overlap instead of following one another.
    void write(std::string& out, std::optional<std::uint64_t> max_output_bytes,
               const SharedStringTable& shared_strings) {
        for (std::size_t i = 0; i < length_; ++i) {
            if (slots_[i].shared != NOT_SHARED) shared_strings.prefetch(slots_[i].shared);
        }
        for (std::size_t i = 0; i < length_; ++i) {
            Slot& slot = slots_[i];
            if (slot.shared == NOT_SHARED) continue;
            slot.view = shared_strings[slot.shared];
            __builtin_prefetch(slot.view.data());
        }
        for (std::size_t i = 0; i < length_; ++i) {
            if (max_output_bytes && out.size() > *max_output_bytes) break;
            if (i > 0) out.push_back('\t');
            append_flattened(out, slots_[i].view);
        }
        out.push_back('\n');
    }

private:
    static constexpr std::uint32_t NOT_SHARED = UINT32_MAX;
    static_assert(MAX_SHARED_STRINGS < NOT_SHARED);

    struct Slot {
        std::string_view view;
        std::uint32_t shared = NOT_SHARED;
    };

    // The emptied slot for `column`, or nothing when it is past the kept
    // columns.
    Slot* slot_at(std::optional<std::uint64_t> column) {
        const std::uint64_t target = column ? *column : length_;
        if (target >= MAX_ROW_COLUMNS) return nullptr;
        if (slots_.empty()) {
            slots_.resize(MAX_ROW_COLUMNS);
            copies_.resize(MAX_ROW_COLUMNS);
        }
        while (length_ <= target) slots_[length_++] = Slot{};
        Slot& slot = slots_[static_cast<std::size_t>(target)];
        slot = Slot{};
        return &slot;
    }

    static void append_flattened(std::string& out, std::string_view value) {
        const std::size_t start = out.size();
        out.append(value);
        // Cell values rarely hold these, so they are replaced after the
        // copy rather than searched for piece by piece.
        for (std::size_t i = start; i < out.size(); ++i) {
            const char c = out[i];
            if (c == '\t' || c == '\n' || c == '\r') out[i] = ' ';
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string> copies_;
    std::size_t length_ = 0;
};

// Starts a cell from its `c` element: the column from the first "r"
// attribute and the kind from the first "t" attribute (by local name, as
// attribute_value finds them), both found in one walk over the attributes.
void start_cell(const XmlEvent& element, CellState& cell, std::string& scratch) {
    std::optional<std::string_view> reference;
    std::optional<std::string_view> type;
    XmlAttributeIterator attributes(element.attributes);
    XmlAttribute attribute;
    while ((!reference || !type) && attributes.next(attribute)) {
        const std::string_view local = local_name(attribute.name);
        if (!reference && local == "r") {
            reference = attribute.raw_value;
        } else if (!type && local == "t") {
            type = attribute.raw_value;
        }
    }
    // The kind is decided before the reference is expanded, since both may
    // need `scratch`.
    const auto type_value = type ? expand_attribute(*type, scratch) : std::nullopt;
    cell.kind = cell_kind_of(type_value);
    const auto reference_value = reference ? expand_attribute(*reference, scratch) : std::nullopt;
    cell.column = reference_value ? parse_cell_column(*reference_value) : std::nullopt;
    cell.reset_text();
}

// Places the value a finished cell shows, by kind. Shared indexes and
// booleans are read with surrounding white space ignored; other kinds show
// their text as stored.
void place_cell(const CellState& cell, const SharedStringTable& shared_strings, RowCells& row) {
    switch (cell.kind) {
        case CellKind::Shared: {
            const auto index = parse_unsigned_decimal(trim_white_space(cell.text()));
            if (index && *index < shared_strings.size()) {
                row.place_shared(cell.column, static_cast<std::uint32_t>(*index));
            } else {
                row.place_view(cell.column, {});
            }
            return;
        }
        case CellKind::Bool: {
            const std::string_view flag = trim_white_space(cell.text());
            row.place_view(cell.column, flag == "1" ? "TRUE" : flag == "0" ? "FALSE" : "");
            return;
        }
        case CellKind::Str:
        case CellKind::InlineStr:
        case CellKind::Other:
            break;
    }
    if (cell.is_joined) {
        row.place_copy(cell.column, cell.text());
    } else {
        row.place_view(cell.column, cell.text());
    }
}

// Most cells are "<c ...><v>42</v></c>" or "<c ...><f>A1*2</f><v>2</v></c>".
// Right after a cell's start tag, its formula and value elements of that
// plain form are taken whole from the reader, and what the walk would do
// for their three events each is done here at once; any other shape is
// left to the walk's events. The output does not change on any of these
// events, so the walk's cap test between them is not missed.
void take_plain_cell_content(XmlReader& reader, CellState& cell) {
    std::string_view text;
    if (reader.take_leaf("f", text)) cell.text_event(text);
    if (reader.take_leaf("v", text)) {
        cell.start_value();
        cell.text_event(text);
        cell.end_value();
    }
}

}  // namespace

CellKind cell_kind_of(std::optional<std::string_view> type_attribute) noexcept {
    if (!type_attribute) return CellKind::Other;
    if (*type_attribute == "s") return CellKind::Shared;
    if (*type_attribute == "str") return CellKind::Str;
    if (*type_attribute == "inlineStr") return CellKind::InlineStr;
    if (*type_attribute == "b") return CellKind::Bool;
    return CellKind::Other;
}

std::optional<std::uint64_t> parse_cell_column(std::string_view reference) noexcept {
    std::uint64_t number = 0;
    std::size_t letters = 0;
    for (const char c : reference) {
        std::uint64_t digit = 0;
        if (c >= 'A' && c <= 'Z') {
            digit = static_cast<std::uint64_t>(c - 'A') + 1;
        } else if (c >= 'a' && c <= 'z') {
            digit = static_cast<std::uint64_t>(c - 'a') + 1;
        } else {
            break;
        }
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 26) return std::nullopt;
        number = number * 26 + digit;
        ++letters;
    }
    if (letters == 0) return std::nullopt;
    return number - 1;
}

std::string_view SharedStringTable::operator[](std::size_t index) const noexcept {
    DOCSIFT_CHECK(index < entries_.size());
    const Entry& entry = entries_[index];
    return std::string_view(texts_).substr(static_cast<std::size_t>(entry.offset), entry.size);
}

// Builds a SharedStringTable from the events of a shared-strings part. The
// item being read is the tail of the table's texts from `item_start_`; a
// finished item is cut to its final length there and recorded, so no item
// needs a buffer of its own. An item's text never needs to grow past
// MAX_SHARED_STRING_BYTES + 1 bytes: the byte after the limit is all the
// character-boundary cut looks at, and nothing beyond it can change the
// result.
class SharedStringsReader {
public:
    explicit SharedStringsReader(SharedStringTable& table) noexcept : table_(table) {}

    std::size_t entries() const noexcept { return table_.entries_.size(); }
    // Inside the text of an item, outside phonetic runs.
    bool in_text() const noexcept { return in_text_; }

    void start_element(std::string_view name) {
        if (name == "si") {
            table_.texts_.resize(item_start_);
            in_item_ = true;
        } else if (name == "rPh") {
            in_phonetic_ = true;
        } else if (name == "t") {
            if (in_item_ && !in_phonetic_) in_text_ = true;
        }
    }

    void empty_element(std::string_view name) {
        if (name == "si") table_.entries_.push_back({0, 0});
    }

    void end_element(std::string_view name) {
        if (name == "si") {
            end_item();
        } else if (name == "rPh") {
            in_phonetic_ = false;
        } else if (name == "t") {
            in_text_ = false;
        }
    }

    // Text of the item, when in_text().
    void append_text(std::string_view piece) {
        static constexpr std::size_t ITEM_CAP = MAX_SHARED_STRING_BYTES + 1;
        if (!in_text_) return;
        const std::size_t held = table_.texts_.size() - item_start_;
        if (held >= ITEM_CAP) return;
        table_.texts_.append(piece.substr(0, ITEM_CAP - held));
    }

    // An item left open is not an entry.
    void drop_open_item() { table_.texts_.resize(item_start_); }

private:
    void end_item() {
        std::string& texts = table_.texts_;
        const std::string_view item = std::string_view(texts).substr(item_start_);
        const std::size_t kept = utf8_prefix_length(item, MAX_SHARED_STRING_BYTES);
        texts.resize(item_start_ + kept);
        table_.entries_.push_back({static_cast<std::uint64_t>(item_start_), static_cast<std::uint32_t>(kept)});
        item_start_ = texts.size();
        in_item_ = false;
    }

    SharedStringTable& table_;
    std::size_t item_start_ = 0;
    bool in_item_ = false;
    bool in_text_ = false;
    bool in_phonetic_ = false;
};

SharedStringTable read_shared_strings(std::string_view text) {
    SharedStringTable table;
    SharedStringsReader items(table);
    XmlReader reader(text);
    while (items.entries() < MAX_SHARED_STRINGS) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                items.start_element(event.local());
                break;
            case XmlEventKind::Empty:
                items.empty_element(event.local());
                break;
            case XmlEventKind::End:
                items.end_element(event.local());
                break;
            case XmlEventKind::Text:
                items.append_text(event.text);
                break;
            case XmlEventKind::Reference:
                if (items.in_text()) {
                    if (const auto resolved = resolve_reference(event.text, predefined_entity)) {
                        items.append_text(resolved->view());
                    }
                }
                break;
            case XmlEventKind::Error:
                return SharedStringTable{};
            case XmlEventKind::Eof:
                items.drop_open_item();
                return table;
            default:
                break;
        }
    }
    items.drop_open_item();
    return table;
}

Expected<std::vector<WorkbookSheet>, ExtractError> read_workbook_sheets(std::string_view text) {
    std::vector<WorkbookSheet> sheets;
    XmlReader reader(text);
    while (sheets.size() < MAX_WORKBOOK_SHEETS) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Eof) break;
        if (event.kind == XmlEventKind::Error) {
            return Unexpected(ExtractError{"xlsx: workbook.xml parse error: " +
                                                std::string(reader.error_description())});
        }
        if (!is_element(event.kind) || event.local() != "sheet") continue;
        auto name = attribute_value(event, "name");
        auto rel_id = attribute_value(event, "id");
        if (name && rel_id) sheets.push_back({std::move(*name), std::move(*rel_id)});
    }
    if (sheets.empty()) {
        return Unexpected(ExtractError{"xlsx: no <sheet> elements in workbook.xml"});
    }
    return sheets;
}

bool walk_worksheet(std::string_view text, const SharedStringTable& shared_strings,
                    std::optional<std::uint64_t> max_output_bytes, std::string& out) {
    CellState cell;
    RowCells row;
    std::string scratch;  // expanded attribute values, rarely needed
    std::size_t rows_written = 0;
    XmlReader reader(text);
    for (;;) {
        if (max_output_bytes && out.size() > *max_output_bytes) return true;
        ensure_room(out, OUTPUT_ROOM);
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start: {
                const std::string_view name = event.local();
                if (name == "row") {
                    row.clear();
                } else if (name == "c") {
                    start_cell(event, cell, scratch);
                    take_plain_cell_content(reader, cell);
                } else if (name == "v") {
                    cell.start_value();
                } else if (name == "t") {
                    if (cell.kind == CellKind::InlineStr && !cell.in_phonetic) cell.in_inline_text = true;
                } else if (name == "rPh") {
                    cell.in_phonetic = true;
                }
                break;
            }
            case XmlEventKind::Text:
                cell.text_event(event.text);
                break;
            case XmlEventKind::Reference:
                if (cell.in_value || cell.in_inline_text) append_reference(cell.join(), event.text);
                break;
            case XmlEventKind::End: {
                const std::string_view name = event.local();
                if (name == "v") {
                    cell.end_value();
                } else if (name == "t") {
                    cell.in_inline_text = false;
                } else if (name == "rPh") {
                    cell.in_phonetic = false;
                } else if (name == "c") {
                    place_cell(cell, shared_strings, row);
                    cell.column.reset();
                } else if (name == "row") {
                    if (rows_written == MAX_SHEET_ROWS) {
                        out.append(TRUNCATION_LINE);
                        return true;
                    }
                    row.write(out, max_output_bytes, shared_strings);
                    ++rows_written;
                } else if (name == "sheetData") {
                    return true;
                }
                break;
            }
            case XmlEventKind::Eof:
                return true;
            case XmlEventKind::Error:
                return false;
            default:
                // Empty elements (<c/>, <row/>, <v/>) and everything else
                // carry no cell text.
                break;
        }
    }
}

namespace {

ExtractResult xlsx_text(ByteView package, const ExtractLimits& limits) {
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());

    std::vector<WorkbookSheet> sheets;
    {
        const auto workbook = read_entry_text(*archive, "xl/workbook.xml", limits);
        if (!workbook) return Unexpected(workbook.error());
        auto read = read_workbook_sheets(*workbook);
        if (!read) return Unexpected(std::move(read.error()));
        sheets = std::move(*read);
    }

    const auto rels = read_entry_text(*archive, "xl/_rels/workbook.xml.rels", limits);
    if (!rels) return Unexpected(rels.error());
    const auto relationships = read_relationship_map(*rels, "xlsx: rels parse error: ");
    if (!relationships) return Unexpected(relationships.error());

    // Shared strings are read even when no sheet will be found: their part
    // may still be over a cap or broken, which must cost nothing.
    SharedStringTable shared_strings;
    if (const auto text = read_entry_text(*archive, "xl/sharedStrings.xml", limits)) {
        shared_strings = read_shared_strings(*text);
    }

    const std::optional<std::uint64_t> cap = limits.max_output_bytes;
    std::string out;
    // Sheets that name one part share its reading and its walk.
    PartMemo<> walked_parts;
    if (!relationships->empty()) {
        for (const WorkbookSheet& sheet : sheets) {
            const auto target = relationships->find(sheet.rel_id);
            if (target == relationships->end()) continue;
            const std::optional<SectionEnd> end = append_part_section(
                *archive, resolve_part_path("xl", target->second), limits, "## Sheet: " + sheet.name,
                walked_parts, out, [&](std::string_view part, std::string& text) {
                    return walk_worksheet(part, shared_strings, cap, text);
                });
            if (end == SectionEnd::CapReached) break;
        }
    }
    return finalize_text(std::move(out));
}

}  // namespace

ExtractResult extract_xlsx(ByteView package, const ExtractLimits& limits) {
    return out_of_memory_as_error<ExtractResult>([&] { return xlsx_text(package, limits); });
}

}  // namespace docsift
