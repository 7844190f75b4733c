/*
 * Checks how relationship targets inside a zip package are resolved to part names, and how a
 * relationships part is read into an Id-to-target map or a look-up table. Path results are
 * compared with literal cases first, then with a deliberately plain second implementation on
 * generated input. The map reader is pinned down by explicit expectations, and then serves as the
 * reference for the table reader: both get the same text and must agree on success, error message
 * and look-ups. The tests share no state, and random input comes from generators built inside the
 * tests that use them.
 */
#include "zip_formats/package/opc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"

namespace docsift {
namespace {

// The views point at string literals, which live for the whole program, so the case table may hold
// them without owning any text.
struct PathCase {
    std::string_view base;
    std::string_view target;
    std::string_view expected;
};

TEST(ResolvePartPath, Cases) {
    const std::vector<PathCase> cases = {
        {"word", "media/image1.png", "word/media/image1.png"},
        {"word", "../customXml/item1.xml", "customXml/item1.xml"},
        {"xl", "/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
        {"ppt/slides/", "./slide1.xml", "ppt/slides/slide1.xml"},
        {"ppt/slides///", "slide1.xml", "ppt/slides/slide1.xml"},
        {"word", "../../../x.xml", "x.xml"},
        {"", "content.opf", "content.opf"},
        {"", "../content.opf", "content.opf"},
        {"", "/a/b", "a/b"},
        {"OEBPS", "", "OEBPS"},
        {"", "", ""},
        {"d", "a//b/./c/", "d/a/b/c"},
        {"a/b", "..", "a"},
        {"a/b", "../..", ""},
        {"a", "../../..", ""},
        {"/", "x", "x"},
        {"/word", "x", "word/x"},
        {"word/../xl", "y", "xl/y"},
        {"word", "/", ""},
        {"word", ".", "word"},
        {"word", "...", "word/..."},
        {"word", ".hidden/x", "word/.hidden/x"},
        {"OEBPS", "Text/ch%201.xhtml#frag?q=1", "OEBPS/Text/ch%201.xhtml#frag?q=1"},
        {"word", "media\\..\\img.png", "word/media\\..\\img.png"},
        {"Word", "Media/Image.PNG", "Word/Media/Image.PNG"},
        {"OEBPS", "http://example.com/x", "OEBPS/http:/example.com/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_part_path(c.base, c.target), c.expected)
            << "base '" << c.base << "' target '" << c.target << "'";
    }
}

// The resolution spelled out: split on '/', keep a stack of segments.
std::string resolved_by_model(std::string_view base, std::string_view target) {
    // The slash is added even when the base is empty or already ends in one, because the surplus
    // only yields empty pieces, which are dropped below. Base "" and target "../content.opf"
    // become "/../content.opf" and end as "content.opf".
    std::string path = target.starts_with('/') ? std::string(target) : std::string(base) + "/" + std::string(target);
    std::vector<std::string> segments;
    std::string piece;
    // The index runs one past the last character so that the end of the path closes the final
    // piece just as a slash does; otherwise "a/b" would lose "b".
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') {
            piece += path[i];
            continue;
        }
        if (piece == "..") {
            // With nothing left to remove, ".." has no effect, so a path cannot climb above the
            // package root.
            if (!segments.empty()) segments.pop_back();
        } else if (!piece.empty() && piece != ".") {
            segments.push_back(piece);
        }
        piece.clear();
    }
    std::string out;
    // Stored segments are never empty, so an empty result reliably means that this is the first
    // one and needs no separator.
    for (const std::string& segment : segments) out += (out.empty() ? "" : "/") + segment;
    return out;
}

// Paths plain and not, from segments that are names, ".", "..", "..." or
// empty, against the model.
TEST(ResolvePartPath, AgreesWithTheModelOnGeneratedPaths) {
    const std::vector<std::string_view> pieces = {"a", "slides", "b.xml", ".", "..", "...", ""};
    test::TestRandom random(7);
    // Joins zero to four pieces with slashes, and starts about one non-empty path in four with a
    // slash. Empty pieces produce doubled or trailing slashes: "a" then "" gives "a/".
    const auto path = [&] {
        std::string out;
        const std::uint32_t count = random.next() % 5;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i > 0 || random.next() % 4 == 0) out += '/';
            out += pieces[random.next() % pieces.size()];
        }
        return out;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string base = path();
        const std::string target = path();
        EXPECT_EQ(resolve_part_path(base, target), resolved_by_model(base, target))
            << "base '" << base << "' target '" << target << "'";
    }
}

// The body goes in unescaped, so callers can pass malformed markup, such as a stray end tag, which
// then meets the still open Relationships element.
std::string rels(std::string_view body) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">") +
           std::string(body) + "</Relationships>";
}

