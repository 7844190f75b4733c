#include "zip_formats/epub/xhtml_converter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/buffer_memory.h"
#include "common/byte_scan.h"
#include "common/checks.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docsift {

namespace {

// The element names the converter reacts to; everything else is Other.
enum class XhtmlElement : std::uint8_t {
    Other,
    Skipped,    // head, style, script, nav
    Paragraph,  // p, div
    Bold,       // b, strong
    Italic,     // i, em
    Link,       // a
    Break,      // br
    Heading,    // h1 to h6
    ListItem,   // li
    Table,      // table
    TableRow,   // tr
    TableCell,  // td, th
};

// Dispatches on the length first so that most names cost one or two byte
// comparisons; a name of the right length is then compared whole. Names are case-sensitive: "P" or "BR" are Other.
XhtmlElement classify(std::string_view name) noexcept {
    switch (name.size()) {
        case 1:
            switch (name[0]) {
                case 'p': return XhtmlElement::Paragraph;
                case 'b': return XhtmlElement::Bold;
                case 'i': return XhtmlElement::Italic;
                case 'a': return XhtmlElement::Link;
                default: return XhtmlElement::Other;
            }
        case 2:
            switch (name[0]) {
                case 'b': return name[1] == 'r' ? XhtmlElement::Break : XhtmlElement::Other;
                case 'e': return name[1] == 'm' ? XhtmlElement::Italic : XhtmlElement::Other;
                case 'h':
                    return name[1] >= '1' && name[1] <= '6' ? XhtmlElement::Heading
                                                            : XhtmlElement::Other;
                case 'l': return name[1] == 'i' ? XhtmlElement::ListItem : XhtmlElement::Other;
                case 't':
                    if (name[1] == 'r') return XhtmlElement::TableRow;
                    if (name[1] == 'd' || name[1] == 'h') return XhtmlElement::TableCell;
                    return XhtmlElement::Other;
                default: return XhtmlElement::Other;
            }
        case 3:
            if (name == "div") return XhtmlElement::Paragraph;
            if (name == "nav") return XhtmlElement::Skipped;
            return XhtmlElement::Other;
        case 4:
            return name == "head" ? XhtmlElement::Skipped : XhtmlElement::Other;
        case 5:
            if (name == "table") return XhtmlElement::Table;
            if (name == "style") return XhtmlElement::Skipped;
            return XhtmlElement::Other;
        case 6:
            if (name == "strong") return XhtmlElement::Bold;
            if (name == "script") return XhtmlElement::Skipped;
            return XhtmlElement::Other;
        default:
            return XhtmlElement::Other;
    }
}

// The open link's text, else the open cell's text, else the output.
std::string& destination(XhtmlWalkState& state) noexcept {
    if (state.link_target) return state.link_text;
    if (state.table.depth() != 0) return state.table.cell_text();
    return state.output;
}

// How a byte takes part in a stretch of text copied as it stands: 0 for a
// byte that is copied, STRETCH_SPACE for the plain space, STRETCH_STOP for
// the other ASCII white space and for C2, E1, E2 and E3, the lead bytes of
// U+0085, U+00A0, U+1680, U+2000 to U+205F and U+3000 (every White_Space
// character outside ASCII).
constexpr std::uint8_t STRETCH_SPACE = 1;
constexpr std::uint8_t STRETCH_STOP = 2;

constexpr std::array<std::uint8_t, 256> make_stretch_classes() noexcept {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0x09; c <= 0x0D; ++c) classes[static_cast<std::size_t>(c)] = STRETCH_STOP;
    for (const int c : {0xC2, 0xE1, 0xE2, 0xE3}) classes[static_cast<std::size_t>(c)] = STRETCH_STOP;
    classes[' '] = STRETCH_SPACE;
    return classes;
}

constexpr std::array<std::uint8_t, 256> STRETCH_CLASSES = make_stretch_classes();

#if defined(__SSE2__)
// For sixteen bytes, bit k set when byte k is a stop byte (in STRETCH_CLASSES)
// and when it is a plain space.
struct StretchMasks {
    std::uint32_t stops;
    std::uint32_t spaces;
};

