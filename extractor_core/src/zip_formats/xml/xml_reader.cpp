// The XML pull reader.
//
// Outline: next() looks at one byte. '<' starts markup, whose kind is told
// by the byte after it; '&' starts a reference; anything else starts text,
// which runs to the next '<' or '&'. Text is looked at sixteen bytes at a
// time over its first bytes, and past them found with memchr: the next '<'
// is searched once and remembered, then '&' is searched only up to it, so a
// text broken by many references is still scanned once. A start tag is
// scanned to its closing '>' with quoted values skipped, so that a '>' in a
// value does not end the tag; its attributes are left for
// XmlAttributeIterator. Comments, CDATA sections and processing
// instructions are closed by searching their terminator; a DOCTYPE is walked
// byte by byte so that quoted strings, comments and processing instructions
// in its internal subset cannot end it early.

#include "zip_formats/xml/xml_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "common/ascii.h"
#include "common/checks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace docsift {
namespace {

enum CharClass : std::uint8_t {
    NAME_START = 1,  // may begin a name
    NAME_CHAR = 2,   // may continue a name
    SPACE = 4,       // XML white space: space, tab, CR, LF
    TAG_STOP = 8,    // stops the scan of a start tag: > " ' <
};

constexpr std::array<std::uint8_t, 256> make_char_classes() noexcept {
    std::array<std::uint8_t, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        std::uint8_t k = 0;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        // Every non-ASCII byte counts as a name byte: the characters XML 1.0
        // excludes from names above U+007F are rare enough that telling them
        // apart is not worth decoding every name.
        if (letter || c == '_' || c == ':' || c >= 0x80) k |= NAME_START | NAME_CHAR;
        if ((c >= '0' && c <= '9') || c == '-' || c == '.') k |= NAME_CHAR;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') k |= SPACE;
        if (c == '>' || c == '"' || c == '\'' || c == '<') k |= TAG_STOP;
        classes[static_cast<std::size_t>(c)] = k;
    }
    return classes;
}

constexpr std::array<std::uint8_t, 256> CHAR_CLASSES = make_char_classes();

inline bool has_class(char c, CharClass k) noexcept {
    return (CHAR_CLASSES[static_cast<unsigned char>(c)] & k) != 0;
}

// The end of the name starting at `pos`, or `pos` when none starts there.
inline std::size_t scan_name(std::string_view s, std::size_t pos) noexcept {
    if (pos >= s.size() || !has_class(s[pos], NAME_START)) return pos;
    ++pos;
    while (pos < s.size() && has_class(s[pos], NAME_CHAR)) ++pos;
    return pos;
}

inline std::size_t skip_spaces(std::string_view s, std::size_t pos) noexcept {
    while (pos < s.size() && has_class(s[pos], SPACE)) ++pos;
    return pos;
}

// Bytes looked at one by one before a scan turns to memchr. Most values,
// names and text runs in documents are a few bytes long, where a library
// call costs more than the scan itself.
constexpr std::size_t INLINE_SCAN = 16;

// Position of the first `c` in s[from, to), or `to`.
inline std::size_t find_byte(std::string_view s, std::size_t from, std::size_t to, char c) noexcept {
    const std::size_t inline_end = std::min(to, from + INLINE_SCAN);
    for (; from < inline_end; ++from) {
        if (s[from] == c) return from;
    }
    if (from >= to) return to;
    const void* hit = std::memchr(s.data() + from, c, to - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : to;
}

// Position of the first `a` or `b` in s[from, to), or `to`. Past the inline
// stretch, `a` is searched first and `b` only up to it.
inline std::size_t find_either(std::string_view s, std::size_t from, std::size_t to, char a, char b) noexcept {
    const std::size_t inline_end = std::min(to, from + INLINE_SCAN);
    for (; from < inline_end; ++from) {
        if (s[from] == a || s[from] == b) return from;
    }
    if (from >= to) return to;
    const std::size_t hit_a = find_byte(s, from, to, a);
    return find_byte(s, from, hit_a, b);
}

// Text runs are longer than names and values: tens to hundreds of bytes
// (a paragraph of prose), where a byte loop is slow and the two library
// calls that look for '<' and then '&' cost more than the scan. Where the
// compiler targets SSE2 (every x86-64 CPU) their end is looked for sixteen
// bytes at a time over the first TEXT_INLINE_SCAN bytes, before memchr.
constexpr std::size_t TEXT_INLINE_SCAN = 256;

// Position of the first '<' or '&' in s[from, to), or `to`, looked for
// without a library call.
inline std::size_t find_text_end_inline(std::string_view s, std::size_t from, std::size_t to) noexcept {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    for (; from + 16 <= to; from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + from));
        const auto hits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lt), _mm_cmpeq_epi8(block, amp))));
        if (hits != 0) return from + static_cast<std::size_t>(std::countr_zero(hits));
    }
