// ODT extraction: one forward pass over "content.xml" from the start of the
// document body (the first element named text) to its end. Headings get "#"
// marks from their outline level, paragraphs in lists "- " with two blanks
// per extra level, links "[text](target)", outermost tables pipe rows, and
// footnotes numbered markers whose texts are listed after the body. Styles,
// metadata and the manifest are not read, so page headers and footers (which
// live in the styles part) are not extracted.
//
// The change log of tracked changes (its authors, dates and deleted text) is
// left out; the change marks in the body carry no text. Text goes to the
// innermost open link, footnote, cell or the output: a footnote inside a
// link keeps its body, and the link's text goes on after it.
//
// Text held back in a link, a cell, a row or the footnotes counts towards the
// output cap like the output itself, and the cap is tested before every
// event, so a hostile part fails soon after its text passes the cap wherever
// that text is held.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buffer_memory.h"
#include "common/out_of_memory.h"
#include "common/pipe_table.h"
#include "common/text_output.h"
#include "docsift/extract.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

constexpr std::size_t MAX_ROW_CELLS = 10000;
constexpr std::size_t MAX_NOTES = 10000;
constexpr std::uint64_t MAX_HEADING_LEVEL = 6;
constexpr std::uint64_t MAX_SPACE_COUNT = 1000;

// Tables as ODT reads them: at most MAX_ROW_CELLS cells a row.
constexpr PipeTableRules ODT_TABLE_RULES{.max_cells_per_row = MAX_ROW_CELLS};

// One footnote: its generated number and its collected, trimmed text.
struct OdtNote {
    std::string marker;
    std::string body;
};

// Everything one walk over "content.xml" keeps between events.
struct OdtWalkState {
    std::string output;
    // The outermost table: its open cell and the finished cells of its row.
    PipeTable table{ODT_TABLE_RULES};
    // Text collected while a link is open.
    std::string link_text;
    // Text of the open footnote.
    std::string note_text;
    // Finished footnotes in document order.
    std::vector<OdtNote> notes;
    std::optional<std::string> link_target;
    // The link that the open footnote stands in, set aside until the
    // footnote ends.
    std::optional<std::string> outer_link_target;
    std::string outer_link_text;
    // Number of the open footnote.
    std::optional<std::string> note_marker;
    std::uint32_t list_depth = 0;
    bool in_note = false;
    // Footnotes started so far; the next one is numbered note_count + 1.
    std::uint32_t note_count = 0;
    // Open citation labels inside footnotes, whose text is never extracted.
    std::uint32_t citation_depth = 0;
    // The body (the first element named text) has started.
    bool in_body = false;
    // Open elements inside the change log, which is left out whole.
    std::uint32_t change_log_depth = 0;
    // Bytes held in the bodies of notes.
    std::size_t notes_len = 0;
};

// The element names the walk reacts to; everything else is Other.
enum class OdtElement : std::uint8_t {
    Other,
    Text,           // text: the body, and the end of the walk at its end
    Paragraph,      // p
    Heading,        // h
    Link,           // a
    Spaces,         // s
    Tab,            // tab
    LineBreak,      // line-break
    List,           // list
    Table,          // table
    TableRow,       // table-row
    TableCell,      // table-cell
    Note,           // note
    NoteCitation,   // note-citation
    ChangeLog,      // tracked-changes
};

// Dispatches on the length first so that most names cost one or two byte
// comparisons; a name of the right length is then compared whole.
OdtElement classify(std::string_view name) noexcept {
    switch (name.size()) {
        case 1:
            switch (name[0]) {
                case 'p': return OdtElement::Paragraph;
                case 'h': return OdtElement::Heading;
                case 'a': return OdtElement::Link;
                case 's': return OdtElement::Spaces;
                default: return OdtElement::Other;
            }
        case 3:
            return name == "tab" ? OdtElement::Tab : OdtElement::Other;
        case 4:
            if (name == "text") return OdtElement::Text;
            if (name == "list") return OdtElement::List;
            if (name == "note") return OdtElement::Note;
            return OdtElement::Other;
        case 5:
            return name == "table" ? OdtElement::Table : OdtElement::Other;
        case 9:
            return name == "table-row" ? OdtElement::TableRow : OdtElement::Other;
        case 10:
            if (name == "line-break") return OdtElement::LineBreak;
            if (name == "table-cell") return OdtElement::TableCell;
            return OdtElement::Other;
        case 13:
            return name == "note-citation" ? OdtElement::NoteCitation : OdtElement::Other;
        case 15:
            return name == "tracked-changes" ? OdtElement::ChangeLog : OdtElement::Other;
        default:
            return OdtElement::Other;
    }
}

