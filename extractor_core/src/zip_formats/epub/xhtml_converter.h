// Converting one EPUB content document (XHTML, already decoded to UTF-8) into
// text with light Markdown markup: "#" headings, "- " list items, "**" and
// "*" around bold and italic text, "[text](target)" links and pipe tables.
// The document head, style sheets, scripts and navigation blocks are left
// out.
//
// The conversion is one forward pass over the pull reader's events. It never
// fails: a document that is not well-formed XML is converted up to its first
// error, and one whose text passes the output cap is converted up to the
// event that passed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/pipe_table.h"

namespace docsift {

// Everything the converter keeps between the events of one document.
struct XhtmlWalkState {
    // The document's text so far, after the text of earlier documents that
    // the output may hold; only the document's own text is measured against
    // the cap.
    std::string output;
    // Where the document's text begins in the output.
    std::size_t output_start = 0;
    // The outermost table: its open cell and the finished cells of its row.
    PipeTable table;
    // Text gathered inside the open link.
    std::string link_text;
    // Target of the open link: set by an `a` with a usable href, taken by
    // the next `a` end.
    std::optional<std::string> link_target;
    // Open head, style, script and nav elements, whose content is left out.
    std::uint32_t skip_depth = 0;
    std::uint32_t bold_depth = 0;    // open b and strong
    std::uint32_t italic_depth = 0;  // open i and em
    // Set when the whole document is known to be valid UTF-8, so that its
    // attribute values need no check of their own.
    bool document_is_utf8 = false;
};

// Appends one chunk of document text (valid UTF-8) to the current
// destination (the link text while a link is open, else the cell text inside
// a table, else the output). White-space runs become one space, and white
// space is dropped where the destination holds nothing of the document yet
// or already ends in a space
// or a line feed. What remains is wrapped in the emphasis marker ("***",
// "**" or "*" for bold and/or italic) unless it is a lone space; an empty
// remainder appends nothing. `chunk` must not view the state's own strings.
// `readable_after` bytes after the chunk may be read (never used), so that
// its end is scanned in whole blocks too.
void append_xhtml_text(XhtmlWalkState& state, std::string_view chunk, std::size_t readable_after = 0);

// The same for one character (a resolved character reference), without the
// chunk's scan: a White_Space character is one space where one may stand,
// any other character is wrapped in the emphasis marker.
void append_xhtml_code_point(XhtmlWalkState& state, char32_t c);

// The text of one content document, before the final clean-up: headings,
// list items, emphasis, links and the rows of outermost tables, with the
// content of head, style, script and nav left out. The walk ends at the end
// of the input, at the first parse error, or after the first event that
// leaves the output longer than `max_output_bytes` (when present); whatever
// is still held in an open link or table then is dropped. Never fails. Text
// chunks that are not valid UTF-8 are dropped (a decoded document has none).
std::string xhtml_to_text(std::string_view document, std::optional<std::uint64_t> max_output_bytes);

// The same for a document already known to be valid UTF-8, which is then
// not checked again, appended to `output` (which may hold the text of
// earlier documents) rather than returned, so that many documents are
// written into one buffer; the cap counts the appended bytes only.
void append_xhtml_text_of_utf8(std::string& output, std::string_view document,
                               std::optional<std::uint64_t> max_output_bytes);

}  // namespace docsift
