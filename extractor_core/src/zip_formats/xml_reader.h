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
//     included, line ends not normalised;
//   - a self-closing element is one Empty event, never a Start and an End;
//   - an end tag must name the innermost open element; a mismatch, and an
//     end tag with no open element, is an error;
//   - white space after the name inside an end tag is accepted;
//   - comment content is not validated;
//   - references in text ("&name;", "&#n;", "&#xh;") are Reference events of
//     their own, between Text events and never inside one; a "&" that does
//     not begin a well-formed reference is an error;
//   - CDATA sections are CData events of their own;
//   - entities are never expanded, and a DOCTYPE's internal subset is skipped;
//   - a UTF-8 byte-order mark at the start is skipped;
//   - names are reported as qualified names; callers match local names;
//   - attributes are parsed lazily by XmlAttributeIterator, which skips
//     malformed attributes instead of failing the element;
//   - elements left open at the end of the input are not an error.
// On an error the reader reports a description and the byte offset in the
// text where it was detected; after an Error or Eof event every further call
// returns the same event again.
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
    const std::size_t colon = qualified_name.find(':');
    return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

// One event. All views point into the reader's input text.
struct XmlEvent {
    XmlEventKind kind = XmlEventKind::Eof;
    // Start, End, Empty: the qualified element name.
    std::string_view name;
    // Text, CData, Comment, Declaration, ProcessingInstruction, DocType: the
    // raw content between the delimiters. Reference: the text between "&"
    // and ";".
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
    explicit XmlReader(std::string_view text);

    // The next event; never allocates except to grow the stack of open
    // element names.
    XmlEvent next();

    // After an Error event: where the error was found (a byte offset into
    // the text given to the constructor) and what it is.
    std::size_t error_position() const noexcept { return error_position_; }
    std::string_view error_description() const noexcept { return error_description_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> open_elements_;
    XmlEvent final_event_;  // set once Eof or Error has been returned
    bool finished_ = false;
    std::size_t error_position_ = 0;
    std::string error_description_;
};

}  // namespace docsift
