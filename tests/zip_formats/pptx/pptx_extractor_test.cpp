#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

constexpr std::string_view XML_DECLARATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A slide part holding `shapes` in its shape tree.
std::string slide(std::string_view shapes) {
    return std::string(XML_DECLARATION) +
           "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
           "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
           "<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>"
           "<p:grpSpPr/>" +
           std::string(shapes) + "</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>";
}

// A text shape with one paragraph per element of `paragraphs`, each given as
// the paragraph's inner XML.
std::string shape(const std::vector<std::string>& paragraphs) {
    std::string xml =
        "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"Text\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr/>"
        "<p:txBody><a:bodyPr/><a:lstStyle/>";
    for (const auto& p : paragraphs) xml += "<a:p>" + p + "</a:p>";
    return xml + "</p:txBody></p:sp>";
}

std::string run(std::string_view text) {
    return "<a:r><a:rPr lang=\"en-US\" dirty=\"0\"/><a:t>" + std::string(text) + "</a:t></a:r>";
}

// One shape, one run per paragraph.
std::string text_shape(const std::vector<std::string>& lines) {
    std::vector<std::string> paragraphs;
    for (const auto& line : lines) paragraphs.push_back(run(line));
    return shape(paragraphs);
}

// A presentation package built slide by slide. Each slide gets relationship
// "rId<n+1>" (rId1 is the master, as producers write it) and part
// "ppt/slides/slide<n>.xml".
class TestPresentation {
public:
    TestPresentation& add_slide(std::string xml) {
        const std::string n = std::to_string(parts_.size() + 1);
        const std::string id = "rId" + std::to_string(parts_.size() + 2);
        slide_id(id);
        relationship(id, "slides/slide" + n + ".xml");
        parts_.emplace_back("ppt/slides/slide" + n + ".xml", std::move(xml));
        return *this;
    }
    TestPresentation& slide_id(std::string_view rel_id) {
        return slide_id_element("<p:sldId id=\"" + std::to_string(256 + ++ids_) + "\" r:id=\"" + std::string(rel_id) + "\"/>");
    }
    TestPresentation& slide_id_element(std::string_view element) {
        slide_ids_ += element;
        return *this;
    }
    TestPresentation& relationship(std::string_view id, std::string_view target) {
        relationships_ += "<Relationship Id=\"" + std::string(id) +
                          "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide\" "
                          "Target=\"" +
                          std::string(target) + "\"/>";
        return *this;
    }
    TestPresentation& part(std::string name, std::string xml) {
        parts_.emplace_back(std::move(name), std::move(xml));
        return *this;
    }
    TestPresentation& presentation_xml(std::string xml) {
        presentation_override_ = std::move(xml);
        return *this;
    }
    TestPresentation& rels_xml(std::string xml) {
        rels_override_ = std::move(xml);
        return *this;
    }
    TestPresentation& without(std::string name) {
        omitted_.push_back(std::move(name));
        return *this;
    }

    std::string build() const {
        const std::string presentation =
            presentation_override_
                ? *presentation_override_
                : std::string(XML_DECLARATION) +
                      "<p:presentation xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
                      "<p:sldMasterIdLst><p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
                      "<p:sldIdLst>" +
                      slide_ids_ + "</p:sldIdLst><p:sldSz cx=\"9144000\" cy=\"6858000\"/></p:presentation>";
        const std::string rels =
            rels_override_ ? *rels_override_
                           : std::string(XML_DECLARATION) +
                                 "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                 "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                 "relationships/slideMaster\" Target=\"slideMasters/slideMaster1.xml\"/>" +
                                 relationships_ + "</Relationships>";
        ZipBuilder zip;
        const auto add = [&](const std::string& name, std::string_view data) {
            for (const auto& omitted : omitted_) {
                if (omitted == name) return;
            }
            zip.add(name, data);
        };
        add("[Content_Types].xml", "<Types/>");
        add("ppt/presentation.xml", presentation);
        add("ppt/_rels/presentation.xml.rels", rels);
        // The master holds text that must never show up.
        add("ppt/slideMasters/slideMaster1.xml", slide(text_shape({"MASTER TEXT"})));
        for (const auto& [name, xml] : parts_) add(name, xml);
        return zip.build();
    }

private:
    int ids_ = 0;
    std::string slide_ids_;
    std::string relationships_;
    std::vector<std::pair<std::string, std::string>> parts_;
    std::optional<std::string> presentation_override_;
    std::optional<std::string> rels_override_;
    std::vector<std::string> omitted_;
};