#endif
    for (; from < to; ++from) {
        if (s[from] == '<' || s[from] == '&') return from;
    }
    return to;
}

// Position of the first '<' or '&' at or after `from`, or s.size().
inline std::size_t find_text_end(std::string_view s, std::size_t from) noexcept {
    const std::size_t inline_end = std::min(s.size(), from + TEXT_INLINE_SCAN);
    const std::size_t hit = find_text_end_inline(s, from, inline_end);
    if (hit < inline_end || hit == s.size()) return hit;
    return find_either(s, hit, s.size(), '<', '&');
}

// Where text that starts at `from` ends, when it is not empty, holds
// neither '<' nor '&', and is followed by exactly "</name>"; npos otherwise.
[[gnu::always_inline]] inline std::size_t text_then_end_tag(std::string_view s, std::size_t from,
                                                        std::string_view name) noexcept {
    const std::size_t end = find_text_end(s, from);
    if (end == from || end == s.size() || s[end] != '<') return std::string_view::npos;
    const std::size_t n = name.size();
    if (s.size() - end < n + 3 || s[end + 1] != '/' || s[end + 2 + n] != '>' ||
        std::memcmp(s.data() + end + 2, name.data(), n) != 0)
        return std::string_view::npos;
    return end;
}

// A name for an error description: at most 64 bytes, cut before a UTF-8
// continuation byte so that the description stays valid UTF-8.
std::string_view clip_name(std::string_view name) noexcept {
    constexpr std::size_t max_bytes = 64;
    if (name.size() <= max_bytes) return name;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// Skips one malformed stretch of an attribute list: up to the next white
// space, with quoted strings taken whole so that a space inside a value does
// not split it. `pos` is at a byte that is not white space.
std::size_t skip_attribute_token(std::string_view s, std::size_t pos) noexcept {
    while (pos < s.size() && !has_class(s[pos], SPACE)) {
        const char c = s[pos];
        if (c == '"' || c == '\'') {
            const std::size_t close = find_byte(s, pos + 1, s.size(), c);
            pos = close == s.size() ? close : close + 1;
        } else {
            ++pos;
        }
    }
    return pos;
}

XmlEvent event_of(XmlEventKind kind) noexcept {
    XmlEvent event;
    event.kind = kind;
    return event;
}

}  // namespace

bool XmlAttributeIterator::next(XmlAttribute& out) noexcept {
    const std::string_view s = rest_;
    std::size_t pos = 0;
    for (;;) {
        pos = skip_spaces(s, pos);
        if (pos >= s.size()) break;
        const std::size_t name_begin = pos;
        const std::size_t name_end = scan_name(s, pos);
        if (name_end == name_begin) {
            pos = skip_attribute_token(s, pos);
            continue;
        }
        pos = skip_spaces(s, name_end);
        // A name without "=" is dropped; whatever follows is read afresh.
        if (pos >= s.size() || s[pos] != '=') continue;
        pos = skip_spaces(s, pos + 1);
        if (pos >= s.size()) break;
        const char quote = s[pos];
        if (quote != '"' && quote != '\'') {
            pos = skip_attribute_token(s, pos);
            continue;
        }
        const std::size_t close = find_byte(s, pos + 1, s.size(), quote);
        if (close == s.size()) break;
        out.name = s.substr(name_begin, name_end - name_begin);
        out.raw_value = s.substr(pos + 1, close - pos - 1);
        rest_ = s.substr(close + 1);
        return true;
    }
    rest_ = s.substr(s.size());
    return false;
}

XmlReader::XmlReader(std::string_view text)
    : text_(text), wide_offsets_(text.size() > std::numeric_limits<std::uint32_t>::max()) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

[[gnu::always_inline]] inline void XmlReader::push_open(std::size_t name_offset) {
    if (wide_offsets_) {
        open_wide_.push_back(name_offset);
    } else {
        open_narrow_.push_back(static_cast<std::uint32_t>(name_offset));
    }
}

std::size_t XmlReader::innermost_open() const noexcept {
    DOCSIFT_CHECK(any_open());
    return wide_offsets_ ? static_cast<std::size_t>(open_wide_.back()) : open_narrow_.back();
}

