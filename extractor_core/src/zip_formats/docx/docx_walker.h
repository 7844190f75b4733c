// Converting one WordprocessingML part (the body, a header or a footer) into
// text with light Markdown markup: "#" headings, "- " list items, "**" and
// "*" around bold and italic runs, "[text](target)" links, pipe tables and
// "[^id]" / "[^eid]" note markers.
//
// The walker is a single forward pass over the pull reader's events that
// keeps all of its memory in a DocxWalkState shared by every part of one
// package, so that the note references of headers, body and footers end up
// in one list and the text in one buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "docsift/expected.h"
#include "docsift/extract.h"

namespace docsift {

// Hash that lets the hyperlink map be searched with a string_view.
struct DocxStringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return std::hash<std::string_view>{}(s);
    }
};

// Relationship Id to hyperlink Target, as written in the relationships part.
using DocxHyperlinkMap =
    std::unordered_map<std::string, std::string, DocxStringHash, std::equal_to<>>;

// Everything the walker keeps between events and between parts. `output`,
// `footnote_refs`, `endnote_refs` and `hyperlinks` belong to the whole
// package; every other field belongs to the part being walked and is
// cleared by reset_part_state.
struct DocxWalkState {
    // The extracted text so far; the only buffer measured against the
    // output cap.
    std::string output;
    // Prefix of the current paragraph ("", "- " or "#".."###### "), written
    // before its first text.
    std::string pending_prefix;
    // Text of the resolved hyperlink being read; written out at its end.
    std::string link_text;
    // Finished cells of the current row of the outermost table.
    std::vector<std::string> row_cells;
    // Text of the current cell of the outermost table.
    std::string cell_text;
    // Ids of note references in the order met, duplicates kept.
    std::vector<std::string> footnote_refs;
    std::vector<std::string> endnote_refs;
    // Target of the resolved hyperlink being read, or null outside one. It
    // points at the value in `hyperlinks`, which no walk modifies, so that
    // entering a link costs no copy.
    const std::string* link_target = nullptr;
    DocxHyperlinkMap hyperlinks;
    // Bytes held in `row_cells`, so that held text can be bounded cheaply.
    std::uint64_t row_bytes = 0;
    std::uint32_t table_depth = 0;
    // Number of open elements whose content is ignored.
    std::uint32_t skip_depth = 0;
    bool in_paragraph = false;
    bool prefix_written = false;
    bool in_text = false;
    bool in_run_props = false;
    bool bold = false;
    bool italic = false;
    bool separator_written = false;
};

// Clears the per-part fields (everything but output, footnote_refs,
// endnote_refs and hyperlinks), keeping buffer capacity for the next part.
void reset_part_state(DocxWalkState& state);

// Appends one chunk of run text: an empty chunk does nothing; otherwise the
// paragraph's pending prefix goes to `output` first (outside tables only,
// once per paragraph), then the chunk, wrapped in "***", "**" or "*" for a
// bold and/or italic run, goes to the link text, the cell text or `output`,
// in that order of precedence.
void append_run_text(DocxWalkState& state, std::string_view chunk);

// Walks one part's XML text and appends its text to `state`. Fails with
// "docx: xml error at {offset}: {description}" on a parse error, and with
// "docx: extracted text exceeds size cap" once `output` is longer than
// limits.max_output_bytes (tested before the first event and after every
// event) or once the text held back in the open cell and row of a table
// alone is longer than it (hyperlink targets can make that text grow far
// faster than the part, so it must not wait for the row's end). After a
// failure the state keeps whatever had been appended; the caller decides
// what to keep. Never allocates per event beyond the growth of the state's
// buffers, the copy of each note id and the text of each finished cell.
Expected<void, ExtractError> walk_docx_part(DocxWalkState& state, std::string_view part_text,
                                                 const ExtractLimits& limits);

}  // namespace docsift