std::string text_of(const std::string& package, const ExtractLimits& limits = ExtractLimits::defaults()) {
    const auto result = extract_pptx(bytes_of(package), limits);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    return result.value_or("<error>");
}

std::string error_of(const std::string& package) {
    const auto result = extract_pptx(bytes_of(package), ExtractLimits::defaults());
    EXPECT_FALSE(result.has_value()) << *result;
    return result.has_value() ? "<no error>" : result.error().message;
}

// The text of a one-slide presentation whose shape tree holds `shapes`.
std::string slide_text(std::string_view shapes) { return text_of(TestPresentation().add_slide(slide(shapes)).build()); }

TEST(PptxExtractor, TwoSlideExample) {
    const std::string package = TestPresentation()
                                    .add_slide(slide(text_shape({"Hello"}) + text_shape({"One", "Two"})))
                                    .add_slide(slide(text_shape({"Bye"})))
                                    .build();
    EXPECT_EQ(text_of(package), "## Slide 1\n\nHello\n\nOne\nTwo\n\n## Slide 2\n\nBye");
}

TEST(PptxExtractor, ShapeWalk) {
    const struct {
        std::string shapes;
        std::string text;  // after "## Slide 1\n\n"
    } cases[] = {
        // Runs join without separator; paragraphs end lines; shapes end blocks.
        {shape({run("Hel") + run("lo") , run("World")}) + text_shape({"Next"}), "Hello\nWorld\n\nNext"},
        // Line breaks, written empty or as start and end.
        {shape({run("Line1") + "<a:br><a:rPr/></a:br>" + run("Line2") + "<a:br/>" + run("Line3")}),
         "Line1\nLine2\nLine3"},
        // An empty paragraph before the first text gives no line, empty ones
        // after text no extra blank lines.
        {shape({"", "<a:endParaRPr/>", run("Text"), "", ""}) + text_shape({"After"}), "Text\n\nAfter"},
        {shape({run("A"), "", run("B")}), "A\nB"},
        // A shape without text leaves nothing, not even a blank line.
        {text_shape({"A"}) + shape({"", ""}) + "<p:cxnSp><p:nvCxnSpPr/></p:cxnSp>" + text_shape({"B"}), "A\n\nB"},
        // References.
        {text_shape({"&lt;b&gt; &amp; &#8217;&#x2019;&quot;&apos;&nbsp;&#X41;!"}), "<b> & \xE2\x80\x99\xE2\x80\x99\"'!"},
        // Text outside every shape container is ignored, also in a `t`.
        {"<a:p><a:r><a:t>loose</a:t></a:r></a:p>" + text_shape({"In"}), "In"},
        // Only `t` elements give text.
        {shape({"<a:r><a:rPr lang=\"en\"/>ignored<a:t>kept</a:t></a:r><a:fld type=\"slidenum\"><a:t>7</a:t></a:fld>"}),
         "kept7"},
        // CDATA and comments carry no text.
        {shape({"<a:r><a:t>a<![CDATA[cdata]]><!-- c -->b</a:t></a:r>"}), "ab"},
        // A group is one block; its inner shapes close without a blank line.
        {"<p:grpSp><p:nvGrpSpPr/>" + text_shape({"G1"}) + text_shape({"G2"}) + "</p:grpSp>" + text_shape({"After"}),
         "G1\nG2\n\nAfter"},
        // Nested groups are still one block; a trailing empty paragraph and a
        // picture add nothing.
        {"<p:grpSp><p:nvGrpSpPr/>" + text_shape({"G1"}) + "<p:grpSp><p:nvGrpSpPr/>" + text_shape({"G2"}) +
             shape({run("G3"), "<a:endParaRPr lang=\"en-US\"/>"}) + "</p:grpSp></p:grpSp><p:grpSp>" +
             text_shape({"After"}) + "<p:pic><p:nvPicPr/><p:blipFill/><p:spPr/></p:pic></p:grpSp>",
         "G1\nG2\nG3\n\nAfter"},
        // Tables: each cell paragraph on its own line, no separators.
        {"<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tblGrid/>"
         "<a:tr><a:tc><a:txBody><a:p>" + run("r1c1") + "</a:p></a:txBody></a:tc>"
         "<a:tc><a:txBody><a:p>" + run("r1c2") + "</a:p></a:txBody></a:tc></a:tr>"
         "<a:tr><a:tc><a:txBody><a:p>" + run("r2c1") + "</a:p><a:p>" + run("more") + "</a:p></a:txBody></a:tc></a:tr>"
         "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>",
         "r1c1\nr1c2\nr2c1\nmore"},
        // Of an mc:AlternateContent only the Fallback is read.
        {"<mc:AlternateContent xmlns:mc=\"mc\"><mc:Choice Requires=\"p14\">" + text_shape({"choice"}) +
             "</mc:Choice><mc:Fallback>" + text_shape({"fallback"}) + "</mc:Fallback></mc:AlternateContent>",
         "fallback"},
        {shape({"<mc:AlternateContent><mc:Choice Requires=\"x\">" + run("choice") + "<a:br/></mc:Choice><mc:Fallback>" +
                run("fallback") + "</mc:Fallback></mc:AlternateContent>"}),
         "fallback"},
        // An empty Choice opens nothing.
        {shape({"<mc:Choice/>" + run("after empty choice")}), "after empty choice"},
        // Text runs taken as they stand, white space included.
        {text_shape({"  spaced  "}) + text_shape({"x"}), "  spaced  \n\nx"},
        {"<p:sp><p:txBody><a:p><a:r><a:t>a\tb</a:t></a:r></a:p></p:txBody></p:sp>", "a\tb"},
        // A `t` inside a `t`: the inner end tag ends the text, whether the
        // inner text is plain or not.
        {shape({"<a:r><a:t>out<a:t>in</a:t>after</a:t></a:r>"}), "outin"},
        {shape({"<a:r><a:t><a:t>in &amp; on</a:t>after</a:t>" + run("next") + "</a:r>"}), "in & onnext"},
        // A `t` closed by its own end tag or by nothing, and text after it.
        {shape({"<a:r><a:t></a:t>x<a:t/>y" + run("z") + "</a:r>"}), "z"},
        // Prefixes do not matter, names are case-sensitive.
        {"<sp><txBody><p><r><t>bare</t></r></p></txBody></sp><p:SP><a:p>" + run("upper") + "</a:p></p:SP>", "bare"},
    };
    for (const auto& c : cases) EXPECT_EQ(slide_text(c.shapes), "## Slide 1\n\n" + c.text) << c.shapes;
}

