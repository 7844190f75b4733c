// DOCX extraction: the package's relationships and notes are read first, then
// the headers, the body and the footers are walked into one text by the part
// walker, and the texts of the referenced footnotes and endnotes are listed
// after it.
//
// Only "word/document.xml" is mandatory: every other part that is missing,
// unreadable or malformed is left out quietly, and a header or footer that
// fails half-way is cut back out of the text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buffer_memory.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "zip_formats/docx/docx_walker.h"
#include "zip_formats/package/opc.h"
#include "zip_formats/package/part_memo.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

// One footnote or endnote: its id attribute as written and its collected,
// trimmed text.
struct DocxNote {
    std::string id;
    std::string body;
};

constexpr std::size_t MAX_HYPERLINKS = 10000;
constexpr std::size_t MAX_HEADER_FOOTER_PARTS = 100;
constexpr std::size_t MAX_NOTES = 10000;

struct HeaderFooterTargets {
    std::vector<std::string> headers;
    std::vector<std::string> footers;
};

bool ends_with(const std::optional<std::string>& value, std::string_view suffix) {
    return value && value->ends_with(suffix);
}

// Pass 1 over the relationships: Id to Target of every hyperlink
// relationship, a later Id replacing an earlier one. A parse error ends the
// pass with what it has.
DocxHyperlinkMap read_hyperlinks(std::string_view rels_text) {
    DocxHyperlinkMap hyperlinks;
    XmlReader reader(rels_text);
    while (hyperlinks.size() < MAX_HYPERLINKS) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Eof || event.kind == XmlEventKind::Error) break;
        if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
        if (event.local() != "Relationship") continue;
        if (!ends_with(attribute_value(event, "Type"), "/hyperlink")) continue;
        std::optional<std::string> id = attribute_value(event, "Id");
        std::optional<std::string> target = attribute_value(event, "Target");
        if (id && target) hyperlinks.insert_or_assign(std::move(*id), std::move(*target));
    }
    return hyperlinks;
}

// Pass 2 over the relationships: the Targets of the header and footer
// relationships in document order, at most 100 of each.
HeaderFooterTargets read_header_footer_targets(std::string_view rels_text) {
    HeaderFooterTargets targets;
    XmlReader reader(rels_text);
    while (targets.headers.size() < MAX_HEADER_FOOTER_PARTS ||
           targets.footers.size() < MAX_HEADER_FOOTER_PARTS) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Eof || event.kind == XmlEventKind::Error) break;
        if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
        if (event.local() != "Relationship") continue;
        const std::optional<std::string> type = attribute_value(event, "Type");
        std::optional<std::string> target = attribute_value(event, "Target");
        if (!target) continue;
        if (ends_with(type, "/header") && targets.headers.size() < MAX_HEADER_FOOTER_PARTS) {
            targets.headers.push_back(std::move(*target));
        } else if (ends_with(type, "/footer") &&
                   targets.footers.size() < MAX_HEADER_FOOTER_PARTS) {
            targets.footers.push_back(std::move(*target));
        }
    }
    return targets;
}

