// The XML reader over every XML part of every package among the fixtures and
// in the public corpus: real producers' markup (Word, LibreOffice, WPS, Google
// Docs, pandoc, EPUB tools) must read to the end, and every event must stay
// inside the part.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.h"
#include "zip_formats/package/opc.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/xml/xml_reader.h"
#include "zip_formats/xml/xml_text.h"

namespace docsift {
namespace {

bool is_xml_part(std::string_view name) {
    for (const std::string_view suffix : {".xml", ".rels", ".xhtml", ".opf", ".ncx", ".html", ".htm"}) {
        if (name.ends_with(suffix)) return true;
    }
    return false;
}

bool inside(std::string_view view, std::string_view whole) {
    return view.empty() ||
           (view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size());
}

// Reads all events; returns an empty string at Eof, else the error.
std::string read_all(std::string_view text, std::size_t& events) {
    XmlReader reader(text);
    for (;;) {
        const XmlEvent event = reader.next();
        ++events;
        EXPECT_TRUE(inside(event.name, text) && inside(event.text, text) && inside(event.attributes, text));
        if (event.kind == XmlEventKind::Eof) return {};
        if (event.kind == XmlEventKind::Error) {
            return "at " + std::to_string(reader.error_position()) + ": " + std::string(reader.error_description());
        }
        if (event.kind == XmlEventKind::Start || event.kind == XmlEventKind::Empty) {
            XmlAttributeIterator attributes(event.attributes);
            XmlAttribute attribute;
            while (attributes.next(attribute)) {
                EXPECT_TRUE(inside(attribute.raw_value, event.attributes));
            }
        }
    }
}

// Reads every XML part of every package in `packages`; packages that are not
// zips and parts that are not UTF-8 are passed over. More than `min_parts`
// parts must be read, or a reader that opened nothing would pass.
void expect_every_xml_part_reads_to_the_end(const std::vector<std::filesystem::path>& packages,
                                            std::size_t min_parts) {
    std::size_t parts = 0;
    std::size_t events = 0;
    std::vector<std::string> failures;
    for (const auto& path : packages) {
        const std::string bytes = test::read_file(path);
        const auto archive = open_package(test::bytes_of(bytes));
        if (!archive) continue;  // the corpus holds a few non-zip files on purpose
        for (std::size_t i = 0; i < archive->size(); ++i) {
            const std::string_view name = archive->name(i);
            if (!is_xml_part(name)) continue;
            const auto text = read_entry_text(*archive, name, ExtractLimits::defaults());
            if (!text) continue;
            ++parts;
            const std::string error = read_all(*text, events);
            if (!error.empty()) failures.push_back(path.filename().string() + " " + std::string(name) + " " + error);
            if (name.ends_with(".rels")) {
                const auto map = read_relationship_map(*text, "opc: rels parse error: ");
                EXPECT_EQ(map.has_value(), error.empty()) << path << " " << name;
            }
        }
    }
    EXPECT_GT(parts, min_parts);
    EXPECT_TRUE(failures.empty()) << [&] {
        std::string all;
        for (const auto& failure : failures) all += failure + "\n";
        return all;
    }();
    ::testing::Test::RecordProperty("xml_parts", std::to_string(parts));
    ::testing::Test::RecordProperty("events", std::to_string(events));
}

TEST(XmlCorpus, EveryXmlPartOfTheFixturePackagesReadsToTheEnd) {
    const auto packages = test::files_under(test::test_data(), {".docx", ".xlsx", ".pptx", ".odt", ".epub"});
    ASSERT_FALSE(packages.empty()) << test::test_data();
    expect_every_xml_part_reads_to_the_end(packages, 100);
}

TEST(XmlCorpus, EveryXmlPartOfThePublicPackagesReadsToTheEnd) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto packages = test::public_corpus_files({".docx", ".xlsx", ".pptx", ".odt", ".epub"});
    ASSERT_FALSE(packages.empty()) << test::public_corpus();
    expect_every_xml_part_reads_to_the_end(packages, 100);
}

}  // namespace
}  // namespace docsift