void XmlReader::pop_open() noexcept {
    if (wide_offsets_) {
        open_wide_.pop_back();
    } else {
        open_narrow_.pop_back();
    }
}

bool XmlReader::take_text_and_end(std::string_view& text) noexcept {
    if (finished_ || !any_open() || pos_ >= text_.size()) return false;
    const std::size_t open_begin = innermost_open();
    const std::string_view open_name = text_.substr(open_begin, scan_name(text_, open_begin) - open_begin);
    const std::size_t end = text_then_end_tag(text_, pos_, open_name);
    if (end == std::string_view::npos) return false;
    text = text_.substr(pos_, end - pos_);
    pop_open();
    // The remembered '<', if any, is the one of this end tag, now behind.
    pos_ = end + open_name.size() + 3;
    return true;
}

XmlEvent XmlReader::end_of_input() {
    if (finished_) return final_event_;
    return finish(event_of(XmlEventKind::Eof));
}

bool XmlReader::take_leaf(std::string_view name, std::string_view& text) noexcept {
    DOCSIFT_CHECK(!name.empty() && scan_name(name, 0) == name.size());
    if (finished_) return false;
    const std::string_view s = text_;
    const std::size_t n = name.size();
    const std::size_t start = pos_;
    // "<name>", at least one byte of text, "</name>".
    if (s.size() - start < 2 * n + 6) return false;
    const char* const data = s.data();
    if (data[start] != '<' || data[start + 1 + n] != '>' || std::memcmp(data + start + 1, name.data(), n) != 0)
        return false;
    const std::size_t text_begin = start + n + 2;
    const std::size_t text_end = text_then_end_tag(s, text_begin, name);
    if (text_end == std::string_view::npos) return false;
    text = s.substr(text_begin, text_end - text_begin);
    // The element opens and closes here, so the stack of open elements is
    // as it was; the remembered '<' is behind the new position.
    pos_ = text_end + n + 3;
    return true;
}

XmlEvent XmlReader::finish(XmlEvent event) {
    finished_ = true;
    final_event_ = event;
    return event;
}

XmlEvent XmlReader::fail(std::size_t position, std::string description) {
    DOCSIFT_CHECK(position <= text_.size());
    DOCSIFT_CHECK(description.find('\n') == std::string::npos);
    error_position_ = position;
    error_description_ = std::move(description);
    return finish(event_of(XmlEventKind::Error));
}

XmlEvent XmlReader::read_text() {
    // The remembered '<' is stale once the reader has passed it; text_[pos_]
    // is not '<' here, so a value equal to pos_ is stale as well.
    std::size_t end;
    if (next_markup_ > pos_) {
        end = find_byte(text_, pos_, next_markup_, '&');
    } else {
        // Most text ends within a few tens of bytes; only a longer one is
        // searched for its '<' with memchr, remembered for what follows
        // its references.
        const std::size_t inline_end = std::min(text_.size(), pos_ + TEXT_INLINE_SCAN);
        end = find_text_end_inline(text_, pos_, inline_end);
        if (end == inline_end && end < text_.size()) {
            next_markup_ = find_byte(text_, end, text_.size(), '<');
            end = find_byte(text_, end, next_markup_, '&');
        }
    }
    DOCSIFT_CHECK(end > pos_);
    XmlEvent event = event_of(XmlEventKind::Text);
    event.text = text_.substr(pos_, end - pos_);
    pos_ = end;
    return event;
}

XmlEvent XmlReader::read_reference() {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    std::size_t pos = start + 1;
    if (pos < s.size() && s[pos] == '#') {
        ++pos;
        // "&#X...;" is accepted in form; resolve_reference refuses it.
        const bool hex = pos < s.size() && (s[pos] == 'x' || s[pos] == 'X');
        if (hex) ++pos;
        const std::size_t digits = pos;
        const auto is_digit = [hex](char c) {
            const auto b = static_cast<unsigned char>(c);
            return hex ? hex_digit_value(b) >= 0 : is_ascii_digit(b);
        };
        while (pos < s.size() && is_digit(s[pos])) ++pos;
        if (pos == digits) return fail(start, "ill-formed character reference");
    } else {
        const std::size_t name_end = scan_name(s, pos);
        if (name_end == pos) return fail(start, "ill-formed reference: '&' not followed by a name");
        pos = name_end;
    }
    if (pos >= s.size() || s[pos] != ';') return fail(start, "ill-formed reference: missing ';'");
    XmlEvent event = event_of(XmlEventKind::Reference);
    event.text = s.substr(start + 1, pos - start - 1);
    pos_ = pos + 1;
    return event;
}

