/*
 * Checks how XML references become text and how attribute values are found and unescaped, mostly
 * through tables of input and expected result. An empty optional in a table means the input must
 * be refused, which keeps refusal apart from an empty string. Single references are pinned first,
 * then whole values that contain them, then lookups on an element taken from a real reader, where
 * the copying and the copy-free lookup must agree.
 */
#include "zip_formats/xml/xml_text.h"

#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace docsift {
namespace {

// Copies the text into an owned string while the local result is still alive, so the returned
// value does not depend on it.
std::optional<std::string> resolved(std::string_view reference, EntityTable table) {
    const auto text = resolve_reference(reference, table);
    if (!text) return std::nullopt;
    return std::string(text->view());
}

// The reference is written without its ampersand and semicolon. Numeric references expect the same
// from both tables, since a table only matters for names.
struct ReferenceCase {
    std::string_view reference;
    std::optional<std::string> predefined;
    std::optional<std::string> xhtml;
};

TEST(ResolveReference, CharacterReferencesAndTables) {
    const std::optional<std::string> none;
    // Many rows sit on an edge. A long run of leading zeros must neither overflow nor hit a digit
    // limit. 55296 is 0xD800 and 1114111 is 0x10FFFF, so decimal and hexadecimal forms meet the
    // same bounds. The rows from 0x80 to 0x10000 straddle the points where UTF-8 grows by a byte.
    const std::vector<ReferenceCase> cases = {
        {"#65", "A", "A"},
        {"#x41", "A", "A"},
        {"#x6a", "j", "j"},
        {"#x6A", "j", "j"},
        {"#X41", none, none},
        {"#0", none, none},
        {"#x0", none, none},
        {"#00000000000000000000065", "A", "A"},
        {"#x0000000000000000000041", "A", "A"},
        {"#xD800", none, none},
        {"#xDFFF", none, none},
        {"#55296", none, none},
        {"#xD7FF", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"#xE000", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"#x10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"#1114111", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"#x110000", none, none},
        {"#1114112", none, none},
        {"#x100000041", none, none},  // wraps to 0x41 in 32 bits
        {"#4294967361", none, none},  // likewise
        {"#99999999999999999999999", none, none},
        {"#x80", "\xC2\x80", "\xC2\x80"},
        {"#x7FF", "\xDF\xBF", "\xDF\xBF"},
        {"#x800", "\xE0\xA0\x80", "\xE0\xA0\x80"},
        {"#xFFFF", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
        {"#x10000", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
        {"#9", "\t", "\t"},
        {"#", none, none},
        {"#x", none, none},
        {"#-65", none, none},
        {"#+65", none, none},
        {"# 65", none, none},
        {"#65 ", none, none},
        {"#6a", none, none},
        {"#xg", none, none},
        {"amp", "&", "&"},
        {"lt", "<", "<"},
        {"gt", ">", ">"},
        {"apos", "'", "'"},
        {"quot", "\"", "\""},
        {"AMP", none, none},
        {"Amp", none, none},
        {"amp ", none, none},
        {"", none, none},
        {"nbsp", none, " "},
        {"copy", none, "\u00A9"},
        {"reg", none, "\u00AE"},
        {"ndash", none, "\u2013"},
        {"mdash", none, "\u2014"},
        {"lsquo", none, "\u2018"},
        {"rsquo", none, "\u2019"},
        {"ldquo", none, "\u201C"},
        {"rdquo", none, "\u201D"},
        {"trade", none, "\u2122"},
        {"hellip", none, "\u2026"},
        {"NBSP", none, none},
        {"eacute", none, none},
        {"lol9", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolved(c.reference, predefined_entity), c.predefined) << "reference: " << c.reference;
        EXPECT_EQ(resolved(c.reference, xhtml_entity), c.xhtml) << "reference: " << c.reference;
    }
    // Without a table numeric references still resolve, while even amp is unknown.
    EXPECT_EQ(resolved("#65", nullptr), "A");
    EXPECT_EQ(resolved("amp", nullptr), std::nullopt);
}

TEST(ResolveReference, EveryScalarValueRoundTrips) {
    // Zero is left out because it is refused. Code points up to 0x7FF are tried one by one; from
    // 0x800 on, a step of 97 shortens the run and still lands in the surrogate range, which is
    // 2048 wide.
    for (std::uint32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
        // Built by appending: "#" + std::to_string trips g++ 12's -Wrestrict.
        std::string reference = "#";
        reference += std::to_string(cp);
        const auto text = resolve_reference(reference, predefined_entity);
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            EXPECT_FALSE(text) << cp;
            continue;
        }
        // Stops the test on a refusal, because the view below needs a value.
        ASSERT_TRUE(text) << cp;
        std::string expected;
        append_utf8(expected, cp);
        EXPECT_EQ(text->view(), expected) << cp;
    }
}

struct UnescapeCase {
    std::string_view raw;
    std::optional<std::string> expected;
};

TEST(UnescapeAttribute, PredefinedEntitiesAndCharacterReferencesOnly) {
    const std::optional<std::string> none;
    // Expansion is a single pass: the ampersand produced from the first reference in &amp;amp;
    // does not start another one. One bad reference refuses the whole value, even after good ones.
    const std::vector<UnescapeCase> cases = {
        {"", ""},
        {"plain text", "plain text"},
        {"a\tb\nc", "a\tb\nc"},  // no white-space normalisation
        {"&amp;", "&"},
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;&gt;&apos;&quot;&amp;", "<>'\"&"},
        {"x&#65;y&#x42;z", "xAyBz"},
        {"&amp;amp;", "&amp;"},
        {"&#x2014;", "\u2014"},
        {"\xC3\xA9&amp;\xE2\x82\xAC", "\xC3\xA9&\xE2\x82\xAC"},
        {"&nbsp;", none},
        {"&copy;", none},
        {"&unknown;", none},
        {"a & b", none},
        {"&", none},
        {"a&", none},
        {"&amp", none},
        {"&;", none},
        {"& amp;", none},
        {"&#X41;", none},
        {"&#0;", none},
        {"&#xD800;", none},
        {"&#x110000;", none},
        {"ok &amp; then &bad;", none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescape_attribute(c.raw), c.expected) << "raw: " << c.raw;
    }
}

// The event outlives the local reader, and attribute views taken from it point into the text, so
// the caller must keep the text alive.
XmlEvent first_element(std::string_view text) {
    XmlReader reader(text);
    return reader.next();
}

struct AttributeValueCase {
    std::string_view element;
    std::string_view name;
    std::optional<std::string> expected;
};

TEST(AttributeValue, FirstLocalNameMatchDecides) {
    const std::optional<std::string> none;
    // The local name starts after the first colon, so a:b:c answers to b:c and not to c. The first
    // match decides even when its value is refused: v='&nbsp;' before v='ok' gives nothing, not
    // ok. A name without a quoted value is no match, and b does not keep the search from reaching
    // c.
    const std::vector<AttributeValueCase> cases = {
        {"<e a:id=\"1\" id=\"2\"/>", "id", "1"},
        {"<e a:id=\"1\" id=\"2\"/>", "ID", none},
        {"<e id=\"2\" a:id=\"1\"/>", "id", "2"},
        {"<e r:id='rId5'/>", "id", "rId5"},
        {"<w:pStyle w:val=\"Heading1\"/>", "val", "Heading1"},
        {"<e a:b:c='x'/>", "b:c", "x"},
        {"<e a:b:c='x'/>", "c", none},
        {"<e w:val='x'/>", "w:val", none},
        {"<e val='x'/>", "", none},
        {"<e :val='x'/>", "val", "x"},
        {"<e v='&nbsp;' v='ok'/>", "v", none},
        {"<e v='a&amp;b' v='ok'/>", "v", "a&b"},
        {"<e v='' v='ok'/>", "v", ""},
        {"<e b c=\"1\" d=e c=\"2\">", "c", "1"},
        {"<e b c=\"1\" d=e>", "d", none},
        {"<e b c=\"1\" d=e>", "b", none},
        {"<e x='1'>", "y", none},
        {"<e>", "x", none},
        {"<e t='a > b'>", "t", "a > b"},
        {"<e t=\"it's\">", "t", "it's"},
    };
    for (const auto& c : cases) {
        const XmlEvent element = first_element(c.element);
        ASSERT_TRUE(element.kind == XmlEventKind::Start || element.kind == XmlEventKind::Empty) << c.element;
        EXPECT_EQ(attribute_value(element, c.name), c.expected) << c.element << " / " << c.name;

        // The copy-free lookup agrees, and only an expanded value lands in
        // the scratch string; a value as written views the element's text.
        std::string scratch = "unused";
        const auto view = attribute_view(element, c.name, scratch);
        EXPECT_EQ(view.has_value(), c.expected.has_value()) << c.element << " / " << c.name;
        // A mismatch was already reported above; going on would read an empty optional.
        if (!view || !c.expected) continue;
        EXPECT_EQ(*view, *c.expected) << c.element << " / " << c.name;
        const bool in_scratch = view->data() == scratch.data();
        // An empty value must pass too: for v='' the view has no length but still has to point
        // into the element.
        const bool in_element = view->data() >= c.element.data() &&
                                view->data() + view->size() <= c.element.data() + c.element.size();
        EXPECT_TRUE(in_scratch != in_element) << c.element << " / " << c.name;
        // Searching the whole element is enough, because the only row with both an ampersand and
        // an expected value has it in the value looked up.
        EXPECT_EQ(in_scratch, c.element.find('&') != std::string_view::npos)
            << c.element << " / " << c.name;
    }
}

}  // namespace
}  // namespace docsift
