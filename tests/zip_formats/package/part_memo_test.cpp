// A part named many times is read and converted once per extraction; what
// the later mentions give must be exactly what reading it afresh gives. The
// oracle is the same package with every mention naming a copy of its own:
// copies are read one by one, so both must extract alike under every cap.
#include "zip_formats/package/part_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

enum class Kind { Good, Broken, Unreadable, Missing };

// Good parts, parts that fail half-way, parts that cannot be read (not
// UTF-8, or not decodable), and names with no entry, interleaved so that
// repeats follow successes and failures alike.
const std::vector<Kind> MENTIONS = {Kind::Good,   Kind::Broken, Kind::Good,    Kind::Unreadable,
                                    Kind::Good,   Kind::Missing, Kind::Broken, Kind::Good,
                                    Kind::Unreadable, Kind::Good, Kind::Broken, Kind::Good};

enum class Naming {
    Shared,   // every mention of a kind names one entry
    Copies,   // every mention names its own entry, with its own data
    Aliases,  // every mention names its own entry, all pointing at one local header per kind
};

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Good: return "good";
        case Kind::Broken: return "broken";
        case Kind::Unreadable: return "unreadable";
        case Kind::Missing: return "missing";
    }
    return "";
}

std::string part_name(std::size_t mention, Naming naming) {
    const std::string base = kind_name(MENTIONS[mention]);
    return naming == Naming::Shared ? base : base + std::to_string(mention);
}

// The parts of one format and where its mentions live.
struct Format {
    std::string part_folder;  // entry folder of the mentioned parts, with '/'
    std::string extension;    // of the mentioned parts
    std::string good, broken, unreadable;
    // The fixed parts, given the targets of the mentions in order.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::vector<std::string>&)> fixed;
    std::function<ExtractResult(ByteView, const ExtractLimits&)> extract;
};

std::string build(const Format& format, Naming naming) {
    std::vector<std::string> targets;
    for (std::size_t i = 0; i < MENTIONS.size(); ++i) targets.push_back(part_name(i, naming) + format.extension);
    ZipBuilder zip;
    // Each kind's first entry, at the offset that its aliases point to.
    std::vector<std::pair<Kind, std::uint64_t>> first_offsets;
    std::uint64_t offset = 0;
    std::vector<std::string> added;
    for (std::size_t i = 0; i < MENTIONS.size(); ++i) {
        const Kind kind = MENTIONS[i];
        if (kind == Kind::Missing) continue;
        const std::string name = format.part_folder + targets[i];
        if (std::find(added.begin(), added.end(), name) != added.end()) continue;
        added.push_back(name);
        const std::string& data = kind == Kind::Good ? format.good : kind == Kind::Broken ? format.broken
                                                                                      : format.unreadable;
        const std::string deflated = ZipBuilder::deflate(data);
        ZipBuilder::EntryOptions options;
        const auto first = std::find_if(first_offsets.begin(), first_offsets.end(),
                                        [&](const auto& known) { return known.first == kind; });
        if (naming == Naming::Aliases && first != first_offsets.end()) {
            options.local_header_offset = first->second;
        } else {
            first_offsets.emplace_back(kind, offset);
        }
        zip.add_raw(name, deflated, 8, ZipBuilder::crc32_of(data), data.size(), options);
        offset += 30 + name.size() + deflated.size();
    }
    for (const auto& [name, data] : format.fixed(targets)) zip.add(name, data);
    return zip.build();
}

std::string describe(const ExtractResult& result) {
    return result ? "text: " + *result : "error: " + result.error().message;
}

void expect_reuse_matches_fresh_reads(const Format& format) {
    const std::string shared = build(format, Naming::Shared);
    const std::string copies = build(format, Naming::Copies);
    const std::string aliases = build(format, Naming::Aliases);
    const ExtractResult full = format.extract(bytes_of(copies), ExtractLimits{});
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(describe(format.extract(bytes_of(shared), ExtractLimits{})), describe(full));
    EXPECT_EQ(describe(format.extract(bytes_of(aliases), ExtractLimits{})), describe(full));
    // Every cap from nothing to past the whole text, so that each mention
    // meets the cap before, inside and after its text.
    for (std::uint64_t cap = 0; cap <= full->size() + 64; ++cap) {
        const ExtractLimits limits{std::nullopt, std::nullopt, cap};
        const std::string expected = describe(format.extract(bytes_of(copies), limits));
        ASSERT_EQ(describe(format.extract(bytes_of(shared), limits)), expected) << "cap " << cap;
        ASSERT_EQ(describe(format.extract(bytes_of(aliases), limits)), expected) << "cap " << cap;
    }
}

