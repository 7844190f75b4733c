#include "zip_formats/docx/docx_walker.h"

#include <optional>
#include <string>

#include "common/ascii.h"
#include "common/buffer_memory.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

// The element names the walker reacts to; everything else is Other.
enum class DocxElement : std::uint8_t {
    Other,
    Paragraph,      // p
    Run,            // r
    Text,           // t
    RunProps,       // rPr
    Bold,           // b
    Italic,         // i
    NumberingProps, // numPr
    ParagraphStyle, // pStyle
    Table,          // tbl
    TableRow,       // tr
    TableCell,      // tc
    Break,          // br
    Tab,            // tab
    Hyperlink,      // hyperlink
    FootnoteRef,    // footnoteReference
    EndnoteRef,     // endnoteReference
    Skipped,        // del, moveFrom, Choice, instrText, pPrChange, rPrChange
};

// Dispatches on the length first so that most names cost one or two byte
// comparisons; a name of the right length is then compared whole.
DocxElement classify(std::string_view name) noexcept {
    switch (name.size()) {
        case 1:
            switch (name[0]) {
                case 'p': return DocxElement::Paragraph;
                case 'r': return DocxElement::Run;
                case 't': return DocxElement::Text;
                case 'b': return DocxElement::Bold;
                case 'i': return DocxElement::Italic;
                default: return DocxElement::Other;
            }
        case 2:
            if (name[0] == 't') {
                if (name[1] == 'r') return DocxElement::TableRow;
                if (name[1] == 'c') return DocxElement::TableCell;
            } else if (name[0] == 'b' && name[1] == 'r') {
                return DocxElement::Break;
            }
            return DocxElement::Other;
        case 3:
            if (name == "rPr") return DocxElement::RunProps;
            if (name == "tab") return DocxElement::Tab;
            if (name == "tbl") return DocxElement::Table;
            if (name == "del") return DocxElement::Skipped;
            return DocxElement::Other;
        case 5:
            return name == "numPr" ? DocxElement::NumberingProps : DocxElement::Other;
        case 6:
            if (name == "pStyle") return DocxElement::ParagraphStyle;
            if (name == "Choice") return DocxElement::Skipped;
            return DocxElement::Other;
        case 8:
            return name == "moveFrom" ? DocxElement::Skipped : DocxElement::Other;
        case 9:
            if (name == "hyperlink") return DocxElement::Hyperlink;
            if (name == "instrText" || name == "pPrChange" || name == "rPrChange") {
                return DocxElement::Skipped;
            }
            return DocxElement::Other;
        case 16:
            return name == "endnoteReference" ? DocxElement::EndnoteRef : DocxElement::Other;
        case 17:
            return name == "footnoteReference" ? DocxElement::FootnoteRef
                                                     : DocxElement::Other;
        default:
            return DocxElement::Other;
    }
}

// The w:val of b and i: absent means on, and only "0", "off" and "false"
// (exactly, case-sensitively) mean off.
bool on_off_value(const XmlEvent& element) {
    std::string scratch;
    const std::optional<std::string_view> val = attribute_view(element, "val", scratch);
    if (!val) return true;
    return !(*val == "0" || *val == "off" || *val == "false");
}

// The level 1 to 6 named by a paragraph style such as "Heading1" or
// "heading 3", or 0 when the style names no heading. After the ASCII
// case-insensitive "heading", only White_Space and then exactly one digit
// may follow.
unsigned heading_level(std::string_view style) noexcept {
    constexpr std::string_view heading = "heading";
    if (style.size() <= heading.size() || !equals_ignoring_ascii_case(style.substr(0, heading.size()), heading)) {
        return 0;
    }
    const std::string_view rest = style.substr(heading.size());
    const char digit = rest.back();
    if (digit < '1' || digit > '6') return 0;
    // Leading White_Space removed leaves exactly the digit only when
    // everything before the digit is White_Space.
    if (!trim_white_space(rest.substr(0, rest.size() - 1)).empty()) return 0;
    return static_cast<unsigned>(digit - '0');
}

// Where run text goes: an open resolved hyperlink collects it, else the open
// table cell, else the output.
std::string& destination(DocxWalkState& state) noexcept {
    DocxPartState& part = state.part;
    if (part.link_target != nullptr) return part.link_text;
    if (part.table.depth() != 0) return part.table.cell_text();
    return state.output;
}