// The notes of a footnotes or endnotes part whose note elements are named
// `note_name`: the `t` text of each accepted note (type absent or "normal",
// id neither empty, "0" nor "-1"), its paragraphs joined by spaces, trimmed.
// Stops quietly on a parse error, after 10000 notes, or once the collected
// text passes the output cap.
std::vector<DocxNote> read_notes(std::string_view notes_text, std::string_view note_name,
                                 const ExtractLimits& limits) {
    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    std::vector<DocxNote> notes;
    std::optional<std::string> open_id;
    std::string buffer;
    bool in_text = false;
    std::uint64_t collected = 0;  // bytes of the trimmed bodies kept so far
    XmlReader reader(notes_text);
    while (collected + buffer.size() <= cap) {
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Eof:
            case XmlEventKind::Error:
                return notes;
            case XmlEventKind::Start: {
                const std::string_view name = event.local();
                if (name == note_name) {
                    std::string id = attribute_value(event, "id").value_or(std::string());
                    const std::optional<std::string> type = attribute_value(event, "type");
                    const bool accepted =
                        (!type || *type == "normal") && !id.empty() && id != "0" && id != "-1";
                    if (accepted) {
                        open_id = std::move(id);
                        buffer.clear();
                    }
                } else if (name == "t" && open_id) {
                    in_text = true;
                }
                break;
            }
            case XmlEventKind::End: {
                const std::string_view name = event.local();
                if (name == "t") {
                    in_text = false;
                } else if (name == note_name && open_id) {
                    // The buffer itself is trimmed: it keeps counting
                    // towards the cap until the next note empties it.
                    const std::string_view body = trim_white_space(buffer);
                    const std::size_t start = static_cast<std::size_t>(body.data() - buffer.data());
                    buffer.erase(start + body.size());
                    buffer.erase(0, start);
                    notes.push_back(DocxNote{std::move(*open_id), buffer});
                    collected += buffer.size();
                    open_id.reset();
                } else if (name == "p" && open_id && !buffer.empty()) {
                    buffer.push_back(' ');
                }
                break;
            }
            case XmlEventKind::Text:
                if (in_text && open_id && is_valid_utf8(event.text)) buffer.append(event.text);
                break;
            case XmlEventKind::Reference:
                if (in_text && open_id) {
                    if (const auto text = resolve_reference(event.text, predefined_entity)) {
                        buffer.append(text->view());
                    }
                }
                break;
            default:
                break;
        }
        if (notes.size() >= MAX_NOTES) break;
    }
    return notes;
}

// How the first walk of a header or footer part ended: the text and note
// references it added (where they lie in the output and in the reference
// lists), or how much text it had added when it failed.
struct WalkedPart {
    PartOutcome text;
    std::size_t footnotes_at = 0;
    std::size_t footnotes = 0;
    std::size_t endnotes_at = 0;
    std::size_t endnotes = 0;
};

void append_refs_again(std::vector<std::string>& refs, std::size_t at, std::size_t count) {
    refs.reserve(refs.size() + count);
    for (std::size_t i = at; i < at + count; ++i) refs.push_back(refs[i]);
}

// Repeats what an earlier walk of the same part did, when it can: the walk
// tests the cap only against the output's length and only appends, so
// starting where the copy stays within the cap, it would end as before.
// False when the part must be walked afresh.
bool repeat_walk(DocxWalkState& state, const WalkedPart& walked, const ExtractLimits& limits) {
    if (!stays_within(state.output.size(), walked.text.length, limits.max_output_bytes)) return false;
    if (walked.text.kind == PartOutcome::Kind::Converted) {
        append_again(state.output, walked.text.at, walked.text.length);
        append_refs_again(state.footnote_refs, walked.footnotes_at, walked.footnotes);
        append_refs_again(state.endnote_refs, walked.endnotes_at, walked.endnotes);
    }
    return true;
}

// Walks the header or footer parts named by `targets` (relative to "word").
// Their hyperlinks never resolve. A part that cannot be read is skipped, one
// whose walk fails is cut back out together with the note references it
// added, and after a part that passed the output cap no further part is read.
// A part named again, in either list, repeats its first walk through
// `memo` instead of being read and walked again.
void walk_header_footer_parts(const ZipArchive& archive, DocxWalkState& state,
                              const std::vector<std::string>& targets, const ExtractLimits& limits,
                              PartMemo<WalkedPart>& memo) {
    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    DocxHyperlinkMap set_aside;
    set_aside.swap(state.hyperlinks);
    for (const std::string& target : targets) {
        const std::string name = resolve_part_path("word", target);
        const std::optional<PartKey> key = part_key(archive, name);
        if (!key) continue;
        if (const auto seen = memo.find(*key); seen != memo.end()) {
            if (seen->second.text.kind == PartOutcome::Kind::Unreadable) continue;
            if (repeat_walk(state, seen->second, limits)) continue;
        }
        const auto part = read_entry_text(archive, name, limits);
        if (!part) {
            memo.insert_or_assign(*key, WalkedPart{});
            continue;
        }
        const std::size_t output_len = state.output.size();
        const std::size_t footnote_len = state.footnote_refs.size();
        const std::size_t endnote_len = state.endnote_refs.size();
        const bool walked = walk_docx_part(state, *part, limits, PartEncoding::ValidUtf8).has_value();
        const bool over_cap = state.output.size() > cap;
        memo.insert_or_assign(
            *key, WalkedPart{.text = {walked ? PartOutcome::Kind::Converted : PartOutcome::Kind::Failed,
                                      output_len, state.output.size() - output_len},
                             .footnotes_at = footnote_len,
                             .footnotes = state.footnote_refs.size() - footnote_len,
                             .endnotes_at = endnote_len,
                             .endnotes = state.endnote_refs.size() - endnote_len});
        if (!walked) {
            state.output.resize(output_len);
            state.footnote_refs.resize(footnote_len);
            state.endnote_refs.resize(endnote_len);
        }
        reset_part_state(state);
        if (over_cap) break;
    }
    state.hyperlinks.swap(set_aside);
}