TEST(PptxExtractor, SlideListAndNumbering) {
    // The second id has no relationship: slide 3 keeps its number.
    const std::string gap = TestPresentation()
                                .add_slide(slide(text_shape({"one"})))
                                .slide_id("rId99")
                                .add_slide(slide(text_shape({"three"})))
                                .build();
    EXPECT_EQ(text_of(gap), "## Slide 1\n\none\n\n## Slide 3\n\nthree");

    // A relationship whose part is missing also uses its number up.
    const std::string missing_part = TestPresentation()
                                         .add_slide(slide(text_shape({"one"})))
                                         .add_slide(slide(text_shape({"two"})))
                                         .add_slide(slide(text_shape({"three"})))
                                         .without("ppt/slides/slide2.xml")
                                         .build();
    EXPECT_EQ(text_of(missing_part), "## Slide 1\n\none\n\n## Slide 3\n\nthree");

    // Numbers follow the list, not the part names; an id listed twice gives
    // the slide twice.
    const std::string reordered = TestPresentation()
                                      .slide_id("rId7")
                                      .slide_id("rId3")
                                      .slide_id("rId7")
                                      .relationship("rId3", "slides/slide3.xml")
                                      .relationship("rId7", "/ppt/slides/../slides/slide7.xml")
                                      .part("ppt/slides/slide3.xml", slide(text_shape({"third part"})))
                                      .part("ppt/slides/slide7.xml", slide(text_shape({"seventh part"})))
                                      .build();
    EXPECT_EQ(text_of(reordered),
              "## Slide 1\n\nseventh part\n\n## Slide 2\n\nthird part\n\n## Slide 3\n\nseventh part");

    // A slide without text still shows its header.
    EXPECT_EQ(text_of(TestPresentation().add_slide(slide("")).add_slide(slide(text_shape({"x"}))).build()),
              "## Slide 1\n\n## Slide 2\n\nx");
}