void append_note_marker(DocxWalkState& state, const XmlEvent& element, std::string_view opener,
                        std::vector<std::string>& refs) {
    std::string scratch;
    const std::optional<std::string_view> id = attribute_view(element, "id", scratch);
    if (!id) return;
    std::string& out = destination(state);
    out.append(opener);
    out.append(*id);
    out.push_back(']');
    refs.emplace_back(*id);
}

void end_paragraph(DocxWalkState& state) {
    DocxPartState& part = state.part;
    if (part.table.depth() != 0) {
        // Paragraphs of one cell are joined by single spaces.
        std::string& cell_text = part.table.cell_text();
        if (!cell_text.empty() && cell_text.back() != ' ') cell_text.push_back(' ');
    } else if (part.in_paragraph && part.skip_depth == 0) {
        state.output.append("\n\n");
    }
    part.in_paragraph = false;
}

void end_hyperlink(DocxWalkState& state) {
    DocxPartState& part = state.part;
    const std::string* const target = part.link_target;
    part.link_target = nullptr;
    if (target == nullptr) return;
    append_link(part.table.depth() != 0 ? part.table.cell_text() : state.output, part.link_text, *target);
    part.link_text.clear();
}

void start_element(DocxWalkState& state, DocxElement element, const XmlEvent& event) {
    DocxPartState& part = state.part;
    const bool skipping = part.skip_depth != 0;
    switch (element) {
        case DocxElement::Paragraph:
            part.in_paragraph = true;
            part.prefix_written = false;
            part.pending_prefix.clear();
            break;
        case DocxElement::Run:
            part.bold = false;
            part.italic = false;
            break;
        case DocxElement::Text:
            if (!skipping) part.in_text = true;
            break;
        case DocxElement::RunProps:
            if (!skipping) part.in_run_props = true;
            break;
        case DocxElement::Table:
            part.table.start_table(state.output);
            break;
        case DocxElement::TableRow:
            part.table.start_row();
            break;
        case DocxElement::TableCell:
            part.table.start_cell();
            break;
        case DocxElement::Hyperlink:
            if (!skipping) {
                std::string scratch;
                const std::optional<std::string_view> id = attribute_view(event, "id", scratch);
                if (id) {
                    const auto found = state.hyperlinks.find(*id);
                    if (found != state.hyperlinks.end()) {
                        part.link_target = &found->second;
                        part.link_text.clear();
                    }
                }
            }
            break;
        case DocxElement::Skipped:
            ++part.skip_depth;
            break;
        default:
            break;
    }
}

// Elements that act the same in their start and empty forms, and those that
// act only as empty elements.
void start_or_empty_element(DocxWalkState& state, DocxElement element, const XmlEvent& event,
                            bool is_empty) {
    DocxPartState& part = state.part;
    if (part.skip_depth != 0) return;
    switch (element) {
        case DocxElement::Bold:
            if (part.in_run_props) part.bold = on_off_value(event);
            break;
        case DocxElement::Italic:
            if (part.in_run_props) part.italic = on_off_value(event);
            break;
        case DocxElement::NumberingProps:
            if (part.pending_prefix.empty()) part.pending_prefix.assign("- ");
            break;
        case DocxElement::ParagraphStyle: {
            std::string scratch;
            const std::optional<std::string_view> style = attribute_view(event, "val", scratch);
            const unsigned level = style ? heading_level(*style) : 0;
            if (level != 0) {
                part.pending_prefix.assign(level, '#');
                part.pending_prefix.push_back(' ');
            }
            break;
        }
        case DocxElement::Break:
            if (!is_empty) break;
            if (part.table.depth() == 0) {
                if (part.in_paragraph) state.output.push_back('\n');
            } else {
                part.table.cell_text().push_back(' ');
            }
            break;
        case DocxElement::Tab:
            if (!is_empty || !part.in_paragraph) break;
            if (part.table.depth() == 0) {
                state.output.push_back('\t');
            } else {
                part.table.cell_text().push_back(' ');
            }
            break;
        case DocxElement::FootnoteRef:
            if (is_empty) append_note_marker(state, event, "[^", state.footnote_refs);
            break;
        case DocxElement::EndnoteRef:
            if (is_empty) append_note_marker(state, event, "[^e", state.endnote_refs);
            break;
        default:
            break;
    }
}

