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
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/pipe_table.h"
#include "docsift/expected.h"
#include "docsift/extract.h"

namespace docsift {

// Relationship Id to hyperlink Target, as written in the relationships part;
// searched with a string_view. Ordered rather than hashed, so that no
// choice of ids makes look-ups slow.
using DocxHyperlinkMap = std::map<std::string, std::string, std::less<>>;

// Tables as WordprocessingML reads them: the cells of a written row stay
// until the next row starts, and count towards the output cap meanwhile.
inline constexpr PipeTableRules DOCX_TABLE_RULES{.row_end_keeps_cells = true};

// What the walker keeps between the events of the part being walked. Every
// part starts from a fresh one.
struct DocxPartState {
    // Prefix of the current paragraph ("", "- " or "#".."###### "), written
    // before its first text.
    std::string pending_prefix;
    // Text of the resolved hyperlink being read; written out at its end.
    std::string link_text;
    // The outermost table: its open cell and the finished cells of its row.
    PipeTable table{DOCX_TABLE_RULES};
    // Target of the resolved hyperlink being read, or null outside one. It
    // points at the value in the package's `hyperlinks`, which no walk
    // modifies, so that entering a link costs no copy.
    const std::string* link_target = nullptr;
    // Number of open elements whose content is ignored.
    std::uint32_t skip_depth = 0;
    bool in_paragraph = false;
    bool prefix_written = false;
    bool in_text = false;
    bool in_run_props = false;
    bool bold = false;
    bool italic = false;
};

// Everything the walker keeps for one package: the text and note references
// of all its parts, the hyperlink map, and the state of the part being
// walked.
struct DocxWalkState {
    // The extracted text so far; the only buffer measured against the
    // output cap.
    std::string output;
    // Ids of note references in the order met, duplicates kept.
    std::vector<std::string> footnote_refs;
    std::vector<std::string> endnote_refs;
    DocxHyperlinkMap hyperlinks;
    DocxPartState part;
};

// Starts the next part: `part` becomes a fresh DocxPartState; output,
// footnote_refs, endnote_refs and hyperlinks are kept.
void reset_part_state(DocxWalkState& state);

// Appends one chunk of run text: an empty chunk does nothing; otherwise the
// paragraph's pending prefix goes to `output` first (outside tables only,
// once per paragraph), then the chunk, wrapped in "***", "**" or "*" for a
// bold and/or italic run, goes to the link text, the cell text or `output`,
// in that order of precedence.
void append_run_text(DocxWalkState& state, std::string_view chunk);

// Walks one part's XML text and appends its text to `state`; the part state
// must be fresh, as it is after reset_part_state. Fails with
// "docx: xml error at {offset}: {description}" on a parse error, and with
// "docx: extracted text exceeds size cap" once `output` is longer than
// limits.max_output_bytes (tested before the first event and after every
// event) or once the text held back in the open cell and row of a table
// alone is longer than it (hyperlink targets can make that text grow far
// faster than the part, so it must not wait for the row's end). After a
// failure the state keeps whatever had been appended; the caller decides
// what to keep. Never allocates per event beyond the growth of the state's
// buffers and the copy of each note id.
//
// Run text that is not valid UTF-8 is left out, unless the caller has
// already checked the whole part (`PartEncoding::ValidUtf8`, as
// read_entry_text does): its text events are then valid too, since they
// begin and end next to ASCII markup, and are not checked again.
enum class PartEncoding : std::uint8_t { Unchecked, ValidUtf8 };
Expected<void, ExtractError> walk_docx_part(DocxWalkState& state, std::string_view part_text,
                                                 const ExtractLimits& limits,
                                                 PartEncoding encoding = PartEncoding::Unchecked);

}  // namespace docsift