// A relationships part whose relationship "r{i}" names `folder` + targets[i].
std::string relationships_part(const std::vector<std::string>& targets, std::string_view folder) {
    std::string rels = "<Relationships>";
    for (std::size_t i = 0; i < targets.size(); ++i) {
        rels.append("<Relationship Id=\"r").append(std::to_string(i)).append("\" Target=\"");
        rels.append(folder).append(targets[i]).append("\"/>");
    }
    return rels + "</Relationships>";
}

const std::string NOT_UTF8 = "<x>\x80\xFF</x>";

TEST(PartMemo, RepeatedSheetsGiveWhatFreshReadsGive) {
    Format format;
    format.part_folder = "xl/worksheets/";
    format.extension = ".xml";
    format.good = "<worksheet><sheetData><row><c><v>a</v></c><c t=\"inlineStr\"><is><t>bb</t></is></c></row>"
                  "<row><c r=\"C2\"><v>ccc</v></c></row></sheetData></worksheet>";
    format.broken = "<worksheet><sheetData><row><c><v>partial</v></c></row><row></wrong></sheetData></worksheet>";
    format.unreadable = NOT_UTF8;
    format.fixed = [](const std::vector<std::string>& targets) {
        std::string workbook = "<workbook><sheets>";
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // Headings of different lengths move where each copy starts.
            workbook.append("<sheet name=\"S").append(i % 4 * 3, 'x').append("\" r:id=\"r");
            workbook.append(std::to_string(i)).append("\"/>");
        }
        return std::vector<std::pair<std::string, std::string>>{
            {"xl/workbook.xml", workbook + "</sheets></workbook>"},
            {"xl/_rels/workbook.xml.rels", relationships_part(targets, "worksheets/")}};
    };
    format.extract = extract_xlsx;
    expect_reuse_matches_fresh_reads(format);
}

TEST(PartMemo, RepeatedSlidesGiveWhatFreshReadsGive) {
    Format format;
    format.part_folder = "ppt/slides/";
    format.extension = ".xml";
    format.good = "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Title</a:t></a:r></a:p></p:txBody>"
                  "</p:sp><p:sp><p:txBody><a:p><a:r><a:t>one</a:t></a:r><a:br/><a:r><a:t>two</a:t></a:r></a:p>"
                  "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    format.broken = "<p:sld><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>partial</a:t></a:r></a:p>"
                    "</p:txBody></p:sp></p:wrong></p:cSld></p:sld>";
    format.unreadable = NOT_UTF8;
    format.fixed = [](const std::vector<std::string>& targets) {
        std::string presentation = "<p:presentation><p:sldIdLst>";
        for (std::size_t i = 0; i < targets.size(); ++i) {
            presentation.append("<p:sldId id=\"").append(std::to_string(256 + i)).append("\" r:id=\"r");
            presentation.append(std::to_string(i)).append("\"/>");
        }
        return std::vector<std::pair<std::string, std::string>>{
            {"ppt/presentation.xml", presentation + "</p:sldIdLst></p:presentation>"},
            {"ppt/_rels/presentation.xml.rels", relationships_part(targets, "slides/")}};
    };
    format.extract = extract_pptx;
    expect_reuse_matches_fresh_reads(format);
}

