// A streaming, zero-copy XML pull reader over UTF-8 text.
//
// Written here rather than taken from a library: the packaged parsers (expat,
// libxml2, pugixml, tinyxml2) either build a tree, expand or reject
// undeclared entities, merge empty elements into a start and an end, or do
// not report references as events of their own; the extractors depend on
// exactly these events.
//
// The reader has one configuration, used for every part of every format:
//   - text is delivered unchanged: not trimmed, white-space-only text
//     included, line ends not normalised; a Text event is never empty;
//   - a self-closing element is one Empty event, never a Start and an End;
//   - an end tag must name the innermost open element, byte for byte; a
//     mismatch, and an end tag with no open element, is an error;
//   - white space after the name inside an end tag is accepted;
//   - comment content is not validated ("--" inside a comment is accepted);
//   - references in text ("&name;", "&#n;", "&#xh;") are Reference events of
//     their own, between Text events and never inside one; a "&" that does
//     not begin a well-formed reference is an error. Only the form is
//     checked here: "&#X41;" and "&#99999999999;" are Reference events, and
//     resolve_reference (xml_text.h) decides what they stand for;
//   - CDATA sections are CData events of their own;
//   - entities are never expanded, and a DOCTYPE's internal subset is skipped
//     (quoted strings, comments and processing instructions in it included);
//     the keyword DOCTYPE is matched without regard to case, as HTML writes
//     it in lower case;
//   - a UTF-8 byte-order mark at the start is skipped;
//   - names are reported as qualified names; callers match local names. Name
//     characters are the ASCII ones of XML 1.0 (letters, digits, "_", ":",
//     "-", ".") and every byte from 0x80 up, so any non-ASCII name passes;
//   - the text of a start tag is scanned with its quotes respected: a ">"
//     inside a quoted value does not end the tag, a "<" anywhere inside a
//     tag is an error;
//   - attributes are parsed lazily by XmlAttributeIterator, which skips
//     malformed attributes instead of failing the element;
//   - text outside the root element and several root elements are accepted;
//   - elements left open at the end of the input are not an error;
//   - the bytes are not checked for UTF-8 (callers pass validated text), but
//     no input makes the reader read outside it.
// On an error the reader reports a description (one line) and the byte
// offset in the text where the offending construct starts; after an Error
// or Eof event every further call returns the same event again.
//
// Every event costs constant memory: the only structure that grows is the
// stack of open elements, which holds the offset of each open element's name
// (4 bytes per element for texts under 4 GiB), so that even a text made of
// nothing but start tags needs less memory for it than for the text itself.
// Scanning is linear in the input for every input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace docsift {

enum class XmlEventKind : std::uint8_t {
    Start,                  // <name attrs>
    End,                    // </name>
    Empty,                  // <name attrs/>
    Text,                   // character data between markup and references
    CData,                  // <![CDATA[...]]>
    Comment,                // <!--...-->
    Declaration,            // <?xml ...?>
    ProcessingInstruction,  // <?target ...?>
    DocType,                // <!DOCTYPE ...>
    Reference,              // &name; &#n; &#xh;
    Eof,
    Error,
};

// The part after the first ':' of a qualified name, or the whole name.
constexpr std::string_view local_name(std::string_view qualified_name) noexcept {
    // Names are a few bytes long: a plain loop beats a memchr call.
    for (std::size_t i = 0; i < qualified_name.size(); ++i) {
        if (qualified_name[i] == ':') return qualified_name.substr(i + 1);
    }
    return qualified_name;
}

// One event. All views point into the reader's input text.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Eof;
    // Start, End, Empty: the qualified element name.
    std::string_view name;
    // Text, CData, Comment, Declaration, ProcessingInstruction, DocType: the
    // raw content between the delimiters ("<?" and "?>" for Declaration and
    // ProcessingInstruction, so it starts with the target; "<!DOCTYPE" and
    // ">" for DocType). Reference: the text between "&" and ";".
    std::string_view text;
    // Start, Empty: the raw text after the name up to the closing ">" or
    // "/>", to be walked with XmlAttributeIterator.
    std::string_view attributes;

    std::string_view local() const noexcept { return local_name(name); }
};