// A repeated Id takes the later target, so "rId1" ends as "replaced.xml", while "RID1" stays
// separate because Ids are case-sensitive. Prefixes on element and attribute names are ignored. An
// entry lacking either attribute, or whose target holds an unknown entity such as "&nbsp;", is
// skipped without failing the whole part.
TEST(ReadRelationshipMap, ReadsIdAndTarget) {
    const std::string text = rels(
        "<Relationship Id=\"rId1\" Type=\"t\" Target=\"slides/slide1.xml\"/>"
        "<Relationship Id=\"rId2\" Target=\"a&amp;b.xml\" TargetMode=\"External\"></Relationship>"
        "<r:Relationship r:Id=\"rId3\" r:Target=\"prefixed.xml\"/>"
        "<Relationship Id=\"noTarget\"/>"
        "<Relationship Target=\"noId.xml\"/>"
        "<Relationship Id=\"badTarget\" Target=\"x&nbsp;y\"/>"
        "<Relationship Id=\"rId1\" Target=\"replaced.xml\"/>"
        "<Other Id=\"rId9\" Target=\"other.xml\"/>"
        "<Relationship Id=\"RID1\" Target=\"case.xml\"/>");
    const auto map = read_relationship_map(text, "opc: rels parse error: ");
    ASSERT_TRUE(map) << map.error().message;
    const RelationshipMap expected = {
        {"rId1", "replaced.xml"},
        {"rId2", "a&b.xml"},
        {"rId3", "prefixed.xml"},
        {"RID1", "case.xml"},
    };
    EXPECT_EQ(*map, expected);
}

TEST(ReadRelationshipMap, EmptyAndUnterminatedInputs) {
    EXPECT_TRUE(read_relationship_map("", "p: ")->empty());
    // Elements left open at the end are not an error.
    const auto open = read_relationship_map("<Relationships><Relationship Id='a' Target='b'>", "p: ");
    // Fatal on failure, because the next line dereferences the result.
    ASSERT_TRUE(open);
    EXPECT_EQ(open->at("a"), "b");
}

TEST(ReadRelationshipMap, ParseErrorGivesPrefixAndDescriptionAndNoMap) {
    // The first element closes itself, so the extra end tag arrives while Relationships is the
    // innermost open element. The valid "rId1" before it is not returned either: an error replaces
    // the whole map.
    const std::string text = rels("<Relationship Id=\"rId1\" Target=\"a.xml\"/></Relationship>");
    const auto map = read_relationship_map(text, "xlsx: rels parse error: ");
    ASSERT_FALSE(map);
    EXPECT_EQ(map.error().message,
              "xlsx: rels parse error: mismatched end tag: expected </Relationships>, found </Relationship>");

    // A bare ampersand in character data fails the parse, unlike a bad reference inside a Target,
    // which costs only that entry. Only the start of the message is compared, leaving its
    // remaining detail free to change.
    const auto reference = read_relationship_map("<a>&</a>", "opc: rels parse error: ");
    ASSERT_FALSE(reference);
    EXPECT_TRUE(reference.error().message.starts_with("opc: rels parse error: ill-formed reference"))
        << reference.error().message;
}

TEST(ReadRelationshipMap, KeepsTheFirstTenThousand) {
    std::string body;
    for (int i = 1; i <= 10001; ++i) {
        body += "<Relationship Id=\"rId" + std::to_string(i) + "\" Target=\"t" + std::to_string(i) + "\"/>\n";
    }
    const auto map = read_relationship_map(rels(body), "p: ");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), MAX_RELATIONSHIPS);
    EXPECT_EQ(map->at("rId10000"), "t10000");
    EXPECT_FALSE(map->contains("rId10001"));

    // Reading stops at the 10000th entry, so a fault after it is never seen.
    std::string broken = "<Relationships>";
    for (int i = 1; i <= 10000; ++i) {
        broken += "<Relationship Id=\"" + std::to_string(i) + "\" Target=\"t\"/>";
    }
    broken += "</Wrong>";
    EXPECT_TRUE(read_relationship_map(broken, "p: "));
    // One entry fewer, and the fault is reached.
    const std::string fewer = "<Relationships><Relationship Id=\"x\" Target=\"t\"/></Wrong>";
    EXPECT_FALSE(read_relationship_map(fewer, "p: "));

    // Repeated Ids never fill the map.
    std::string repeated;
    // The limit counts distinct Ids, not elements: all 20000 are read, and the last target,
    // "t19999", wins.
    for (int i = 0; i < 20000; ++i) repeated += "<Relationship Id=\"same\" Target=\"t" + std::to_string(i) + "\"/>";
    const auto one = read_relationship_map(rels(repeated), "p: ");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1u);
    EXPECT_EQ(one->at("same"), "t19999");
}