XmlEvent XmlReader::read_markup() {
    if (pos_ + 1 >= text_.size()) return fail(pos_, "unexpected end of input after '<'");
    switch (text_[pos_ + 1]) {
        case '/':
            return read_end_tag();
        case '?':
            return read_processing_instruction();
        case '!':
            return read_bang();
        default:
            return read_start_tag();
    }
}

XmlEvent XmlReader::read_start_tag() {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    const std::size_t name_begin = start + 1;
    const std::size_t name_end = scan_name(s, name_begin);
    if (name_end == name_begin) return fail(start, "invalid element name");
    std::size_t pos = name_end;
    if (pos < s.size() && !has_class(s[pos], SPACE) && s[pos] != '/' && s[pos] != '>')
        return fail(start, "invalid element name");

    const char* const data = s.data();
    for (;;) {
        while (pos < s.size() && !has_class(data[pos], TAG_STOP)) ++pos;
        if (pos >= s.size()) return fail(start, "unterminated start tag");
        const char c = data[pos];
        if (c == '>') break;
        if (c == '<') return fail(pos, "'<' inside a start tag");
        // A quoted value: runs to the matching quote and may not hold '<'.
        const std::size_t stop = find_either(s, pos + 1, s.size(), c, '<');
        if (stop < s.size() && data[stop] == '<') {
            // A value that never closes is reported as such, even with a
            // '<' in it.
            if (find_byte(s, stop + 1, s.size(), c) == s.size()) {
                return fail(start, "unterminated attribute value");
            }
            return fail(stop, "'<' in attribute value");
        }
        if (stop == s.size()) return fail(start, "unterminated attribute value");
        pos = stop + 1;
    }

    const bool empty = pos > name_end && data[pos - 1] == '/';
    XmlEvent event = event_of(empty ? XmlEventKind::Empty : XmlEventKind::Start);
    event.name = s.substr(name_begin, name_end - name_begin);
    event.attributes = s.substr(name_end, (empty ? pos - 1 : pos) - name_end);
    if (!empty) push_open(name_begin);
    pos_ = pos + 1;
    return event;
}

// Whether the open element's name at `open_begin` is `name`: it starts
// with the same bytes and ends after them. Names are a few bytes long, so
// they are compared here rather than measured first and then compared.
inline bool XmlReader::open_name_is(std::size_t open_begin, std::string_view name) const noexcept {
    const std::string_view s = text_;
    // The open name lies before the end tag that names `name`.
    DOCSIFT_CHECK(open_begin + name.size() <= s.size());
    const char* const open = s.data() + open_begin;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (open[i] != name[i]) return false;
    }
    const std::size_t after = open_begin + name.size();
    return after == s.size() || !has_class(s[after], NAME_CHAR);
}

XmlEvent XmlReader::read_end_tag() {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    const std::size_t name_begin = start + 2;
    if (any_open()) {
        // Almost every end tag is "</name>" for the innermost open element:
        // its name is compared with the open one as it is scanned. The open
        // name lies before this tag, so a byte that is not a name byte ends
        // it inside the text.
        const char* const open = s.data() + innermost_open();
        const char* const name = s.data() + name_begin;
        const std::size_t room = s.size() - name_begin;
        std::size_t n = 0;
        while (n < room && has_class(open[n], NAME_CHAR) && name[n] == open[n]) ++n;
        if (n < room && name[n] == '>' && !has_class(open[n], NAME_CHAR)) {
            pop_open();
            XmlEvent event = event_of(XmlEventKind::End);
            event.name = s.substr(name_begin, n);
            pos_ = name_begin + n + 1;
            return event;
        }
    }
    const std::size_t name_end = scan_name(s, name_begin);
    if (name_end == name_begin) {
        if (name_begin >= s.size()) return fail(start, "unterminated end tag");
        return fail(start, "invalid element name in end tag");
    }
    const std::size_t pos = skip_spaces(s, name_end);
    if (pos >= s.size()) return fail(start, "unterminated end tag");
    if (s[pos] != '>') return fail(start, "malformed end tag");

    const std::string_view name = s.substr(name_begin, name_end - name_begin);
    if (!any_open()) {
        std::string description = "end tag </";
        description += clip_name(name);
        description += "> without an open element";
        return fail(start, std::move(description));
    }
    const std::size_t open_begin = innermost_open();
    if (!open_name_is(open_begin, name)) {
        const std::string_view open_name = s.substr(open_begin, scan_name(s, open_begin) - open_begin);
        std::string description = "mismatched end tag: expected </";
        description += clip_name(open_name);
        description += ">, found </";
        description += clip_name(name);
        description += '>';
        return fail(start, std::move(description));
    }
    pop_open();
    XmlEvent event = event_of(XmlEventKind::End);
    event.name = name;
    pos_ = pos + 1;
    return event;
}