struct XmlAttribute {
    std::string_view name;       // qualified name
    std::string_view raw_value;  // between the quotes, not unescaped
};

// Walks the attributes of a Start or Empty event in document order. An
// attribute that cannot be parsed (no "=", no quotes, an unterminated
// value) is skipped and the walk goes on after it.
class XmlAttributeIterator {
public:
    explicit XmlAttributeIterator(std::string_view attributes) noexcept : rest_(attributes) {}
    // Stores the next attribute in `out`; false when there is none left.
    bool next(XmlAttribute& out) noexcept;

private:
    std::string_view rest_;
};

class XmlReader {
public:
    // Reads `text`, which must outlive the reader and every event it returns.
    explicit XmlReader(std::string_view text);

    // The next event; never allocates except to grow the stack of open
    // element names (and once to hold an error's description). Defined
    // here so that the choice of construct, made once per event, is made
    // in the caller's loop.
    XmlEvent next() {
        if (finished_ || pos_ >= text_.size()) return end_of_input();
        const char c = text_[pos_];
        if (c == '<') {
            if (pos_ + 1 < text_.size()) {
                const char kind = text_[pos_ + 1];
                if (kind == '/') return read_end_tag();
                if (kind != '?' && kind != '!') return read_start_tag();
            }
            return read_markup();
        }
        if (c == '&') return read_reference();
        return read_text();
    }

    // Takes a whole element of the exact form "<name>text</name>" at the
    // reading position, where `name` is a name and the text is not empty and
    // holds neither '<' nor '&': stores the text in `text`, moves past the
    // end tag and returns true. These are the Start, Text and End events
    // that next() would return one after the other, taken at once; a caller
    // that replays them gets the same result. Anything else (attributes,
    // white space, references, another element, an error, the end of the
    // input) returns false and leaves the reader as it was.
    bool take_leaf(std::string_view name, std::string_view& text) noexcept;

    // Takes text and the end tag of the innermost open element when they
    // are exactly "text</name>" at the reading position, the text not
    // empty and holding neither '<' nor '&': stores the text in `text`,
    // moves past the end tag and returns true. These are the Text and End
    // events next() would return, taken at once. Anything else returns
    // false and leaves the reader as it was.
    bool take_text_and_end(std::string_view& text) noexcept;

    // After an Error event: where the error was found, as a byte offset into
    // the text given to the constructor (the "<" or "&" that begins the
    // faulty construct; for a stray "<" inside a tag, that "<"), and what it
    // is, in one line.
    std::size_t error_position() const noexcept { return error_position_; }
    std::string_view error_description() const noexcept { return error_description_; }

private:
    XmlEvent end_of_input();
    XmlEvent read_text();
    XmlEvent read_reference();
    XmlEvent read_markup();
    XmlEvent read_start_tag();
    XmlEvent read_end_tag();
    XmlEvent read_processing_instruction();
    XmlEvent read_bang();
    XmlEvent read_doctype(std::size_t keyword_end);
    XmlEvent fail(std::size_t position, std::string description);
    XmlEvent finish(XmlEvent event);
    void push_open(std::size_t name_offset);
    std::size_t innermost_open() const noexcept;
    bool open_name_is(std::size_t open_begin, std::string_view name) const noexcept;
    void pop_open() noexcept;
    bool any_open() const noexcept { return wide_offsets_ ? !open_wide_.empty() : !open_narrow_.empty(); }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Offset of the first '<' at or after the last text scan, so that text
    // broken up by many references is searched for '<' only once.
    std::size_t next_markup_ = 0;
    // Offsets of the names of the open elements, innermost last; a name's end
    // is found again by scanning it. One of the two vectors is used: the
    // narrow one whenever every offset fits in 32 bits.
    std::vector<std::uint32_t> open_narrow_;
    std::vector<std::uint64_t> open_wide_;
    bool wide_offsets_ = false;
    XmlEvent final_event_;  // set once Eof or Error has been returned
    bool finished_ = false;
    std::size_t error_position_ = 0;
    std::string error_description_;
};

}  // namespace docsift
