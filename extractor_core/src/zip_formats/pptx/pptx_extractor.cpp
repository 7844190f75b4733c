// PPTX extraction: one "## Slide N" block per entry of the presentation's
// slide list, holding the text of the slide's shapes paragraph by paragraph,
// with a blank line after each outermost shape.
//
// ppt/presentation.xml gives the slide list as relationship ids, its
// relationships part maps them to slide parts. A slide that cannot be found
// or read is skipped but keeps its number, so the numbers always match the
// presentation order; a malformed slide is cut back out of the text. Notes,
// layouts, masters, comments and charts are not read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/buffer_memory.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "docsift/expected.h"
#include "docsift/extract.h"
#include "zip_formats/package/opc.h"
#include "zip_formats/package/part_memo.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {

namespace {

constexpr std::size_t MAX_SLIDES = 10000;
// The most room the text is given before the first slide (see pptx_text):
// below the size from which buffers are advised as huge pages, so that the
// room costs address space only.
constexpr std::uint64_t MAX_FIRST_ROOM = 1 << 20;
static_assert(MAX_FIRST_ROOM < HUGE_PAGE_BUFFER_SIZE);

// The elements the slide walk acts on, told apart by the local name.
enum class SlideElement : std::uint8_t { OTHER, SHAPE, CHOICE, TEXT, BREAK, PARAGRAPH };

// Most names in a slide are none of these, and most of those differ in
// length from every one of them, so the length decides first.
[[gnu::always_inline]] inline SlideElement classify(std::string_view local) noexcept {
    switch (local.size()) {
        case 1:
            if (local[0] == 't') return SlideElement::TEXT;
            if (local[0] == 'p') return SlideElement::PARAGRAPH;
            break;
        case 2:
            if (local == "sp") return SlideElement::SHAPE;
            if (local == "br") return SlideElement::BREAK;
            break;
        case 5:
            if (local == "cxnSp" || local == "grpSp") return SlideElement::SHAPE;
            break;
        case 6:
            if (local == "Choice") return SlideElement::CHOICE;
            break;
        case 12:
            if (local == "graphicFrame") return SlideElement::SHAPE;
            break;
        default:
            break;
    }
    return SlideElement::OTHER;
}

// The relationship id of a `sldId` element: its first attribute whose name
// carries a prefix and has the local name "id" (r:id). The unprefixed `id`
// is the numeric slide id and never matches.
std::optional<std::string> slide_relationship_id(const XmlEvent& element) {
    XmlAttributeIterator attributes(element.attributes);
    XmlAttribute attribute;
    while (attributes.next(attribute)) {
        const bool prefixed = attribute.name.find(':') != std::string_view::npos;
        if (prefixed && local_name(attribute.name) == "id") return unescape_attribute(attribute.raw_value);
    }
    return std::nullopt;
}

// The relationship ids of the slides, in presentation order, at most
// MAX_SLIDES. Fails only on malformed XML.
Expected<std::vector<std::string>, ExtractError> read_slide_list(std::string_view text) {
    std::vector<std::string> slides;
    XmlReader reader(text);
    while (slides.size() < MAX_SLIDES) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Eof) break;
        if (event.kind == XmlEventKind::Error) {
            return Unexpected(ExtractError{"pptx: presentation.xml parse error: " +
                                                std::string(reader.error_description())});
        }
        if (event.kind != XmlEventKind::Start && event.kind != XmlEventKind::Empty) continue;
        if (event.local() != "sldId") continue;
        if (auto id = slide_relationship_id(event)) slides.push_back(std::move(*id));
    }
    return slides;
}

// Where the slide walk is: how many shape containers and `Choice` elements
// are open, whether a text run is open, and whether the current outermost
// shape has produced text.
struct SlideWalkState {
    std::size_t shape_depth = 0;
    std::size_t choice_depth = 0;
    bool in_text = false;
    bool shape_has_text = false;

    // Text counts only inside a shape and outside every mc:Choice, so that
    // of an mc:AlternateContent only the Fallback branch is read.
    bool reading() const noexcept { return shape_depth != 0 && choice_depth == 0; }
};