// Heading level from outline-level: 1 when absent, unparsable or 0,
// otherwise at most 6.
std::size_t heading_level(const XmlEvent& element) {
    const std::optional<std::string> value = attribute_value(element, "outline-level");
    const std::optional<std::uint64_t> level = value ? parse_unsigned_decimal(*value) : std::nullopt;
    if (!level || *level == 0) return 1;
    return static_cast<std::size_t>(std::min(*level, MAX_HEADING_LEVEL));
}

// Blanks of an s element from c: 1 when absent or unparsable, otherwise at
// most 1000 ("0" gives none).
std::size_t space_count(const XmlEvent& element) {
    const std::optional<std::string> value = attribute_value(element, "c");
    const std::optional<std::uint64_t> count = value ? parse_unsigned_decimal(*value) : std::nullopt;
    if (!count) return 1;
    return static_cast<std::size_t>(std::min(*count, MAX_SPACE_COUNT));
}

// The open link's text, else the open footnote's text, else the open cell's
// text, else the output. A link open when a footnote started has been set
// aside, so a footnote inside a link and a link inside a footnote both take
// the text of the innermost one.
std::string& destination(OdtWalkState& state) noexcept {
    if (state.link_target) return state.link_text;
    if (state.in_note) return state.note_text;
    if (state.table.depth() != 0) return state.table.cell_text();
    return state.output;
}

std::uint64_t held_bytes(const OdtWalkState& state) noexcept {
    return std::uint64_t{state.output.size()} + state.link_text.size() + state.outer_link_text.size() +
           state.note_text.size() + state.table.held_bytes() + state.notes_len;
}

void end_paragraph(OdtWalkState& state) {
    if (state.table.depth() != 0 || state.in_note) {
        // Paragraphs inside a cell or a footnote are joined by single spaces.
        std::string& out = destination(state);
        if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
        // Always the output, even inside an open link.
        state.output.append("\n\n");
    }
}

void end_link(OdtWalkState& state) {
    if (!state.link_target) return;
    const std::string target = std::move(*state.link_target);
    state.link_target.reset();
    std::string& out = state.in_note              ? state.note_text
                       : state.table.depth() != 0 ? state.table.cell_text()
                                                  : state.output;
    append_link(out, state.link_text, target);
    state.link_text.clear();
}

// Only footnotes get a number; an endnote (any other note-class) is not
// treated as a note at all, so its citation and text stay where it stands.
void start_note(OdtWalkState& state, const XmlEvent& element) {
    const std::optional<std::string> note_class = attribute_value(element, "note-class");
    if (note_class && *note_class != "footnote") return;
    ++state.note_count;
    std::string number = std::to_string(state.note_count);
    // The marker goes where the note stands, a link's text included.
    std::string& out = destination(state);
    out.append("[^");
    out.append(number);
    out.push_back(']');
    if (state.link_target) {
        state.outer_link_target = std::exchange(state.link_target, std::nullopt);
        state.outer_link_text = std::exchange(state.link_text, std::string());
    }
    state.in_note = true;
    state.note_text.clear();
    state.note_marker = std::move(number);
}

void end_note(OdtWalkState& state) {
    if (!state.in_note) return;
    if (state.note_marker) {
        std::string marker = std::move(*state.note_marker);
        state.note_marker.reset();
        if (state.notes.size() < MAX_NOTES) {
            const std::string_view body = trim_white_space(state.note_text);
            state.notes.push_back(OdtNote{std::move(marker), std::string(body)});
            state.notes_len += body.size();
        }
    }
    state.note_text.clear();
    state.in_note = false;
    if (state.outer_link_target) {
        state.link_target = std::exchange(state.outer_link_target, std::nullopt);
        state.link_text = std::exchange(state.outer_link_text, std::string());
    }
}

void start_element(OdtWalkState& state, OdtElement element, const XmlEvent& event) {
    switch (element) {
        case OdtElement::Paragraph:
            if (state.table.depth() == 0 && !state.in_note && state.list_depth != 0) {
                state.output.append(std::size_t{state.list_depth - 1} * 2, ' ');
                state.output.append("- ");
            }
            break;
        case OdtElement::Heading: {
            std::string& out = destination(state);
            out.append(heading_level(event), '#');
            out.push_back(' ');
            break;
        }
        case OdtElement::Link: {
            std::optional<std::string> href = attribute_value(event, "href");
            if (href && !href->empty()) {
                state.link_target = std::move(href);
                state.link_text.clear();
            }
            break;
        }
        case OdtElement::Spaces:
            destination(state).append(space_count(event), ' ');
            break;
        case OdtElement::List:
            ++state.list_depth;
            break;
        case OdtElement::Table:
            state.table.start_table(state.output);
            break;
        case OdtElement::TableRow:
            state.table.start_row();
            break;
        case OdtElement::TableCell:
            state.table.start_cell();
            break;
        case OdtElement::Note:
            start_note(state, event);
            break;
        case OdtElement::NoteCitation:
            if (state.in_note) ++state.citation_depth;
            break;
        default:
            break;
    }
}

