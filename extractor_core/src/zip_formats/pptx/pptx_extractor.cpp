// PPTX extraction: one "## Slide N" block per entry of the presentation's
// slide list, holding the text of the slide's shapes paragraph by paragraph,
// with a blank line after each outermost shape.
//
// ppt/presentation.xml gives the slide list as relationship ids, its
// relationships part maps them to slide parts. A slide that cannot be found
// or read is skipped but keeps its number, so the numbers always match the
// presentation order; a malformed slide is cut back out of the text. Notes,
// layouts, masters, comments and charts are not read.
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

bool is_shape_container(std::string_view local) noexcept {
    return local == "sp" || local == "cxnSp" || local == "grpSp" || local == "graphicFrame";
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
        ensure_room(out, OUTPUT_ROOM);
        const XmlEvent event = reader.next();
        switch (event.kind) {
            case XmlEventKind::Start: {
                const std::string_view name = event.local();
                if (is_shape_container(name)) {
                    // A group's flag covers the whole group: only an
                    // outermost container starts afresh.
                    if (state.shape_depth == 0) state.shape_has_text = false;
                    ++state.shape_depth;
                } else if (name == "Choice") {
                    ++state.choice_depth;
                } else if (name == "t") {
                    if (state.reading()) state.in_text = true;
                } else if (name == "br") {
                    if (state.reading()) out.push_back('\n');
                }
                break;
            }
            case XmlEventKind::Empty:
                if (event.local() == "br" && state.reading()) out.push_back('\n');
                break;
            case XmlEventKind::Text:
                if (state.in_text) {
                    out.append(event.text);
                    if (!event.text.empty()) state.shape_has_text = true;
                }
                break;
            case XmlEventKind::Reference:
                if (state.in_text) {
                    if (const auto resolved = resolve_reference(event.text, predefined_entity)) {
                        out.append(resolved->view());
                    }
                    state.shape_has_text = true;
                }
                break;
            case XmlEventKind::End: {
                const std::string_view name = event.local();
                if (name == "t") {
                    state.in_text = false;
                } else if (name == "p") {
                    if (state.shape_depth != 0 && state.shape_has_text && !out.ends_with('\n')) {
                        out.push_back('\n');
                    }
                } else if (is_shape_container(name)) {
                    if (state.shape_depth <= 1 && state.shape_has_text) {
                        out.append(out.ends_with('\n') ? "\n" : "\n\n");
                    }
                    if (state.shape_depth > 0) --state.shape_depth;
                } else if (name == "Choice") {
                    if (state.choice_depth > 0) --state.choice_depth;
                }
                break;
            }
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
    const auto relationships = read_relationship_map(*rels, "opc: rels parse error: ");
    if (!relationships) return Unexpected(relationships.error());

    const std::optional<std::uint64_t> cap = limits.max_output_bytes;
    std::string out;
    if (!relationships->empty()) {
        // Numbers follow the slide list: a skipped entry still uses its number.
        std::uint64_t number = 0;
        // Slides that name one part share its reading and its walk.
        PartMemo<> walked_parts;
        for (const std::string& rel_id : slides) {
            ++number;
            const auto target = relationships->find(rel_id);
            if (target == relationships->end()) continue;
            // A heading already past the cap ends the slide at once: the walk
            // checks the cap before its first event.
            const std::optional<SectionEnd> end = append_part_section(
                *archive, resolve_part_path("ppt", target->second), limits, "## Slide " + std::to_string(number),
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
