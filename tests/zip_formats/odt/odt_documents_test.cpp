// extract_odt on documents written by real producers: the committed
// fixtures of tests/data/odt (pandoc and LibreOffice; see
// scripts/make_epub_odt_fixtures.py) against their checked texts, and they
// and every .odt of the public corpus for robustness.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"

namespace docsift {
namespace {

namespace fs = std::filesystem;
using test::bytes_of;
using test::read_file;

fs::path fixture(const std::string& name) { return test::test_data() / "odt" / name; }

TEST(OdtDocuments, FixturesFromRealProducers) {
    for (const std::string name : {"pandoc_features", "libreoffice_features", "libreoffice_from_docx"}) {
        const std::string package = read_file(fixture(name + ".odt"));
        const std::string expected = read_file(fixture(name + ".expected.txt"));
        const ExtractResult result = extract_odt(bytes_of(package), ExtractLimits::defaults());
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message;
        EXPECT_EQ(*result, expected) << name;
    }
}

TEST(OdtDocuments, CommandLineWritesTheTextByteForByte) {
    const test::RunResult run = test::run_docsift({fixture("libreoffice_from_docx.odt").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, read_file(fixture("libreoffice_from_docx.expected.txt")));
}

TEST(OdtDocuments, ServiceLimitsLeaveASmallDocumentUnchanged) {
    // The fixture's text is far below 50 MiB, so the service limits change
    // nothing.
    const test::RunResult run =
        test::run_docsift({"--service-limits", fixture("pandoc_features.odt").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, read_file(fixture("pandoc_features.expected.txt")));
}

// Under every set of limits, a tiny output cap included, each document gives
// text or one clean error.
void expect_text_or_clean_error_under_every_limit(const std::vector<fs::path>& documents) {
    ExtractLimits tiny = ExtractLimits::defaults();
    tiny.max_output_bytes = 64;
    for (const fs::path& path : documents) {
        const std::string package = read_file(path);
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service(), tiny}) {
            const ExtractResult result = extract_odt(bytes_of(package), limits);
            test::expect_text_or_clean_error(result, path, {"zip: ", "odt: "});
        }
    }
}

TEST(OdtDocuments, FixturesGiveTextOrOneCleanError) {
    const std::vector<fs::path> documents = test::files_under(test::test_data() / "odt", {".odt"});
    ASSERT_FALSE(documents.empty()) << test::test_data();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(OdtDocuments, PublicCorpusGivesTextOrOneCleanError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const std::vector<fs::path> documents = test::public_corpus_files({".odt"});
    ASSERT_FALSE(documents.empty()) << test::public_corpus();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(OdtDocuments, PublicCorpusSamples) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    struct Sample {
        const char* file;
        const char* expected;  // the whole text, or the error message
        bool fails;
    };
    const Sample samples[] = {
        {"jgm+pandoc/footnote.odt", "Some text[^1] with a footnote.\n\n[^1]: Footnote text", false},
        // An endnote is not a note: its label and text stay where it stands.
        {"jgm+pandoc/endnote.odt", "Some textiEndnote text\n\n with an endnote.", false},
        {"jgm+pandoc/tab.odt", "Three tabs between A and B will be converted to one Space: A\t\t\tB.", false},
        {"jgm+pandoc/externalLink.odt",
         "Here comes an [external link](http://example.com/) to example.com.", false},
        // The change log (author, date, the deleted "deleted") is left out;
        // the change marks carry no text.
        {"jgm+pandoc/trackedChanges.odt", "Some text with  and inserted text.", false},
        // Encrypted content is not UTF-8; nothing is decrypted.
        {"apache+tika/testODTEncrypted.odt",
         "zip: entry 'content.xml' is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0",
         true},
        {"apache+tika/testODTnotaZipFile.odt",
         "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
         "(has_local_header=false, detected=unknown)",
         true},
    };
    for (const Sample& sample : samples) {
        const std::string package = read_file(test::public_corpus() / sample.file);
        const ExtractResult result = extract_odt(bytes_of(package), ExtractLimits::defaults());
        if (sample.fails) {
            ASSERT_FALSE(result.has_value()) << sample.file;
            EXPECT_EQ(result.error().message, sample.expected) << sample.file;
        } else {
            ASSERT_TRUE(result.has_value()) << sample.file << ": " << result.error().message;
            EXPECT_EQ(*result, sample.expected) << sample.file;
        }
    }
    // A change log before the heading, and an annotation (kept) inside it.
    const std::string ooo3_package = read_file(test::public_corpus() / "apache+tika/testODFwithOOo3.odt");
    const ExtractResult ooo3 = extract_odt(bytes_of(ooo3_package), ExtractLimits::defaults());
    ASSERT_TRUE(ooo3.has_value()) << ooo3.error().message;
    EXPECT_TRUE(ooo3->starts_with("# Apache Tika Bart Hanssens2009-10-05T19:10:26Tika is part of the Lucene "
                                  "project.\n\nTest Document\n\nThis is a rather[^1] difficult test document, "
                                  "with interesting features.\n\n"))
        << *ooo3;
}

}  // namespace
}  // namespace docsift