inline StretchMasks stretch_masks(__m128i block) noexcept {
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(sse2_bytes_in_range(block, '\t', 5),
                                  sse2_bytes_in_range(block, static_cast<char>(0xE1), 3)),
                     _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xC2))));
    const __m128i spaces = _mm_cmpeq_epi8(block, _mm_set1_epi8(' '));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(stops)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(spaces))};
}
#endif

// Bytes the stretch copy reads and stores at a time.
constexpr std::size_t STRETCH_BLOCK = 16;

// What wraps text under the open emphasis: "***", "**", "*" or nothing.
std::string_view emphasis_marker(const XhtmlWalkState& state) noexcept {
    if (state.bold_depth != 0) return state.italic_depth != 0 ? "***" : "**";
    return state.italic_depth != 0 ? "*" : "";
}

void end_paragraph(XhtmlWalkState& state) {
    if (state.table.depth() != 0) {
        // Paragraphs inside a cell are joined by single spaces.
        std::string& text = state.link_target ? state.link_text : state.table.cell_text();
        if (!text.empty() && text.back() != ' ') text.push_back(' ');
    } else {
        state.output.append("\n\n");
    }
}

void start_link(XhtmlWalkState& state, const XmlEvent& event) {
    std::string scratch;
    const std::optional<std::string_view> href = attribute_view(event, "href", scratch);
    // Links within the document ("#note1") are read as plain text. A value
    // that is not UTF-8 (only possible in a document that is not) counts as
    // absent.
    if (!href || href->empty() || href->front() == '#') return;
    if (!state.document_is_utf8 && !is_valid_utf8(*href)) return;
    state.link_target.emplace(*href);
    state.link_text.clear();
}

void end_link(XhtmlWalkState& state) {
    if (!state.link_target) return;
    std::string& out = state.table.depth() != 0 ? state.table.cell_text() : state.output;
    append_link(out, trim_white_space(state.link_text), *state.link_target);
    state.link_target.reset();
    state.link_text.clear();
}

void start_element(XhtmlWalkState& state, XhtmlElement element, const XmlEvent& event) {
    switch (element) {
        case XhtmlElement::Bold:
            ++state.bold_depth;
            break;
        case XhtmlElement::Italic:
            ++state.italic_depth;
            break;
        case XhtmlElement::Link:
            start_link(state, event);
            break;
        case XhtmlElement::Break:
            destination(state).push_back('\n');
            break;
        case XhtmlElement::Heading: {
            std::string& out = destination(state);
            out.append(static_cast<std::size_t>(event.local()[1] - '0'), '#');
            out.push_back(' ');
            break;
        }
        case XhtmlElement::ListItem:
            destination(state).append("- ");
            break;
        case XhtmlElement::Table:
            state.table.start_table(state.output);
            break;
        case XhtmlElement::TableRow:
            state.table.start_row();
            break;
        case XhtmlElement::TableCell:
            state.table.start_cell();
            break;
        default:
            break;
    }
}

void end_element(XhtmlWalkState& state, XhtmlElement element) {
    switch (element) {
        case XhtmlElement::Paragraph:
            end_paragraph(state);
            break;
        case XhtmlElement::Bold:
            if (state.bold_depth != 0) --state.bold_depth;
            break;
        case XhtmlElement::Italic:
            if (state.italic_depth != 0) --state.italic_depth;
            break;
        case XhtmlElement::Link:
            end_link(state);
            break;
        case XhtmlElement::Heading:
            destination(state).append("\n\n");
            break;
        case XhtmlElement::ListItem:
            destination(state).push_back('\n');
            break;
        case XhtmlElement::Table:
            state.table.end_table(state.output);
            break;
        case XhtmlElement::TableRow:
            state.table.end_row(state.output);
            break;
        case XhtmlElement::TableCell:
            state.table.end_cell(state.output);
            break;
        default:
            break;
    }
}

}  // namespace

