// Turning XML events into text: entity tables, references, attributes.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/checks.h"
#include "common/utf8.h"
#include "zip_formats/xml/xml_reader.h"

namespace docsift {

// Maps an entity name (the text between "&" and ";") to its replacement.
using EntityTable = std::optional<std::string_view> (*)(std::string_view name) noexcept;

// The five entities every XML document knows: lt, gt, amp, apos, quot.
std::optional<std::string_view> predefined_entity(std::string_view name) noexcept;

// The predefined five plus the few XHTML names EPUB content uses: nbsp (as a
// plain space), copy, reg, ndash, mdash, lsquo, rsquo, ldquo, rdquo, trade,
// hellip.
std::optional<std::string_view> xhtml_entity(std::string_view name) noexcept;

// The text of a resolved reference: one character or one entity text, at
// most four bytes, held inline so that resolving never allocates.
class ReferenceText {
public:
    // `text` holds at most four bytes; anything longer is cut to four.
    explicit ReferenceText(std::string_view text) noexcept
        : size_(static_cast<std::uint8_t>(text.size() < 4 ? text.size() : 4)) {
        DOCSIFT_CHECK(text.size() <= 4);
        std::memcpy(bytes_, text.data(), size_);
    }
    std::string_view view() const noexcept { return {bytes_, size_}; }

private:
    char bytes_[4] = {};
    std::uint8_t size_ = 0;
};

// The value of a character reference "#digits" or "#xhexdigits" (lower-case
// x, hex digits of either case) when it names a Unicode scalar value other
// than 0. Leading zeros may be many; the value is only accumulated while it
// can still be a scalar value. Defined here so that hot paths that take the
// character whole inline it.
constexpr std::optional<char32_t> character_reference_value(std::string_view reference) noexcept {
    if (reference.size() < 2 || reference[0] != '#') return std::nullopt;
    const bool hex = reference[1] == 'x';
    const std::string_view digits = reference.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    const std::uint32_t base = hex ? 16 : 10;
    std::uint64_t value = 0;
    bool too_large = false;
    for (const char c : digits) {
        const int digit = hex ? hex_digit_value(static_cast<unsigned char>(c))
                              : (is_ascii_digit(static_cast<unsigned char>(c)) ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        if (!too_large) {
            value = value * base + static_cast<std::uint64_t>(digit);
            too_large = value > 0x10FFFF;
        }
    }
    if (too_large || value == 0 || !is_scalar_value(value)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// The text a reference stands for: a character reference ("#" and decimal
// digits, or "#x" (lower-case x) and hex digits of either case) naming a
// Unicode scalar value other than 0 gives that character in UTF-8; anything
// else is looked up in `table`, exactly and case-sensitively. Nothing when
// neither applies ("#X41", "#0", "#xD800", unknown names); never allocates.
std::optional<ReferenceText> resolve_reference(std::string_view reference, EntityTable table) noexcept;

// Expands the five predefined entities and character references in a raw
// attribute value; nothing else is changed (no white-space normalisation).
// Nothing when it holds any other reference, a malformed one or a "&" with
// no ";" after it.
std::optional<std::string> unescape_attribute(std::string_view raw_value);

// The unescaped value of the element's first attribute whose local name is
// `name` (byte for byte, case-sensitive). Nothing when no attribute matches
// or when the first match cannot be unescaped; later attributes are not
// looked at then.
std::optional<std::string> attribute_value(const XmlEvent& element, std::string_view name);

// One raw attribute value expanded as unescape_attribute does it, for hot
// paths: a value without any "&" is returned as it stands, and only one
// that needs expanding is written to `scratch`, which the result then views.
std::optional<std::string_view> expand_attribute(std::string_view raw_value, std::string& scratch);

// attribute_value without the copy: the same lookup and result, as a view
// into the element's text or, for a value that needed expanding, into
// `scratch`. Valid while both are.
std::optional<std::string_view> attribute_view(const XmlEvent& element, std::string_view name,
                                               std::string& scratch);

}  // namespace docsift