// The table must answer every look-up as the map does, whatever the part
// holds: repeated Ids, values with references or broken ones, missing
// attributes, prefixed names, parse errors, and parts at and past the
// size where the map stops reading.
void expect_table_matches_map(const std::string& text) {
    const auto map = read_relationship_map(text, "p: ");
    const auto table = read_relationship_table(text, "p: ");
    // A fatal assertion leaves only this helper, so the calling test carries on with its next
    // part.
    ASSERT_EQ(map.has_value(), table.has_value()) << text;
    if (!map) {
        EXPECT_EQ(map.error().message, table.error().message);
        return;
    }
    EXPECT_EQ(map->empty(), table->empty());
    // This direction shows that the table holds everything in the map; the look-ups after it show
    // that it holds nothing extra.
    for (const auto& [id, target] : *map) {
        const auto found = table->find(id);
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(*found, target) << id;
    }
    // Ids the map lacks: every Id written in the part (which includes ones
    // whose element was skipped) and some never written.
    for (std::size_t at = text.find("Id="); at != std::string::npos; at = text.find("Id=", at + 1)) {
        // Skips "Id=" and the opening quote, four characters, then reads to the next quote. For
        // Id="rId1" found at 10, the value starts at 14 and the quote is at 18, giving length 4.
        // The text is taken raw, so "a&amp;" is looked up undecoded and must be absent although
        // the map holds "a&".
        const std::string id = text.substr(at + 4, text.find_first_of("\"'", at + 4) - at - 4);
        if (!map->contains(id)) {
            EXPECT_FALSE(table->find(id)) << id;
        }
    }
    for (const std::string_view absent : {"", "rId", "rId0", "zzz"}) {
        // Compared with the map instead of being expected absent, since some generated parts do
        // define "rId0".
        EXPECT_EQ(table->find(absent).has_value(), map->contains(absent)) << absent;
    }
}

TEST(ReadRelationshipTable, AnswersAsTheMap) {
    const std::vector<std::string> fixed = {
        "",
        rels(""),
        rels("<Relationship Id=\"rId1\" Type=\"t\" Target=\"slides/slide1.xml\"/>"
             "<Relationship Id=\"rId2\" Target=\"a&amp;b.xml\" TargetMode=\"External\"></Relationship>"
             "<r:Relationship r:Id=\"rId3\" r:Target=\"prefixed.xml\"/>"
             "<Relationship Id=\"noTarget\"/><Relationship Target=\"noId.xml\"/>"
             "<Relationship Id=\"badTarget\" Target=\"x&nbsp;y\"/>"
             "<Relationship Id=\"rId1\" Target=\"replaced.xml\"/>"
             "<Other Id=\"rId9\" Target=\"other.xml\"/><Relationship Id=\"RID1\" Target=\"case.xml\"/>"),
        rels("<Relationship Id=\"a&amp;\" Target=\"&lt;x&gt;\"/><Relationship Id=\"a&amp;\" Target=\"y\"/>"),
        "<Relationships><Relationship Id='a' Target='b'>",
        rels("<Relationship Id=\"rId1\" Target=\"a.xml\"/></Relationship>"),
        "<a>&</a>",
    };
    for (const std::string& text : fixed) expect_table_matches_map(text);

    // Random parts over a few Ids, so that most repeat.
    test::TestRandom random(18);
    const std::vector<std::string_view> values = {"s1.xml", "a&amp;b", "&#x41;", "bad&zz;", "", "&lt;&gt;"};
    for (int round = 0; round < 300; ++round) {
        std::string body;
        const std::uint32_t count = random.next() % 40;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Twelve numbers, each with or without an escaped ampersand, allow at most 24 Ids for
            // up to 39 elements.
            const std::string id = "rId" + std::to_string(random.next() % 12) + (random.next() % 7 == 0 ? "&amp;" : "");
            const std::string_view target = values[random.next() % values.size()];
            // One case in six omits the target, one reverses the attributes with mixed quotes and
            // an explicit end tag, and the other four use the plain form.
            switch (random.next() % 6) {
                case 0:
                    body += "<Relationship Id=\"" + id + "\"/>";
                    break;
                case 1:
                    body += "<Relationship Target=\"" + std::string(target) + "\" Id='" + id + "'></Relationship>";
                    break;
                default:
                    body += "<Relationship Id=\"" + id + "\" Target=\"" + std::string(target) + "\"/>";
                    break;
            }
        }
        // About one part in ten gets a mismatched end tag, so the error path is compared too.
        if (random.next() % 10 == 0) body += "</Wrong>";
        expect_table_matches_map(rels(body));
    }

    // At and past the number of entries where the map stops reading.
    for (const int total : {9999, 10000, 10001}) {
        std::string body;
        for (int i = 1; i <= total; ++i) {
            // The remainder keeps the distinct Ids at 9000 while the elements reach 10001: element
            // 9001 reuses "rId1" and replaces "t1" with "t9001". A table that counted elements
            // towards the limit would stop too early and miss the late replacements or the wrong
            // end tag.
            body += "<Relationship Id=\"rId" + std::to_string(i % 9000) + "\" Target=\"t" + std::to_string(i) +
                    "\"/>";
        }
        expect_table_matches_map(rels(body));
        expect_table_matches_map(rels(body + "</Wrong>"));
    }
    // Here every Id is distinct, so the map fills at exactly the last element. Whatever follows
    // must go unnoticed by both readers: neither the wrong end tag nor the late target for "1" may
    // have an effect.
    std::string distinct = "<Relationships>";
    for (int i = 1; i <= 10000; ++i) distinct += "<Relationship Id=\"" + std::to_string(i) + "\" Target=\"t\"/>";
    expect_table_matches_map(distinct + "</Wrong>");
    expect_table_matches_map(distinct + "<Relationship Id=\"1\" Target=\"late\"/>");
}

}  // namespace
}  // namespace docsift
