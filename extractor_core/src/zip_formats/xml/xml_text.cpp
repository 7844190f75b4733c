/*
 * Turns the raw references and attribute values that the XML reader delivers into plain
 * characters. A reference is first tried as a character number and then handed to the entity
 * lookup function the caller chose, which scans a small constant table. The attribute functions
 * sit on top of this: they walk the raw attribute text, stop at the first matching local name and
 * expand its value with the predefined entities alone. No state is kept between calls; the
 * variants returning a view write to the caller's scratch string when a value needs expanding.
 */
#include "zip_formats/xml/xml_text.h"

#include <array>
#include <utility>

#include "common/ascii.h"
#include "common/utf8.h"

namespace docsift {
namespace {

// Four bytes hold the longest UTF-8 form, and ReferenceText copies them, so the local array may go
// out of scope.
ReferenceText encode(char32_t cp) noexcept {
    char bytes[4];
    return ReferenceText(std::string_view(bytes, encode_utf8(cp, bytes)));
}

using EntityEntry = std::pair<std::string_view, std::string_view>;

// Every replacement in both tables must fit in four bytes, because resolve_reference copies it
// into a ReferenceText; the longest here take three.
constexpr std::array<EntityEntry, 5> PREDEFINED_ENTITIES = {{
    {"lt", "<"},
    {"gt", ">"},
    {"amp", "&"},
    {"apos", "'"},
    {"quot", "\""},
}};

// Only what EPUB content commonly uses; nbsp becomes a plain space on
// purpose, so that it folds like any other space in the output.
constexpr std::array<EntityEntry, 11> XHTML_ONLY_ENTITIES = {{
    {"nbsp", " "},
    {"copy", "\u00A9"},
    {"reg", "\u00AE"},
    {"ndash", "\u2013"},
    {"mdash", "\u2014"},
    {"lsquo", "\u2018"},
    {"rsquo", "\u2019"},
    {"ldquo", "\u201C"},
    {"rdquo", "\u201D"},
    {"trade", "\u2122"},
    {"hellip", "\u2026"},
}};

template <std::size_t N>
std::optional<std::string_view> look_up(const std::array<EntityEntry, N>& table, std::string_view name) noexcept {
    for (const auto& [entity, text] : table) {
        if (entity == name) return text;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> predefined_entity(std::string_view name) noexcept {
    return look_up(PREDEFINED_ENTITIES, name);
}

std::optional<std::string_view> xhtml_entity(std::string_view name) noexcept {
    if (const auto text = look_up(PREDEFINED_ENTITIES, name)) return text;
    return look_up(XHTML_ONLY_ENTITIES, name);
}

std::optional<ReferenceText> resolve_reference(std::string_view reference, EntityTable table) noexcept {
    if (!reference.empty() && reference[0] == '#') {
        // A "#" form naming no usable character falls through to the table, where the two lookups
        // of this file find nothing.
        if (const auto cp = character_reference_value(reference)) return encode(*cp);
    }
    if (table == nullptr) return std::nullopt;
    const auto text = table(reference);
    if (!text) return std::nullopt;
    return ReferenceText(*text);
}

std::optional<std::string> unescape_attribute(std::string_view raw_value) {
    std::size_t amp = raw_value.find('&');
    if (amp == std::string_view::npos) return std::string(raw_value);
    std::string out;
    // An expansion is never longer than its reference ("&lt;" shrinks from four bytes to one), so
    // this reservation is enough.
    out.reserve(raw_value.size());
    std::size_t pos = 0;
    while (amp != std::string_view::npos) {
        out.append(raw_value.substr(pos, amp - pos));
        const std::size_t semicolon = raw_value.find(';', amp + 1);
        if (semicolon == std::string_view::npos) return std::nullopt;
        // For "a&amp;b", amp is 1 and semicolon is 5, so "amp" is looked up and copying resumes at
        // 6.
        const auto text = resolve_reference(raw_value.substr(amp + 1, semicolon - amp - 1), predefined_entity);
        if (!text) return std::nullopt;
        out.append(text->view());
        pos = semicolon + 1;
        amp = raw_value.find('&', pos);
    }
    out.append(raw_value.substr(pos));
    return out;
}

std::optional<std::string> attribute_value(const XmlEvent& element, std::string_view name) {
    XmlAttributeIterator attributes(element.attributes);
    XmlAttribute attribute;
    while (attributes.next(attribute)) {
        // Prefixes are ignored, so for "id" an earlier "r:id" wins over a later plain "id".
        if (local_name(attribute.name) == name) return unescape_attribute(attribute.raw_value);
    }
    return std::nullopt;
}

std::optional<std::string_view> expand_attribute(std::string_view raw_value, std::string& scratch) {
    if (raw_value.find('&') == std::string_view::npos) return raw_value;
    auto value = unescape_attribute(raw_value);
    if (!value) return std::nullopt;
    // This replaces the scratch contents, so a view from an earlier call with the same string must
    // no longer be used.
    scratch = std::move(*value);
    return std::string_view(scratch);
}

std::optional<std::string_view> attribute_view(const XmlEvent& element, std::string_view name,
                                               std::string& scratch) {
    XmlAttributeIterator attributes(element.attributes);
    XmlAttribute attribute;
    while (attributes.next(attribute)) {
        if (local_name(attribute.name) == name) return expand_attribute(attribute.raw_value, scratch);
    }
    return std::nullopt;
}

}  // namespace docsift