void append_xhtml_code_point(XhtmlWalkState& state, char32_t c) {
    std::string& out = destination(state);
    if (is_white_space(c)) {
        // One space, unless the destination holds nothing of the document
        // yet or already ends in a break.
        const std::size_t empty_size = &out == &state.output ? state.output_start : 0;
        if (out.size() != empty_size && out.back() != ' ' && out.back() != '\n') out.push_back(' ');
        return;
    }
    char bytes[4];
    const std::string_view marker = emphasis_marker(state);
    out.append(marker).append(bytes, encode_utf8(c, bytes)).append(marker);
}

void append_xhtml_text(XhtmlWalkState& state, std::string_view chunk, std::size_t readable_after) {
    // One ASCII byte, most often the line feed or space between two
    // elements, is one character.
    if (chunk.size() == 1 && static_cast<unsigned char>(chunk[0]) < 0x80) {
        append_xhtml_code_point(state, static_cast<unsigned char>(chunk[0]));
        return;
    }
    std::string& out = destination(state);
    const std::size_t empty_size = &out == &state.output ? state.output_start : 0;
    bool at_break = out.size() == empty_size || out.back() == ' ' || out.back() == '\n';
    const std::string_view marker = emphasis_marker(state);
    // The piece is never longer than the chunk (white space only shrinks),
    // so room for it, both markers and one block stored whole past its end
    // is made once, and the piece is written through a pointer.
    const std::size_t start = out.size();
    const std::size_t room = chunk.size() + 2 * marker.size() + STRETCH_BLOCK;
    if (&out == &state.output) {
        ensure_room(out, room);
    } else if (out.capacity() - start < room) {
        out.reserve(std::max(start + room, 2 * out.capacity()));
    }
    // Bytes from the chunk's start that may be read.
    const std::size_t readable = chunk.size() + readable_after;
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) noexcept {
        // Written straight after a provisional opening marker; if the piece
        // turns out empty or a lone space, the marker is taken back out.
        char* const opening = data + start;
        std::memcpy(opening, marker.data(), marker.size());
        char* const piece = opening + marker.size();
        char* w = piece;
        bool has_text = false;
        std::size_t i = 0;
        while (i < chunk.size()) {
            // The longest stretch that is copied as it stands: characters
            // that are not white space, each followed by at most one plain
            // space. Lead bytes C2, E1, E2 and E3 begin every non-ASCII
            // White_Space character, so a stretch stops at them and the
            // character is looked at whole; other non-ASCII bytes
            // (continuation bytes of accepted characters among them) never
            // start white space.
            std::size_t end = i;
            // STRETCH_SPACE while the last byte was a space, or nothing may
            // follow as one.
            std::uint8_t after_space = at_break ? STRETCH_SPACE : 0;
#if defined(__SSE2__)
            // Sixteen bytes at a time while they hold no stop byte and no
            // second space in a row, each block stored whole and the write
            // position moved past the bytes that belong to the stretch. A
            // last block that the chunk ends in is read too where the bytes
            // after the chunk may be read, its end standing for a stop; the
            // rest byte by byte.
            while (end < chunk.size() && readable - end >= STRETCH_BLOCK) {
                const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk.data() + end));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(w), block);
                const StretchMasks masks = stretch_masks(block);
                const std::uint32_t seconds =
                    masks.spaces & ((masks.spaces << 1) | (after_space != 0 ? 1u : 0u));
                std::uint32_t ends = masks.stops | seconds;
                const std::size_t left = chunk.size() - end;
                if (left < STRETCH_BLOCK) ends |= 1u << left;
                const int copied = ends == 0 ? static_cast<int>(STRETCH_BLOCK) : std::countr_zero(ends);
                if (copied != 0) after_space = ((masks.spaces >> (copied - 1)) & 1u) != 0 ? STRETCH_SPACE : 0;
                end += static_cast<std::size_t>(copied);
                w += copied;
                if (ends != 0) break;
            }