// Appends "\n\n" and then one line "[^{prefix}{id}]: {body}" per reference
// that names a known note, in reference order; stops before a line once the
// output is over the cap. Appends nothing when there are no references or no
// notes.
void append_notes(DocxWalkState& state, const std::vector<std::string>& refs,
                  const std::vector<DocxNote>& notes, std::string_view prefix,
                  const ExtractLimits& limits) {
    if (refs.empty() || notes.empty()) return;
    const std::uint64_t cap = limits.max_output_bytes.value_or(UINT64_MAX);
    std::map<std::string_view, std::string_view> bodies;
    for (const DocxNote& note : notes) bodies.insert_or_assign(note.id, note.body);
    state.output.append("\n\n");
    for (const std::string& id : refs) {
        if (state.output.size() > cap) break;
        const auto found = bodies.find(id);
        if (found == bodies.end()) continue;
        state.output.append("[^");
        state.output.append(prefix);
        state.output.append(id);
        state.output.append("]: ");
        state.output.append(found->second);
        state.output.push_back('\n');
    }
}

ExtractResult docx_text(ByteView package, const ExtractLimits& limits) {
    // A package that cannot be opened fails every read with this same
    // message, so failing here is what reading the body would give.
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());

    DocxHyperlinkMap hyperlinks;
    HeaderFooterTargets parts;
    if (const auto rels = read_entry_text(*archive, "word/_rels/document.xml.rels", limits)) {
        hyperlinks = read_hyperlinks(*rels);
        parts = read_header_footer_targets(*rels);
    }

    std::vector<DocxNote> footnotes;
    if (const auto text = read_entry_text(*archive, "word/footnotes.xml", limits)) {
        footnotes = read_notes(*text, "footnote", limits);
    }
    std::vector<DocxNote> endnotes;
    if (const auto text = read_entry_text(*archive, "word/endnotes.xml", limits)) {
        endnotes = read_notes(*text, "endnote", limits);
    }

    const auto body = read_entry_text(*archive, "word/document.xml", limits);
    if (!body) return Unexpected(body.error());

    DocxWalkState state;
    state.hyperlinks = std::move(hyperlinks);
    PartMemo<WalkedPart> walked_parts;
    walk_header_footer_parts(*archive, state, parts.headers, limits, walked_parts);
    reserve_for_part(state.output, body->size(), limits.max_output_bytes.value_or(UINT64_MAX));
    if (auto walked = walk_docx_part(state, *body, limits, PartEncoding::ValidUtf8); !walked) {
        return Unexpected(std::move(walked.error()));
    }
    reset_part_state(state);
    walk_header_footer_parts(*archive, state, parts.footers, limits, walked_parts);

    append_notes(state, state.footnote_refs, footnotes, "", limits);
    append_notes(state, state.endnote_refs, endnotes, "e", limits);
    return finalize_text(std::move(state.output));
}

}  // namespace

ExtractResult extract_docx(ByteView package, const ExtractLimits& limits) {
    return out_of_memory_as_error<ExtractResult>([&] { return docx_text(package, limits); });
}

}  // namespace docsift