void empty_element(OdtWalkState& state, OdtElement element, const XmlEvent& event) {
    switch (element) {
        case OdtElement::Spaces:
            destination(state).append(space_count(event), ' ');
            break;
        case OdtElement::Tab:
            destination(state).push_back(state.table.depth() != 0 ? ' ' : '\t');
            break;
        case OdtElement::LineBreak:
            destination(state).push_back(state.table.depth() != 0 || state.in_note ? ' ' : '\n');
            break;
        default:
            break;
    }
}

void end_element(OdtWalkState& state, OdtElement element) {
    switch (element) {
        case OdtElement::Paragraph:
        case OdtElement::Heading:
            end_paragraph(state);
            break;
        case OdtElement::Link:
            end_link(state);
            break;
        case OdtElement::List:
            if (state.list_depth != 0) --state.list_depth;
            break;
        case OdtElement::Table:
            state.table.end_table(state.output);
            break;
        case OdtElement::TableRow:
            state.table.end_row(state.output);
            break;
        case OdtElement::TableCell:
            state.table.end_cell(state.output);
            break;
        case OdtElement::Note:
            end_note(state);
            break;
        case OdtElement::NoteCitation:
            if (state.citation_depth != 0) --state.citation_depth;
            break;
        default:
            break;
    }
}

// Lists the footnotes after the body, stopping (without an error) before a
// line once the output is over the cap.
void append_notes(OdtWalkState& state, std::uint64_t cap) {
    if (state.notes.empty()) return;
    state.output.append("\n\n");
    for (const OdtNote& note : state.notes) {
        if (state.output.size() > cap) break;
        state.output.append("[^");
        state.output.append(note.marker);
        state.output.append("]: ");
        state.output.append(note.body);
        state.output.push_back('\n');
    }
}

ExtractResult odt_text(ByteView package, const ExtractLimits& limits) {
    const auto content = read_entry_text(package, "content.xml", limits);
    if (!content) return Unexpected(content.error());

    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    OdtWalkState state;
    reserve_for_part(state.output, content->size(), cap);
    XmlReader reader(*content);
    for (bool walking = true; walking;) {
        if (held_bytes(state) > cap) {
            return Unexpected(ExtractError{"odt: extracted text exceeds size cap"});
        }
        ensure_room(state.output, OUTPUT_ROOM);
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Error:
                return Unexpected(ExtractError{
                    "odt: xml error at " + std::to_string(reader.error_position()) + ": " +
                    std::string(reader.error_description())});
            case XmlEventKind::Eof:
                walking = false;
                break;
            case XmlEventKind::Start: {
                const OdtElement element = classify(event.local());
                // The change log is left out whole, its elements counted
                // only to find its end (an element named text included).
                if (state.change_log_depth != 0 || (state.in_body && element == OdtElement::ChangeLog)) {
                    ++state.change_log_depth;
                } else if (state.in_body) {
                    start_element(state, element, event);
                } else if (element == OdtElement::Text) {
                    state.in_body = true;
                }
                break;
            }
            case XmlEventKind::Empty:
                if (state.in_body && state.change_log_depth == 0) {
                    empty_element(state, classify(event.local()), event);
                }
                break;
            case XmlEventKind::End: {
                const OdtElement element = classify(event.local());
                if (state.change_log_depth != 0) {
                    --state.change_log_depth;
                } else if (element == OdtElement::Text) {
                    // The end of any element named text ends the walk, also
                    // one inside the body such as a form's text field.
                    walking = false;
                } else if (state.in_body) {
                    end_element(state, element);
                }
                break;
            }
            case XmlEventKind::Text:
                // The part is valid UTF-8 and text events split it only at
                // ASCII bytes ("<" and "&"), so every chunk is valid.
                if (state.in_body && state.citation_depth == 0 && state.change_log_depth == 0) {
                    destination(state).append(event.text);
                }
                break;
            case XmlEventKind::Reference:
                if (state.in_body && state.citation_depth == 0 && state.change_log_depth == 0) {
                    if (const auto text = resolve_reference(event.text, predefined_entity)) {
                        destination(state).append(text->view());
                    }
                }
                break;
            default:
                // CDATA, comments, the declaration, processing instructions
                // and DOCTYPE carry no document text.
                break;
        }
    }
    append_notes(state, cap);
    return finalize_text(std::move(state.output));
}

}  // namespace

ExtractResult extract_odt(ByteView package, const ExtractLimits& limits) {
    return out_of_memory_as_error<ExtractResult>([&] { return odt_text(package, limits); });
}

}  // namespace docsift