TEST(PartMemo, RepeatedSpineItemsGiveWhatFreshReadsGive) {
    Format format;
    format.part_folder = "OEBPS/";
    format.extension = ".xhtml";
    format.good = "<html><body><h1>Chapter</h1><p>Some <b>bold</b> text.</p><p>More.</p></body></html>";
    // The converter keeps what it had before the error.
    format.broken = "<html><body><p>partial</p><p>cut</b></body></html>";
    // Not UTF-8 and no declared encoding: undecodable.
    format.unreadable = "<html><body><p>\x80\xFF</p></body></html>";
    format.fixed = [](const std::vector<std::string>& targets) {
        std::string manifest;
        std::string spine;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            const std::string id = std::string("i").append(std::to_string(i));
            manifest.append("<item id=\"").append(id).append("\" href=\"").append(targets[i]).append("\" media-type=\"application/xhtml+xml\"/>");
            spine.append("<itemref idref=\"").append(id).append("\"/>");
        }
        return std::vector<std::pair<std::string, std::string>>{
            {"META-INF/container.xml",
             "<container><rootfiles><rootfile full-path=\"OEBPS/content.opf\"/></rootfiles></container>"},
            {"OEBPS/content.opf",
             "<package><manifest>" + manifest + "</manifest><spine>" + spine + "</spine></package>"}};
    };
    format.extract = extract_epub;
    expect_reuse_matches_fresh_reads(format);
}

TEST(PartMemo, RepeatedHeadersAndFootersGiveWhatFreshReadsGive) {
    constexpr const char* W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    Format format;
    format.part_folder = "word/";
    format.extension = ".xml";
    format.good = std::string("<w:hdr ") + W +
                  "><w:p><w:r><w:t>Head</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r>"
                  "<w:r><w:endnoteReference w:id=\"3\"/></w:r></w:p>"
                  "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:hdr>";
    // Fails after adding text and a reference, both of which must go.
    format.broken = std::string("<w:hdr ") + W +
                    "><w:p><w:r><w:t>partial</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/></w:r></w:p>"
                    "</w:wrong></w:hdr>";
    format.unreadable = NOT_UTF8;
    format.fixed = [W](const std::vector<std::string>& targets) {
        constexpr const char* TYPE = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
        std::string rels = "<Relationships>";
        // The first half are headers, the rest footers.
        for (std::size_t i = 0; i < targets.size(); ++i) {
            rels.append("<Relationship Id=\"r").append(std::to_string(i)).append("\" Type=\"").append(TYPE);
            rels.append(i < targets.size() / 2 ? "header" : "footer").append("\" Target=\"").append(targets[i]).append("\"/>");
        }
        const std::string note = [](const char* kind, const char* id, const char* text) {
            return std::string("<w:") + kind + " w:id=\"" + id + "\"><w:p><w:r><w:t>" + text + "</w:t></w:r></w:p></w:" +
                   kind + ">";
        }("footnote", "1", "first note");
        return std::vector<std::pair<std::string, std::string>>{
            {"word/_rels/document.xml.rels", rels + "</Relationships>"},
            {"word/document.xml",
             std::string("<w:document ") + W + "><w:body><w:p><w:r><w:t>Body</w:t></w:r></w:p></w:body></w:document>"},
            {"word/footnotes.xml", std::string("<w:footnotes ") + W + ">" + note +
                                       "<w:footnote w:id=\"2\"><w:p><w:r><w:t>second</w:t></w:r></w:p></w:footnote>"
                                       "</w:footnotes>"},
            {"word/endnotes.xml", std::string("<w:endnotes ") + W +
                                      "><w:endnote w:id=\"3\"><w:p><w:r><w:t>end</w:t></w:r></w:p></w:endnote>"
                                      "</w:endnotes>"}};
    };
    format.extract = extract_docx;
    expect_reuse_matches_fresh_reads(format);
}

TEST(PartMemo, StaysWithinAllowsExactlyTheRoomLeft) {
    EXPECT_TRUE(stays_within(10, 1000, std::nullopt));
    EXPECT_TRUE(stays_within(10, 5, 15));
    EXPECT_FALSE(stays_within(10, 6, 15));
    EXPECT_TRUE(stays_within(15, 0, 15));
    EXPECT_FALSE(stays_within(16, 0, 15));
    EXPECT_FALSE(stays_within(1, SIZE_MAX, UINT64_MAX));
}

}  // namespace
}  // namespace docsift
