/*
 * Drives the XML reader and the attribute iterator over strings held in memory and compares what
 * they report with tables of expected results. Most tests pull events with next() until Eof or
 * Error and flatten them, either to short strings that are easy to list in a table or to full
 * copies that also keep the attributes. Further tests cut documents at each length, feed very deep
 * or very long input, and run two readers side by side to show that the take calls agree with
 * plain next(). Events are views into the input, so each input string has to outlive its reader
 * and the events drawn from it.
 */
#include "zip_formats/xml/xml_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace docsift {
namespace {

// One event as a short string: "<a>", "</a>", "<a/>", "T:text", "C:cdata",
// "!:comment", "D:decl", "P:pi", "DT:doctype", "&ref", "EOF", "ERR@pos".
std::string describe(const XmlEvent& event, const XmlReader& reader) {
    // Attributes are not part of the result: <a b='1'> and <a> both give "<a>". Tests that care
    // about attributes look at event.attributes themselves.
    const std::string name(event.name);
    const std::string text(event.text);
    switch (event.kind) {
        case XmlEventKind::Start: return "<" + name + ">";
        case XmlEventKind::End: return "</" + name + ">";
        case XmlEventKind::Empty: return "<" + name + "/>";
        case XmlEventKind::Text: return "T:" + text;
        case XmlEventKind::CData: return "C:" + text;
        case XmlEventKind::Comment: return "!:" + text;
        case XmlEventKind::Declaration: return "D:" + text;
        case XmlEventKind::ProcessingInstruction: return "P:" + text;
        case XmlEventKind::DocType: return "DT:" + text;
        case XmlEventKind::Reference: return "&" + text;
        case XmlEventKind::Eof: return "EOF";
        // The position is held by the reader, not by the event, which is why the reader is passed
        // in.
        case XmlEventKind::Error: return "ERR@" + std::to_string(reader.error_position());
    }
    // Reached only for a kind outside the enumerators above; with no default label, a compiler can
    // warn when a new kind is not handled.
    return "?";
}

// Every event up to and including Eof or Error.
std::vector<std::string> events_of(std::string_view text) {
    XmlReader reader(text);
    std::vector<std::string> out;
    for (;;) {
        const XmlEvent event = reader.next();
        out.push_back(describe(event, reader));
        // Stopping at Error matters as much as at Eof: after an error next() keeps returning
        // Error, so a loop that waited for Eof alone would never end.
        if (event.kind == XmlEventKind::Eof || event.kind == XmlEventKind::Error) return out;
    }
}

// The expected list includes the final "EOF", so a surplus event or an early error fails the
// comparison.
struct SequenceCase {
    std::string_view input;
    std::vector<std::string> expected;
};

TEST(XmlReader, EventSequences) {
    // The rows fix that the reader reports and does not interpret. Line ends stay as written,
    // references stay undecoded even when they name no valid character, as in &#x0;, and a
    // byte-order mark is dropped only when whole and at the very start. Text outside a root
    // element, several roots and elements left open at the end are accepted. Only the lower-case
    // target xml makes a declaration; XML in capitals is an ordinary processing instruction.
    const std::vector<SequenceCase> cases = {
        {"", {"EOF"}},
        {"<a>x</a>", {"<a>", "T:x", "</a>", "EOF"}},
        {"<a/>", {"<a/>", "EOF"}},
        {"<a b='1'/><c d=\"2\" />", {"<a/>", "<c/>", "EOF"}},
        {"<w:p><w:r><w:t xml:space=\"preserve\"> a </w:t></w:r></w:p>",
         {"<w:p>", "<w:r>", "<w:t>", "T: a ", "</w:t>", "</w:r>", "</w:p>", "EOF"}},
        {"<a> \n\t </a>", {"<a>", "T: \n\t ", "</a>", "EOF"}},
        {"<a>\r\nx\r</a>", {"<a>", "T:\r\nx\r", "</a>", "EOF"}},
        {"a&amp;b&#65;&#x41;&#X41;&lol9;c",
         {"T:a", "&amp", "T:b", "&#65", "&#x41", "&#X41", "&lol9", "T:c", "EOF"}},
        {"<a>&amp;&amp;</a>", {"<a>", "&amp", "&amp", "</a>", "EOF"}},
        {"&#99999999999999999999;&#x0;&a:b-c.d;&\xC3\xA9;",
         {"&#99999999999999999999", "&#x0", "&a:b-c.d", "&\xC3\xA9", "EOF"}},
        {"<a><![CDATA[<x>&amp;]]]]></a>", {"<a>", "C:<x>&amp;]]", "</a>", "EOF"}},
        {"<![CDATA[]]>", {"C:", "EOF"}},
        {"<!-- a -- b --><!---->", {"!: a -- b ", "!:", "EOF"}},
        {"<?xml version=\"1.0\"?><?xml-stylesheet href='a'?><?xml?><r/>",
         {"D:xml version=\"1.0\"", "P:xml-stylesheet href='a'", "D:xml", "<r/>", "EOF"}},
        {"<?XML v?><?pi?>", {"P:XML v", "P:pi", "EOF"}},
        {"<!DOCTYPE html><!doctype html>", {"DT: html", "DT: html", "EOF"}},
        {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" 'http://x/a>b.dtd'><html/>",
         {"DT: html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" 'http://x/a>b.dtd'", "<html/>", "EOF"}},
        {"\xEF\xBB\xBF<a/>", {"<a/>", "EOF"}},
        {"\xEF\xBB\xBF", {"EOF"}},
        {"\xEF\xBB", {"T:\xEF\xBB", "EOF"}},
        {"<a/>\xEF\xBB\xBF", {"<a/>", "T:\xEF\xBB\xBF", "EOF"}},
        {"x<a/>y<b>z</b>\n", {"T:x", "<a/>", "T:y", "<b>", "T:z", "</b>", "T:\n", "EOF"}},
        {"<a><b>", {"<a>", "<b>", "EOF"}},
        {"<a x='>' y=\"'>\">t</a>", {"<a>", "T:t", "</a>", "EOF"}},
        {"<a x='/'>t</a>", {"<a>", "T:t", "</a>", "EOF"}},
        {"<\xC3\xA9:\xC3\xBC>t</\xC3\xA9:\xC3\xBC>", {"<\xC3\xA9:\xC3\xBC>", "T:t", "</\xC3\xA9:\xC3\xBC>", "EOF"}},
        {"<a></a \n\t>", {"<a>", "</a>", "EOF"}},
        {"<a>]]>></a>", {"<a>", "T:]]>>", "</a>", "EOF"}},
        {"<_a.b-c1/><:x/>", {"<_a.b-c1/>", "<:x/>", "EOF"}},
        {"<a\n/>", {"<a/>", "EOF"}},
        // End tags against open names that share a prefix with them, or
        // whose start tag went on after the name.
        {"<ab><a></a></ab>", {"<ab>", "<a>", "</a>", "</ab>", "EOF"}},
        {"<a\tx='1'><b\n></b></a>", {"<a>", "<b>", "</b>", "</a>", "EOF"}},
        {"<a.b-c><a.b></a.b></a.b-c>", {"<a.b-c>", "<a.b>", "</a.b>", "</a.b-c>", "EOF"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(events_of(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(XmlReader, StartTagViews) {
    // The '>' inside 'x>y' must not end the tag.
    const std::string_view input = "<w:r a=\"1\" b='x>y'>t</w:r><e k='v'/><f/>";
    XmlReader reader(input);
    XmlEvent event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::Start);
    EXPECT_EQ(event.name, "w:r");
    EXPECT_EQ(event.local(), "r");
    // The view starts right behind the name, leading space included, and stops before '>' or, for
    // an empty element, before "/>".
    EXPECT_EQ(event.attributes, " a=\"1\" b='x>y'");
    // Skips the text "t" to reach the end tag.
    reader.next();
    event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::End);
    EXPECT_EQ(event.local(), "r");
    event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::Empty);
    EXPECT_EQ(event.name, "e");
    EXPECT_EQ(event.attributes, " k='v'");
    event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::Empty);
    EXPECT_EQ(event.attributes, "");
}

// The position is a byte offset, not a count of characters: in the row that opens with a two-byte
// name, the start tag takes 4 bytes and the bad end tag is reported at 4.
struct ErrorCase {
    std::string_view input;
    std::size_t position;
    std::string_view description;  // a part of the description
};

TEST(XmlReader, MalformedInputIsAnErrorAtTheOffendingConstruct) {
    // The position is mostly that of the '<' or '&' opening the bad construct: in <w:p><w:r></w:p>
    // the two start tags take 5 bytes each, so the end tag is at 10. A stray '<' within a tag, a
    // value or a DOCTYPE is reported where it stands, as at 6 in <a b='<'>. One row splits its
    // string literal before "a>" because the a would otherwise be read as another digit of the hex
    // escape.
    const std::vector<ErrorCase> cases = {
        {"<w:p><w:r></w:p>", 10, "mismatched end tag: expected </w:r>, found </w:p>"},
        {"<a></A>", 3, "mismatched end tag: expected </a>, found </A>"},
        {"<ab></a>", 4, "mismatched end tag: expected </ab>, found </a>"},
        {"<a></ab>", 3, "mismatched end tag: expected </a>, found </ab>"},
        {"<a b='1'></a:b>", 9, "mismatched end tag: expected </a>, found </a:b>"},
        {"<x:a\n></x:a ></x:a>", 13, "end tag </x:a> without an open element"},
        {"x</a>", 1, "end tag </a> without an open element"},
        {"<a></a></a>", 7, "without an open element"},
        {"< a>", 0, "invalid element name"},
        {"<1a>", 0, "invalid element name"},
        {"<>", 0, "invalid element name"},
        {"<-a/>", 0, "invalid element name"},
        {"<a\"b\">", 0, "invalid element name"},
        {"<a=b>", 0, "invalid element name"},
        {"</ a>", 0, "invalid element name in end tag"},
        {"<a><b></a></b>", 6, "mismatched end tag: expected </b>, found </a>"},
        {"<a.b><a></a.b>", 8, "mismatched end tag: expected </a>, found </a.b>"},
        {"<\xC3\xA9></\xC3\xA9" "a>", 4, "mismatched end tag: expected </\xC3\xA9>, found </\xC3\xA9" "a>"},
        {"<a:b></a:", 5, "unterminated end tag"},
        {"<ab></ab", 4, "unterminated end tag"},
        {"<a></a b>", 3, "malformed end tag"},
        {"<a></a/>", 3, "malformed end tag"},
        {"<a b='<'>", 6, "'<' in attribute value"},
        {"<a b=\"x<y\"/>", 7, "'<' in attribute value"},
        {"<a <b>", 3, "'<' inside a start tag"},
        {"<a b='1>", 0, "unterminated attribute value"},
        {"<a", 0, "unterminated start tag"},
        {"<a b='1'", 0, "unterminated start tag"},
        {"x<", 1, "unexpected end of input after '<'"},
        {"<a></a", 3, "unterminated end tag"},
        {"<a></", 3, "unterminated end tag"},
        {"&", 0, "ill-formed reference"},
        {"a&;", 1, "ill-formed reference"},
        {"& amp;", 0, "ill-formed reference"},
        {"&amp", 0, "ill-formed reference"},
        {"&amp <a/>;", 0, "ill-formed reference"},
        {"&am p;", 0, "ill-formed reference"},
        {"&1a;", 0, "ill-formed reference"},
        {"&#;", 0, "ill-formed character reference"},
        {"&#x;", 0, "ill-formed character reference"},
        {"&#12a;", 0, "ill-formed reference"},
        {"&#xg;", 0, "ill-formed character reference"},
        {"&#-1;", 0, "ill-formed character reference"},
        {"<!-- x", 0, "unterminated comment"},
        {"<!-->", 0, "unterminated comment"},
        {"<!--->", 0, "unterminated comment"},
        {"<![CDATA[ x]]", 0, "unterminated CDATA section"},
        {"<![cdata[x]]>", 0, "unknown markup declaration"},
        {"<?pi x", 0, "unterminated processing instruction"},
        {"<?", 0, "unterminated processing instruction"},
        {"<?>", 0, "invalid processing instruction target"},
        {"<? x?>", 0, "invalid processing instruction target"},
        {"<?a\"b?>", 0, "invalid processing instruction target"},
        {"<!DOCTYPE x", 0, "unterminated DOCTYPE"},
        {"<!DOCTYPE x 'y>", 0, "unterminated DOCTYPE"},
        {"<!DOCTYPE x [<!ENTITY a ']>'>]", 0, "unterminated DOCTYPE"},
        {"<!DOCTYPE x [<!-- ]> ", 0, "unterminated DOCTYPE"},
        {"<!DOCTYPE html <html>", 15, "'<' inside DOCTYPE"},
        {"<!foo>", 0, "unknown markup declaration"},
        {"<!-x>", 0, "unknown markup declaration"},
        {"<!", 0, "unterminated markup declaration"},
        {"<!-", 0, "unterminated markup declaration"},
        {"<![CDA", 0, "unterminated markup declaration"},
        {"<!DOCTY", 0, "unterminated markup declaration"},
    };
    for (const auto& c : cases) {
        XmlReader reader(c.input);
        XmlEvent event;
        // Eof ends the loop as well, so that input wrongly accepted fails at the assertion below
        // and does not spin forever.
        do {
            event = reader.next();
        } while (event.kind != XmlEventKind::Error && event.kind != XmlEventKind::Eof);
        ASSERT_EQ(event.kind, XmlEventKind::Error) << "input: " << c.input;
        EXPECT_EQ(reader.error_position(), c.position) << "input: " << c.input;
        EXPECT_NE(reader.error_description().find(c.description), std::string_view::npos)
            << "input: " << c.input << "\ndescription: " << reader.error_description();
        // The description has to fit on one line, also for the row whose start tag holds a
        // newline.
        EXPECT_EQ(reader.error_description().find('\n'), std::string_view::npos);
    }
}

// The end state is sticky. After </b> fails at offset 3 the reader must not move on to <c/>,
// however often it is asked, and the position must not change. Loops in these tests that call
// next() again after the end rely on this.
TEST(XmlReader, ErrorAndEofRepeat) {
    XmlReader failing("<a></b><c/>");
    EXPECT_EQ(failing.next().kind, XmlEventKind::Start);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(failing.next().kind, XmlEventKind::Error);
        EXPECT_EQ(failing.error_position(), 3u);
    }
    XmlReader ending("<a/>");
    EXPECT_EQ(ending.next().kind, XmlEventKind::Empty);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ending.next().kind, XmlEventKind::Eof);
}

TEST(XmlReader, ErrorDescriptionClipsHugeNamesAtACharacterBoundary) {
    // 200 two-byte characters: the description must stay short and valid.
    std::string name;
    for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
    // The name is 400 bytes long, so quoting it whole would already break the 200 byte bound.
    const std::string input = "<" + name + "></b>";
    XmlReader reader(input);
    reader.next();
    ASSERT_EQ(reader.next().kind, XmlEventKind::Error);
    const std::string_view description = reader.error_description();
    EXPECT_LT(description.size(), 200u);
    // A cut between the two bytes of a character would leave a lone \xC3 before the '>'. The match
    // requires a whole character there, and also that the short name after "found" is still given
    // in full.
    EXPECT_TRUE(description.ends_with("\xC3\xA9>, found </b>")) << description;
}

// Entity declarations are passed over and never applied. Expanded, &lol9; would stand for 10 * 10
// * 10 = 1000 copies of "lol"; the reader hands out one reference event and leaves its meaning to
// the caller.
TEST(XmlReader, InternalSubsetIsSkippedAndEntitiesStayRaw) {
    const std::string_view laughs =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE lolz [\n"
        " <!ENTITY lol \"lol\">\n"
        " <!ELEMENT lolz (#PCDATA)>\n"
        " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
        " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
        " <!ENTITY lol9 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
        "]>\n"
        "<lolz>&lol9;</lolz>";
    const auto events = events_of(laughs);
    // Declaration, newline text, DOCTYPE, newline text, then the four events compared below, which
    // is why that comparison starts at index 4.
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0], "D:xml version=\"1.0\"");
    EXPECT_TRUE(events[2].starts_with("DT: lolz [")) << events[2];
    // The event's text runs up to the closing ']' and leaves out the '>' that ends the DOCTYPE.
    EXPECT_TRUE(events[2].ends_with("]")) << events[2];
    EXPECT_EQ(std::vector<std::string>(events.begin() + 4, events.end()),
              (std::vector<std::string>{"<lolz>", "&lol9", "</lolz>", "EOF"}));

    // ']' and '>' inside quoted strings, comments and processing
    // instructions of the subset do not end it.
    const std::string_view tricky =
        "<!DOCTYPE r SYSTEM \"a]b\" [ <!ENTITY a \"]>\"> <!-- ]> ' --> <?pi ]> \" ?>"
        " <!ENTITY b ']>'> %pe; ] ><r/>";
    EXPECT_EQ(events_of(tricky).back(), "EOF");
    // The whole DOCTYPE has to be event 0. If one of the early "]>" had ended it, the rest of the
    // subset would show up here as text and <r/> would come later.
    EXPECT_EQ(events_of(tricky)[1], "<r/>");
}

// Raw values are without their quotes but with references undecoded, so an empty value appears as
// "r:id=".
struct AttributeCase {
    std::string_view attributes;
    std::vector<std::string> expected;  // "name=raw value"
};

std::vector<std::string> attributes_of(std::string_view attributes) {
    XmlAttributeIterator iterator(attributes);
    std::vector<std::string> out;
    XmlAttribute attribute;
    while (iterator.next(attribute)) {
        out.push_back(std::string(attribute.name) + "=" + std::string(attribute.raw_value));
        // Each attribute uses up several bytes, so there can never be more of them than input
        // bytes. The expectation only records a failure; the break below it is what stops an
        // iterator that no longer advances.
        EXPECT_LE(out.size(), attributes.size()) << "no progress on: " << attributes;
        if (out.size() > attributes.size()) break;
    }
    // A finished iterator stays finished.
    EXPECT_FALSE(iterator.next(attribute));
    return out;
}

TEST(XmlAttributeIterator, YieldsWhatParsesAndSkipsTheRest) {
    // A name without a value, an unquoted value and a bad name are stepped over, and the search
    // goes on behind them. A quoted value is skipped as a whole, so the y in 1b="x y" is not taken
    // for a name. In a= b="2" the b="2" counts as the unquoted value of a, so nothing is left. An
    // unterminated quote ends the iteration, and duplicates are both given.
    const std::vector<AttributeCase> cases = {
        {"", {}},
        {"   \n", {}},
        {" a=\"1\"", {"a=1"}},
        {" b c=\"1\" d=e", {"c=1"}},
        {" a=\"1\" a=\"2\"", {"a=1", "a=2"}},
        {" a = '1'\tb\n=\r\"x'y\"", {"a=1", "b=x'y"}},
        {" 1b=\"x y\" c=\"z\"", {"c=z"}},
        {" a=\"1\"b='2'", {"a=1", "b=2"}},
        {" a=\"unterminated", {}},
        {" c='1' a=\"unterminated", {"c=1"}},
        {" =\"x\" c='1'", {"c=1"}},
        {" x:y=\"&amp;&#65;\" r:id=''", {"x:y=&amp;&#65;", "r:id="}},
        {" / c=\"1\"", {"c=1"}},
        {" a!=\"1\" b=\"2\"", {"b=2"}},
        {" a=", {}},
        {" a= b=\"2\"", {}},
        {" d=e f=\"3\"", {"f=3"}},
        {" 'x y' g=\"4\"", {"g=4"}},
        {" 'unterminated g=\"4\"", {}},
        {" \xC3\xA9=\"\xE2\x82\xAC\"", {"\xC3\xA9=\xE2\x82\xAC"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(attributes_of(c.attributes), c.expected) << "attributes: " << c.attributes;
    }
}

// The reader leaves the form of attributes to the iterator: a bare name or an unquoted value
// raises no error and the events after the tag come as usual. Only a '<' or an open quote in the
// tag fails it, as the error table shows.
TEST(XmlAttributeIterator, MalformedAttributesDoNotFailTheElement) {
    XmlReader reader("<a b c=\"1\" d=e>x</a>");
    const XmlEvent event = reader.next();
    ASSERT_EQ(event.kind, XmlEventKind::Start);
    EXPECT_EQ(attributes_of(event.attributes), (std::vector<std::string>{"c=1"}));
    EXPECT_EQ(reader.next().kind, XmlEventKind::Text);
    EXPECT_EQ(reader.next().kind, XmlEventKind::End);
    EXPECT_EQ(reader.next().kind, XmlEventKind::Eof);
}

// Events of a full document in order, to compare prefixes against.
struct RawEvent {
    XmlEventKind kind;
    std::string name;
    std::string text;
    std::string attributes;
    // Compares all four members, so unlike the short strings of describe() it also notices a
    // difference in the attributes.
    bool operator==(const RawEvent&) const = default;
};

// Compares addresses, not contents: a view passes only if it is a slice of the input itself. Empty
// views are let through first, since they may point nowhere.
bool inside(std::string_view view, std::string_view whole) {
    if (view.empty()) return true;
    return view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size();
}

// The reader belongs to the caller, who can then still ask it for the error position, and it must
// have been built over this same text.
std::vector<RawEvent> raw_events(std::string_view text, XmlReader& reader) {
    std::vector<RawEvent> out;
    for (;;) {
        const XmlEvent event = reader.next();
        EXPECT_TRUE(inside(event.name, text) && inside(event.text, text) && inside(event.attributes, text));
        if (event.kind == XmlEventKind::Text) {
            // Where there is no text there is no event: <a></a> gives a start and an end with
            // nothing between.
            EXPECT_FALSE(event.text.empty());
        }
        out.push_back({event.kind, std::string(event.name), std::string(event.text), std::string(event.attributes)});
        if (event.kind == XmlEventKind::Eof || event.kind == XmlEventKind::Error) return out;
    }
}

TEST(XmlReader, EveryPrefixEndsCleanly) {
    const std::string document =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<!DOCTYPE doc [ <!ENTITY e \"x>]\"> <!-- c ]> --> ]>\n"
        "<?pi data?><w:document xmlns:w=\"urn:w\" a='1>2'>"
        "<w:body><w:p><w:r><w:rPr><w:b/><w:i w:val=\"1\"/></w:rPr>"
        "<w:t xml:space=\"preserve\">Tom &amp; Jerry &#169; &#x2014;&e;</w:t></w:r></w:p>"
        "<!-- comment -- text --><![CDATA[<raw> & ]]></w:body ></w:document>\n";
    XmlReader full_reader(document);
    const std::vector<RawEvent> full = raw_events(document, full_reader);
    // The document must read to its end, or the comparisons below would be against a truncated
    // list.
    ASSERT_EQ(full.back().kind, XmlEventKind::Eof);

    // Runs from the empty prefix to the whole document, so a cut falls inside each construct once
    // at every byte.
    for (std::size_t length = 0; length <= document.size(); ++length) {
        // A cut byte-order mark is text, not a prefix of this document's events.
        if (length == 1 || length == 2) continue;
        // A copy of exactly `length` bytes, so that reading past it is a
        // fault the sanitizers see.
        const std::string prefix = document.substr(0, length);
        XmlReader reader(prefix);
        const std::vector<RawEvent> got = raw_events(prefix, reader);
        const RawEvent& last = got.back();
        if (last.kind == XmlEventKind::Error) {
            // An offset equal to the length is allowed, but none beyond the bytes given.
            EXPECT_LE(reader.error_position(), length) << "length " << length;
            EXPECT_FALSE(reader.error_description().empty());
        }
        // Has to stop the test, because the loop below indexes the full list with positions from
        // this one.
        ASSERT_LE(got.size(), full.size()) << "length " << length;
        // All events but the final one match the full document's; the one
        // before the end may be a text cut short.
        for (std::size_t i = 0; i + 1 < got.size(); ++i) {
            // Index size - 2 is the event just before the final Eof or Error. Cut after "To", the
            // prefix gives the text "To" where the full document has "Tom ", so there only the
            // beginning must agree. Other kinds must match exactly even in that place: a half-read
            // tag has to be an error, not a shortened event.
            if (i + 2 == got.size() && got[i].kind == XmlEventKind::Text && full[i].kind == XmlEventKind::Text) {
                EXPECT_TRUE(full[i].text.starts_with(got[i].text)) << "length " << length;
            } else {
                EXPECT_EQ(got[i], full[i]) << "length " << length << " event " << i;
            }
        }
    }
}

TEST(XmlAttributeIterator, EveryPrefixYieldsAPrefixOfTheAttributes) {
    const std::string attributes = " w:val=\"a b\" r:id='rId7' x = \"&amp;\"\tz='>'";
    const auto full = attributes_of(attributes);
    // Pins the count, so that the comparison with prefixes cannot pass on an empty list.
    ASSERT_EQ(full.size(), 4u);
    for (std::size_t length = 0; length <= attributes.size(); ++length) {
        const std::string prefix = attributes.substr(0, length);
        const auto got = attributes_of(prefix);
        // Guards the indexing of the full list. An attribute whose closing quote is cut off must
        // not be given with a shortened value; it would differ from the full one below.
        ASSERT_LE(got.size(), full.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], full[i]) << "length " << length;
    }
}

TEST(XmlReader, MillionNestedElements) {
    // At this depth a reader that recursed once per open element could run out of call stack.
    constexpr std::size_t depth = 1'000'000;
    std::string text;
    // "<a>" and "</a>" together take 7 bytes per level.
    text.reserve(depth * 7);
    for (std::size_t i = 0; i < depth; ++i) text += "<a>";
    for (std::size_t i = 0; i < depth; ++i) text += "</a>";
    XmlReader reader(text);
    std::size_t starts = 0;
    std::size_t ends = 0;
    for (;;) {
        const XmlEvent event = reader.next();
        if (event.kind == XmlEventKind::Start) {
            ++starts;
        } else if (event.kind == XmlEventKind::End) {
            ++ends;
        } else {
            // Error ends the loop as well as Eof. The counts and the repeated next() below tell
            // them apart, since an error would come back as Error.
            break;
        }
    }
    EXPECT_EQ(starts, depth);
    EXPECT_EQ(ends, depth);
    EXPECT_EQ(reader.next().kind, XmlEventKind::Eof);

    // Left open at the end: not an error.
    XmlReader open_reader(std::string_view(text).substr(0, depth * 3));
    std::size_t open_starts = 0;
    XmlEvent event;
    while ((event = open_reader.next()).kind == XmlEventKind::Start) ++open_starts;
    EXPECT_EQ(open_starts, depth);
    // The loop condition assigns the event, so this is the one that stopped it.
    EXPECT_EQ(event.kind, XmlEventKind::Eof);
}

// Inputs whose naive handling is quadratic; each must come through in one
// pass (a quadratic reader would take minutes here).
TEST(XmlReader, LongConstructsAreReadWhole) {
    constexpr std::size_t size = 16 << 20;

    std::string value(size, 'v');
    // A '>' halfway through the 16 MiB value catches a reader that looks for the end of the tag
    // without minding quotes.
    value[size / 2] = '>';
    const std::string tag = "<a b=\"" + value + "\" c='1'/>";
    XmlReader tag_reader(tag);
    const XmlEvent element = tag_reader.next();
    ASSERT_EQ(element.kind, XmlEventKind::Empty);
    XmlAttributeIterator attributes(element.attributes);
    XmlAttribute attribute;
    ASSERT_TRUE(attributes.next(attribute));
    EXPECT_EQ(attribute.raw_value.size(), size);
    ASSERT_TRUE(attributes.next(attribute));
    EXPECT_EQ(attribute.name, "c");
    EXPECT_EQ(tag_reader.next().kind, XmlEventKind::Eof);

    // Many references in one text, no '<' after them.
    constexpr std::size_t run_references = 1 << 20;
    std::string references;
    for (std::size_t i = 0; i < run_references; ++i) references += "x&amp;";
    XmlReader counting(references);
    std::size_t reference_events = 0;
    for (XmlEvent e = counting.next(); e.kind != XmlEventKind::Eof; e = counting.next()) {
        // Must abort: errors repeat, so the loop would otherwise never see Eof.
        ASSERT_NE(e.kind, XmlEventKind::Error);
        if (e.kind == XmlEventKind::Reference) ++reference_events;
    }
    EXPECT_EQ(reference_events, run_references);

    // Near-terminators inside comments, CDATA and processing instructions.
    constexpr std::size_t run = 4 << 20;
    // Each run holds millions of places where a terminator seems to begin. The first three rows
    // complete "-->", "]]>" or "?>" only with their last bytes, so a search that started over at
    // each near miss would go back across the run again and again.
    const std::string dashes(run, '-');
    const std::string brackets(run, ']');
    const std::string questions(run, '?');
    for (const std::string& text : {"<!--" + dashes.substr(2) + "->", "<![CDATA[" + brackets + ">",
                                    "<?pi " + questions + ">", "<!DOCTYPE r [" + brackets + ">"}) {
        const auto events = events_of(text);
        // An error at offset 0 would mean the construct was taken as unterminated. Only 12 bytes
        // of the input are printed, as the whole is several megabytes.
        EXPECT_NE(events.back(), "ERR@0") << text.substr(0, 12);
        EXPECT_LE(events.size(), 3u);
    }
    // Unterminated ones fail in one pass too.
    for (const std::string& text : {"<!--" + dashes + "x", "<![CDATA[" + brackets, "<?pi " + questions,
                                    "<!DOCTYPE r [" + std::string(run, '<')}) {
        // The error points to where the construct began, not to the end of the input where the
        // search gave up.
        EXPECT_EQ(events_of(text).back(), "ERR@0") << text.substr(0, 12);
    }
}

}  // namespace
}  // namespace docsift

namespace docsift {
namespace {

// take_leaf and take_text_and_end against plain next(): at every event
// boundary of every prefix of these documents, taking either refuses and
// changes nothing, or stands for exactly the events next() gives there
// (Start, Text and End; Text and End); either way the events after it are
// the same.
TEST(XmlReader, TakenElementsAreTheirEvents) {
    // The rows mix leaves that can be taken whole with near misses: spaces in the end tag,
    // attributes, references, comments or CDATA in the content, empty and nested elements, longer
    // names with the same beginning, prefixed names and wrong end tags.
    const std::vector<std::string_view> documents = {
        "<c r=\"A1\" t=\"s\"><v>42</v></c><c><f>A1*2</f><v>2</v></c>",
        "<c><v> 7 </v><v>1&amp;2</v><v></v><v/><v a='1'>3</v><v>4</v ><v>5</w></c>",
        "<v><v>x</v></v><vv>y</vv><v>z</vv></v><x:v>1</x:v><v>\xC3\xA9</v><v>tail",
        "<v>a<!-- c --></v><v>b<![CDATA[c]]></v><v>\n</v>&lt;<v>&#65;</v>",
        "<w:t xml:space=\"preserve\"> a </w:t><w:t>b</w:t ><w:t>c</w:T><a>d</a:b>e</a></x>",
    };
    for (const std::string_view document : documents) {
        for (std::size_t length = 0; length <= document.size(); ++length) {
            const std::string prefix(document.substr(0, length));
            // Has no bound of its own; it ends at the break below once the skipped events include
            // Eof or Error. The boundary just before that last event is therefore still tested.
            for (std::size_t skipped = 0;; ++skipped) {
                // Both readers start afresh for each boundary and are moved there with next()
                // alone, so earlier take calls cannot influence the result.
                XmlReader plain(prefix);
                XmlReader taking(prefix);
                bool ended = false;
                for (std::size_t i = 0; i < skipped && !ended; ++i) {
                    const XmlEventKind kind = plain.next().kind;
                    taking.next();
                    ended = kind == XmlEventKind::Eof || kind == XmlEventKind::Error;
                }
                if (ended) break;
                const std::string where = "'" + prefix + "' after " + std::to_string(skipped) + " events";
                std::string_view text;
                // A taken leaf stands for three events, and the plain reader is moved over the
                // same three to catch up. For <v>42</v> these are "<v>", "T:42" and "</v>". After
                // a refusal neither reader has moved, and the next check starts from the same
                // place.
                if (taking.take_leaf("v", text)) {
                    EXPECT_EQ(describe(plain.next(), plain), "<v>") << where;
                    EXPECT_EQ("T:" + std::string(text), describe(plain.next(), plain)) << where;
                    EXPECT_EQ(describe(plain.next(), plain), "</v>") << where;
                }
                // Tried whether or not the leaf was taken, so it also runs right after a refusal,
                // which must have left the reader's state untouched.
                if (taking.take_text_and_end(text)) {
                    EXPECT_EQ("T:" + std::string(text), describe(plain.next(), plain)) << where;
                    EXPECT_EQ(plain.next().kind, XmlEventKind::End) << where;
                }
                for (;;) {
                    const XmlEvent expected = plain.next();
                    // Descriptions of errors contain their position, so both readers must also
                    // fail at the same offset.
                    ASSERT_EQ(describe(taking.next(), taking), describe(expected, plain)) << where;
                    if (expected.kind == XmlEventKind::Eof || expected.kind == XmlEventKind::Error) break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace docsift

namespace docsift {
namespace {

// Text is scanned in blocks over its first bytes and with memchr past them:
// a '<' or '&' at any distance from where the text starts, and from the
// ends of those blocks, ends it exactly there, whether the text is read as
// an event or taken with its element.
TEST(XmlReader, TextEndsAtItsFirstMarkupWhereverItIs) {
    // Past 256 bytes, where the block scan turns to memchr, and well past.
    for (std::size_t length = 1; length <= 600; ++length) {
        for (const char stop : {'<', '&'}) {
            const std::string body(length, 'x');
            const std::string document = "<a>" + body + (stop == '<' ? "</a>" : "&amp;</a>");
            // Event 0 is the start tag, so the text is event 1.
            EXPECT_EQ(events_of(document)[1], "T:" + body) << length << stop;
            XmlReader reader(document);
            reader.next();
            std::string_view text;
            // Taking needs the end tag directly behind the text; with a reference there the call
            // must refuse.
            EXPECT_EQ(reader.take_text_and_end(text), stop == '<') << length;
            if (stop == '<') {
                EXPECT_EQ(text, body) << length;
            }
            // The same text after a long text and a reference, where the
            // '<' found for the long text bounds the search.
            const std::string before(300, 'y');
            // With a body of one byte the '&' is at 303 and the first '<' at 309. The second text
            // begins at 308, so it must end at that '<', though the search for the first text had
            // already gone past its start.
            const std::string after = "<a>" + before + "&amp;" + body + "</a>";
            const std::vector<std::string> expected = {"<a>", "T:" + before, "&amp", "T:" + body, "</a>", "EOF"};
            EXPECT_EQ(events_of(after), expected) << length;
        }
    }
}

}  // namespace
}  // namespace docsift