void end_element(DocxWalkState& state, DocxElement element) {
    DocxPartState& part = state.part;
    switch (element) {
        case DocxElement::Paragraph:
            end_paragraph(state);
            break;
        case DocxElement::Run:
            part.bold = false;
            part.italic = false;
            break;
        case DocxElement::Text:
            part.in_text = false;
            break;
        case DocxElement::RunProps:
            if (part.skip_depth == 0) part.in_run_props = false;
            break;
        case DocxElement::Table:
            part.table.end_table(state.output);
            break;
        case DocxElement::TableRow:
            part.table.end_row(state.output);
            break;
        case DocxElement::TableCell:
            part.table.end_cell(state.output);
            break;
        case DocxElement::Hyperlink:
            end_hyperlink(state);
            break;
        case DocxElement::Skipped:
            if (part.skip_depth != 0) --part.skip_depth;
            break;
        default:
            break;
    }
}

void text_event(DocxWalkState& state, std::string_view text, bool check_text) {
    if (state.part.in_text && state.part.skip_depth == 0 && (!check_text || is_valid_utf8(text))) {
        append_run_text(state, text);
    }
}

// Most text elements are "<w:t ...>text</w:t>": right after the start tag,
// the text and the end tag are taken from the reader at once and their two
// events done here. The end tag changes neither the output nor the text
// held in a table, so the walk's cap tests between the two would find what
// the test after the text finds.
void take_run_text(XmlReader& reader, DocxWalkState& state, bool check_text) {
    std::string_view text;
    if (!reader.take_text_and_end(text)) return;
    text_event(state, text, check_text);
    end_element(state, DocxElement::Text);
}

ExtractError size_cap_error() { return ExtractError{"docx: extracted text exceeds size cap"}; }

}  // namespace

void reset_part_state(DocxWalkState& state) { state.part = DocxPartState{}; }

void append_run_text(DocxWalkState& state, std::string_view chunk) {
    if (chunk.empty()) return;
    DocxPartState& part = state.part;
    if (part.table.depth() == 0 && !part.prefix_written) {
        // The prefix always goes to the output, even inside a hyperlink.
        state.output.append(part.pending_prefix);
        part.pending_prefix.clear();
        part.prefix_written = true;
    }
    const std::string_view marker = part.bold ? (part.italic ? "***" : "**")
                                              : (part.italic ? "*" : "");
    std::string& out = destination(state);
    out.append(marker);
    out.append(chunk);
    out.append(marker);
}

Expected<void, ExtractError> walk_docx_part(DocxWalkState& state, std::string_view part_text,
                                                 const ExtractLimits& limits, PartEncoding encoding) {
    const bool check_text = encoding != PartEncoding::ValidUtf8;
    // An absent cap is never exceeded.
    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    XmlReader reader(part_text);
    for (;;) {
        if (state.output.size() > cap) return Unexpected(size_cap_error());
        ensure_room(state.output, OUTPUT_ROOM);
        // Text held in a table until its row ends is not part of the output
        // yet, but it must not grow without bound either.
        if (state.part.table.held_bytes() > cap) {
            return Unexpected(size_cap_error());
        }
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start: {
                const DocxElement element = classify(event.local());
                if (element == DocxElement::Other) break;
                start_element(state, element, event);
                start_or_empty_element(state, element, event, false);
                if (element == DocxElement::Text) take_run_text(reader, state, check_text);
                break;
            }
            case XmlEventKind::Empty: {
                const DocxElement element = classify(event.local());
                if (element == DocxElement::Other) break;
                start_or_empty_element(state, element, event, true);
                break;
            }
            case XmlEventKind::End: {
                const DocxElement element = classify(event.local());
                if (element != DocxElement::Other) end_element(state, element);
                break;
            }
            case XmlEventKind::Text:
                text_event(state, event.text, check_text);
                break;
            case XmlEventKind::Reference:
                if (state.part.in_text && state.part.skip_depth == 0) {
                    if (const auto text = resolve_reference(event.text, predefined_entity)) {
                        append_run_text(state, text->view());
                    }
                }
                break;
            case XmlEventKind::Eof:
                return {};
            case XmlEventKind::Error:
                return Unexpected(ExtractError{
                    "docx: xml error at " + std::to_string(reader.error_position()) + ": " +
                    std::string(reader.error_description())});
            default:
                // CDATA, comments, the declaration, processing instructions
                // and DOCTYPE carry no document text.
                break;
        }
    }
}

}  // namespace docsift