XmlEvent XmlReader::read_processing_instruction() {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    const std::size_t target_begin = start + 2;
    const std::size_t target_end = scan_name(s, target_begin);
    if (target_end == target_begin) {
        if (target_begin >= s.size()) return fail(start, "unterminated processing instruction");
        return fail(start, "invalid processing instruction target");
    }
    if (target_end < s.size() && !has_class(s[target_end], SPACE) && s[target_end] != '?')
        return fail(start, "invalid processing instruction target");
    const std::size_t close = s.find("?>", target_end);
    if (close == std::string_view::npos) return fail(start, "unterminated processing instruction");

    const std::string_view target = s.substr(target_begin, target_end - target_begin);
    XmlEvent event = event_of(target == "xml" ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction);
    event.text = s.substr(target_begin, close - target_begin);
    pos_ = close + 2;
    return event;
}

XmlEvent XmlReader::read_bang() {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    const std::string_view rest = s.substr(start + 2);
    if (rest.starts_with("--")) {
        const std::size_t content = start + 4;
        const std::size_t close = s.find("-->", content);
        if (close == std::string_view::npos) return fail(start, "unterminated comment");
        XmlEvent event = event_of(XmlEventKind::Comment);
        event.text = s.substr(content, close - content);
        pos_ = close + 3;
        return event;
    }
    if (rest.starts_with("[CDATA[")) {
        const std::size_t content = start + 9;
        const std::size_t close = s.find("]]>", content);
        if (close == std::string_view::npos) return fail(start, "unterminated CDATA section");
        XmlEvent event = event_of(XmlEventKind::CData);
        event.text = s.substr(content, close - content);
        pos_ = close + 3;
        return event;
    }
    constexpr std::string_view doctype = "DOCTYPE";
    if (rest.size() >= doctype.size() && equals_ignoring_ascii_case(rest.substr(0, doctype.size()), doctype))
        return read_doctype(start + 2 + doctype.size());

    // Input cut short inside one of the three keywords reads better as such.
    for (const std::string_view keyword : {std::string_view("--"), std::string_view("[CDATA["), doctype}) {
        if (rest.size() < keyword.size() && equals_ignoring_ascii_case(rest, keyword.substr(0, rest.size())))
            return fail(start, "unterminated markup declaration");
    }
    return fail(start, "unknown markup declaration after '<!'");
}

XmlEvent XmlReader::read_doctype(std::size_t keyword_end) {
    const std::size_t start = pos_;
    const std::string_view s = text_;
    const std::size_t n = s.size();
    std::size_t pos = keyword_end;
    bool in_subset = false;
    // One forward walk: quoted strings are skipped whole everywhere; inside
    // the internal subset, comments and processing instructions are too, and
    // ']' closes the subset; outside it, '>' closes the declaration.
    while (pos < n) {
        const char c = s[pos];
        if (c == '"' || c == '\'') {
            const std::size_t close = find_byte(s, pos + 1, n, c);
            if (close == n) break;
            pos = close + 1;
        } else if (in_subset) {
            if (c == ']') {
                in_subset = false;
                ++pos;
            } else if (c == '<' && s.substr(pos + 1).starts_with("!--")) {
                const std::size_t close = s.find("-->", pos + 4);
                if (close == std::string_view::npos) break;
                pos = close + 3;
            } else if (c == '<' && s.substr(pos + 1).starts_with("?")) {
                const std::size_t close = s.find("?>", pos + 2);
                if (close == std::string_view::npos) break;
                pos = close + 2;
            } else {
                ++pos;
            }
        } else if (c == '>') {
            XmlEvent event = event_of(XmlEventKind::DocType);
            event.text = s.substr(keyword_end, pos - keyword_end);
            pos_ = pos + 1;
            return event;
        } else if (c == '[') {
            in_subset = true;
            ++pos;
        } else if (c == '<') {
            return fail(pos, "'<' inside DOCTYPE outside its internal subset");
        } else {
            ++pos;
        }
    }
    return fail(start, "unterminated DOCTYPE");
}

}  // namespace docsift