#endif
            while (end < chunk.size()) {
                const char c = chunk[end];
                const std::uint8_t kind = STRETCH_CLASSES[static_cast<unsigned char>(c)];
                // A stop byte, or a second space in a row, ends the stretch.
                if ((kind & (after_space | STRETCH_STOP)) != 0) break;
                after_space = kind;
                *w++ = c;
                ++end;
            }
            if (end > i) {
                // A stretch is never only the one space that may follow
                // text: that space needs text before it, here or already
                // written.
                has_text = has_text || end - i > 1 || chunk[i] != ' ';
                at_break = after_space != 0;
                i = end;
                continue;
            }
            // A white-space run, or a character that may be white space.
            const std::size_t char_start = i;
            if (is_white_space(next_code_point(chunk, i))) {
                if (!at_break) *w++ = ' ';
                at_break = true;
            } else {
                std::memcpy(w, chunk.data() + char_start, i - char_start);
                w += i - char_start;
                at_break = false;
                has_text = true;
            }
        }
        if (has_text) {
            std::memcpy(w, marker.data(), marker.size());
            w += marker.size();
        } else {
            // Empty, or the one space that a white-space run became: no
            // markers.
            const bool space = w > piece;
            w = opening;
            if (space) *w++ = ' ';
        }
        return static_cast<std::size_t>(w - data);
    });
}

namespace {

void convert(XhtmlWalkState& state, std::string_view document,
             std::optional<std::uint64_t> max_output_bytes, bool check_chunks) {
    const std::uint64_t cap = max_output_bytes.value_or(UINT64_MAX);
    XmlReader reader(document);
    const char* const document_end = document.data() + document.size();
    ensure_room(state.output, OUTPUT_ROOM);
    for (;;) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Eof:
            case XmlEventKind::Error:
                return;
            case XmlEventKind::Start: {
                const XhtmlElement element = classify(event.local());
                if (element == XhtmlElement::Skipped) {
                    ++state.skip_depth;
                } else if (state.skip_depth == 0) {
                    start_element(state, element, event);
                }
                break;
            }
            case XmlEventKind::End: {
                const XhtmlElement element = classify(event.local());
                if (element == XhtmlElement::Skipped) {
                    if (state.skip_depth != 0) --state.skip_depth;
                } else if (state.skip_depth == 0) {
                    end_element(state, element);
                }
                break;
            }
            case XmlEventKind::Empty:
                // Of all empty elements only <br/> acts: a space inside a
                // table, a line feed elsewhere.
                if (state.skip_depth == 0 && classify(event.local()) == XhtmlElement::Break) {
                    destination(state).push_back(state.table.depth() != 0 ? ' ' : '\n');
                }
                break;
            case XmlEventKind::Text:
                if (state.skip_depth == 0 && (!check_chunks || is_valid_utf8(event.text))) {
                    append_xhtml_text(state, event.text, document_end - (event.text.data() + event.text.size()));
                }
                break;
            case XmlEventKind::Reference:
                // The same as resolve_reference with xhtml_entity, with a
                // character reference taken as the character it names.
                if (state.skip_depth == 0) {
                    if (const auto c = character_reference_value(event.text)) {
                        append_xhtml_code_point(state, *c);
                    } else if (const auto text = xhtml_entity(event.text)) {
                        append_xhtml_text(state, *text);
                    }
                }
                break;
            default:
                // CDATA, comments, declarations, processing instructions and
                // DOCTYPE carry no document text.
                break;
        }
        if (state.output.size() - state.output_start > cap) return;
        ensure_room(state.output, OUTPUT_ROOM);
    }
}

}  // namespace

std::string xhtml_to_text(std::string_view document, std::optional<std::uint64_t> max_output_bytes) {
    // Text events split the document only at ASCII bytes ("<" and "&"), so in
    // a valid document every chunk is valid; other documents are checked
    // chunk by chunk.
    XhtmlWalkState state;
    state.document_is_utf8 = is_valid_utf8(document);
    convert(state, document, max_output_bytes, !state.document_is_utf8);
    return std::move(state.output);
}

void append_xhtml_text_of_utf8(std::string& output, std::string_view document,
                               std::optional<std::uint64_t> max_output_bytes) {
    DOCSIFT_CHECK(is_valid_utf8(document));
    XhtmlWalkState state;
    state.document_is_utf8 = true;
    state.output_start = output.size();
    state.output = std::move(output);
    convert(state, document, max_output_bytes, false);
    output = std::move(state.output);
}

}  // namespace docsift