// Appends the text of one slide part to `out`: each paragraph's runs on one
// line, a blank line after each outermost shape that had text. Stops
// quietly once `out` is longer than the cap. Returns false when the part
// turned out to be malformed; what was appended by then stays in `out`.
bool walk_slide(std::string_view text, std::optional<std::uint64_t> max_output_bytes,
                std::string& out) {
    SlideWalkState state;
    XmlReader reader(text);
    for (;;) {
        if (max_output_bytes && out.size() > *max_output_bytes) return true;
        // Most events append nothing: room is made only where one may.
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start:
                switch (classify(event.local())) {
                    case SlideElement::SHAPE:
                        // A group's flag covers the whole group: only an
                        // outermost container starts afresh.
                        if (state.shape_depth == 0) state.shape_has_text = false;
                        ++state.shape_depth;
                        break;
                    case SlideElement::CHOICE:
                        ++state.choice_depth;
                        break;
                    case SlideElement::TEXT:
                        if (state.reading()) {
                            // Plain text and its end tag at once: the events
                            // the walk would take one by one, with nothing
                            // between them that the cap test could see.
                            std::string_view text;
                            if (reader.take_text_and_end(text)) {
                                ensure_room(out, OUTPUT_ROOM);
                                out.append(text);
                                state.shape_has_text = true;
                                state.in_text = false;  // as the end tag would
                            } else {
                                state.in_text = true;
                            }
                        }
                        break;
                    case SlideElement::BREAK:
                        if (state.reading()) {
                            ensure_room(out, OUTPUT_ROOM);
                            out.push_back('\n');
                        }
                        break;
                    default:
                        break;
                }
                break;
            case XmlEventKind::Empty:
                if (classify(event.local()) == SlideElement::BREAK && state.reading()) {
                    ensure_room(out, OUTPUT_ROOM);
                    out.push_back('\n');
                }
                break;
            case XmlEventKind::Text:
                if (state.in_text) {
                    ensure_room(out, OUTPUT_ROOM);
                    out.append(event.text);
                    if (!event.text.empty()) state.shape_has_text = true;
                }
                break;
            case XmlEventKind::Reference:
                if (state.in_text) {
                    if (const auto resolved = resolve_reference(event.text, predefined_entity)) {
                        ensure_room(out, OUTPUT_ROOM);
                        out.append(resolved->view());
                    }
                    state.shape_has_text = true;
                }
                break;
            case XmlEventKind::End:
                switch (classify(event.local())) {
                    case SlideElement::TEXT:
                        state.in_text = false;
                        break;
                    case SlideElement::PARAGRAPH:
                        if (state.shape_depth != 0 && state.shape_has_text && !out.ends_with('\n')) {
                            ensure_room(out, OUTPUT_ROOM);
                            out.push_back('\n');
                        }
                        break;
                    case SlideElement::SHAPE:
                        if (state.shape_depth <= 1 && state.shape_has_text) {
                            ensure_room(out, OUTPUT_ROOM);
                            out.append(out.ends_with('\n') ? "\n" : "\n\n");
                        }
                        if (state.shape_depth > 0) --state.shape_depth;
                        break;
                    case SlideElement::CHOICE:
                        if (state.choice_depth > 0) --state.choice_depth;
                        break;
                    default:
                        break;
                }
                break;
            case XmlEventKind::Eof:
                return true;
            case XmlEventKind::Error:
                return false;
            default:
                break;
        }
    }
}

ExtractResult pptx_text(ByteView package, const ExtractLimits& limits) {
    const auto archive = open_package(package);
    if (!archive) return Unexpected(archive.error());

    std::vector<std::string> slides;
    {
        const auto presentation = read_entry_text(*archive, "ppt/presentation.xml", limits);
        if (!presentation) return Unexpected(presentation.error());
        auto read = read_slide_list(*presentation);
        if (!read) return Unexpected(std::move(read.error()));
        slides = std::move(*read);
    }

    const auto rels = read_entry_text(*archive, "ppt/_rels/presentation.xml.rels", limits);
    if (!rels) return Unexpected(rels.error());
    const auto relationships = read_relationship_table(*rels, "opc: rels parse error: ");
    if (!relationships) return Unexpected(relationships.error());

    const std::optional<std::uint64_t> cap = limits.max_output_bytes;
    std::string out;
    // Room for as much text as the package has bytes, up to a bound: the
    // text of a presentation is almost always smaller than its package, and
    // each growth past an earlier size copies the text into fresh pages,
    // each page costing a fault.
    reserve_for_part(out, std::min<std::size_t>(package.size(), MAX_FIRST_ROOM), cap.value_or(MAX_FIRST_ROOM));
    if (!relationships->empty()) {
        // Numbers follow the slide list: a skipped entry still uses its number.
        std::uint64_t number = 0;
        // Slides that name one part share its reading and its walk.
        PartMemo<> walked_parts;
        for (const std::string& rel_id : slides) {
            ++number;
            const std::optional<std::string_view> target = relationships->find(rel_id);
            if (!target) continue;
            // A heading already past the cap ends the slide at once: the walk
            // checks the cap before its first event.
            const std::optional<SectionEnd> end = append_part_section(
                *archive, resolve_part_path("ppt", *target), limits, "## Slide " + std::to_string(number),
                walked_parts, out,
                [&](std::string_view part, std::string& text) { return walk_slide(part, cap, text); });
            if (end == SectionEnd::CapReached) break;
        }
    }
    return finalize_text(std::move(out));
}

}  // namespace

ExtractResult extract_pptx(ByteView package, const ExtractLimits& limits) {
    return out_of_memory_as_error<ExtractResult>([&] { return pptx_text(package, limits); });
}

}  // namespace docsift