TEST(PptxExtractor, SlideIdsComeFromPrefixedIdAttributesOnly) {
    const struct {
        std::string_view element;
        std::string_view text;
    } cases[] = {
        {"<p:sldId id=\"256\" r:id=\"rId2\"/>", "## Slide 1\n\nyes"},
        {"<p:sldId r:id=\"rId2\" id=\"256\"></p:sldId>", "## Slide 1\n\nyes"},
        {"<sldId rel:id=\"rId2\"/>", "## Slide 1\n\nyes"},
        {"<p:sldId r:id=\"rId&#50;\"/>", "## Slide 1\n\nyes"},
        // The numeric id never matches, even when it names a relationship.
        {"<p:sldId id=\"rId2\"/>", ""},
        {"<p:sldId r:Id=\"rId2\"/>", ""},
        // The first prefixed id decides; one that cannot be unescaped adds nothing.
        {"<p:sldId a:id=\"rId9\" r:id=\"rId2\"/>", ""},
        {"<p:sldId a:id=\"rId&nbsp;\" r:id=\"rId2\"/>", ""},
        // Element names are matched on their local name, case-sensitively.
        {"<p:sldid r:id=\"rId2\"/>", ""},
    };
    for (const auto& c : cases) {
        const std::string package = TestPresentation()
                                        .slide_id_element(c.element)
                                        .relationship("rId2", "slides/slide1.xml")
                                        .relationship("rId9", "slides/missing.xml")
                                        .part("ppt/slides/slide1.xml", slide(text_shape({"yes"})))
                                        .build();
        EXPECT_EQ(text_of(package), c.text) << c.element;
    }
}

TEST(PptxExtractor, MalformedSlideIsCutOut) {
    const std::string package = TestPresentation()
                                    .add_slide(slide(text_shape({"before"})))
                                    .add_slide(slide(text_shape({"lost"}) + "<p:sp><a:p></p:sp>"))
                                    .add_slide(slide(text_shape({"not UTF-8 \xFF"})))
                                    .add_slide(slide(text_shape({"after"})))
                                    .build();
    EXPECT_EQ(text_of(package), "## Slide 1\n\nbefore\n\n## Slide 4\n\nafter");
}

TEST(PptxExtractor, EmptyListsGiveEmptyText) {
    EXPECT_EQ(text_of(TestPresentation().build()), "");
    EXPECT_EQ(text_of(TestPresentation().relationship("rId2", "slides/slide1.xml")
                          .part("ppt/slides/slide1.xml", slide(text_shape({"x"})))
                          .build()),
              "");
    EXPECT_EQ(text_of(TestPresentation().add_slide(slide(text_shape({"x"}))).rels_xml("<Relationships/>").build()), "");
    EXPECT_EQ(text_of(TestPresentation().add_slide(slide(text_shape({"x"}))).presentation_xml("").build()), "");
    // A presentation with no slide list at all, as a template is written.
    EXPECT_EQ(text_of(TestPresentation()
                          .presentation_xml("<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldMasterIdLst>"
                                            "<p:sldMasterId id=\"2147483648\" r:id=\"rId1\"/></p:sldMasterIdLst>"
                                            "<p:sldSz cx=\"9144000\" cy=\"5143500\"/></p:presentation>")
                          .build()),
              "");
}

TEST(PptxExtractor, MandatoryPartsAndTheirMessages) {
    const std::string no_presentation =
        error_of(TestPresentation().add_slide(slide("")).without("ppt/presentation.xml").build());
    EXPECT_TRUE(no_presentation.starts_with("zip: entry 'ppt/presentation.xml' not found: ")) << no_presentation;

    const std::string broken = error_of(TestPresentation().presentation_xml("<p:presentation></p:sldIdLst>").build());
    EXPECT_TRUE(broken.starts_with("pptx: presentation.xml parse error: ")) << broken;

    const std::string no_rels =
        error_of(TestPresentation().add_slide(slide("")).without("ppt/_rels/presentation.xml.rels").build());
    EXPECT_TRUE(no_rels.starts_with("zip: entry 'ppt/_rels/presentation.xml.rels' not found: ")) << no_rels;

    const std::string bad_rels =
        error_of(TestPresentation().add_slide(slide("")).rels_xml("<Relationships></Relationship>").build());
    EXPECT_TRUE(bad_rels.starts_with("opc: rels parse error: ")) << bad_rels;

    // The presentation is read first: its fault wins over missing relationships.
    const std::string both = error_of(
        TestPresentation().presentation_xml("<a></b>").without("ppt/_rels/presentation.xml.rels").build());
    EXPECT_TRUE(both.starts_with("pptx: presentation.xml parse error: ")) << both;

    const std::string not_zip = error_of("PK\x03\x04 truncated");
    EXPECT_TRUE(not_zip.starts_with("zip: failed to open archive: ")) << not_zip;
    EXPECT_TRUE(not_zip.ends_with("(has_local_header=true)")) << not_zip;

    for (const std::string& message : {no_presentation, broken, no_rels, bad_rels, not_zip}) {
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(PptxExtractor, OutputCapStopsQuietly) {
    const std::string package = TestPresentation()
                                    .add_slide(slide(text_shape({"aaaa", "bbbb", "cccc"})))
                                    .add_slide(slide(text_shape({"second"})))
                                    .build();
    const std::string short_slides = TestPresentation()
                                         .add_slide(slide(text_shape({"ab"})))
                                         .add_slide(slide(text_shape({"cd"})))
                                         .add_slide(slide(text_shape({"ef"})))
                                         .build();
    const std::string broken = TestPresentation()
                                   .add_slide(slide(text_shape({"first"}) + "<p:sp></oops>"))
                                   .add_slide(slide(text_shape({"second"})))
                                   .build();
    // "## Slide 1\n\n" is 12 bytes.
    const struct {
        const std::string* package;
        std::uint64_t cap;
        std::string_view text;
    } cases[] = {
        // Text events are taken until the output is past the cap.
        {&package, 13, "## Slide 1\n\naaaa"},
        {&package, 17, "## Slide 1\n\naaaa\nbbbb"},
        // A header already past the cap ends the slide and the extraction.
        {&package, 11, "## Slide 1"},
        {&package, 0, "## Slide 1"},
        // "ab" and its paragraph and shape ends make 16 bytes: a cap of 16
        // stops after the slide, 17 admits the next header only.
        {&short_slides, 16, "## Slide 1\n\nab"},
        {&short_slides, 17, "## Slide 1\n\nab\n\n## Slide 2"},
        // A slide whose header passes the cap is not read on, so a fault
        // further on in its part is never seen and the header stays.
        {&broken, 5, "## Slide 1"},
        {&broken, 100, "## Slide 2\n\nsecond"},
    };
    for (const auto& c : cases) {
        ExtractLimits limits = ExtractLimits::defaults();
        limits.max_output_bytes = c.cap;
        EXPECT_EQ(text_of(*c.package, limits), c.text) << c.cap;
    }
    ExtractLimits uncapped = ExtractLimits::defaults();
    uncapped.max_output_bytes.reset();
    EXPECT_EQ(text_of(package, uncapped), "## Slide 1\n\naaaa\nbbbb\ncccc\n\n## Slide 2\n\nsecond");
}

TEST(PptxExtractor, TenThousandSlidesAtMost) {
    TestPresentation presentation;
    presentation.relationship("rId2", "slides/slide1.xml").part("ppt/slides/slide1.xml", slide(text_shape({"s"})));
    for (int i = 0; i < 10001; ++i) presentation.slide_id("rId2");
    const std::string text = text_of(presentation.build());
    EXPECT_NE(text.find("## Slide 10000\n\ns"), std::string::npos);
    EXPECT_EQ(text.find("## Slide 10001"), std::string::npos);
}

}  // namespace
}  // namespace docsift
