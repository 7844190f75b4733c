// extract_docx on documents written by real producers: the committed
// fixtures of tests/data/docx (pandoc, python-docx, LibreOffice; see
// scripts/make_docx_fixtures.py) against their checked texts, and they and
// every .docx of the public corpus for robustness.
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

// Runs DOCX extraction on whole files from disk and checks either the exact text or the shape of
// the error. A fixture package and its expected text share a base name, and the pandoc fixture
// must give the same text through the library call and through the command line. A shared helper
// repeats the extraction under three sets of limits for the fixture directory and for the public
// corpus, while a small table pins exact results for chosen corpus files.
fs::path fixture(const std::string& name) { return test::test_data() / "docx" / name; }

TEST(DocxDocuments, FixturesFromRealProducers) {
    for (const std::string name : {"pandoc_features", "python_docx_features", "libreoffice_features"}) {
        const std::string package = read_file(fixture(name + ".docx"));
        const std::string expected = read_file(fixture(name + ".expected.txt"));
        const ExtractResult result = extract_docx(bytes_of(package), ExtractLimits::defaults());
        // ASSERT leaves the test here because the next line dereferences the result, which needs a
        // value; a failing fixture therefore also ends the run for the names after it.
        ASSERT_TRUE(result.has_value()) << name << ": " << result.error().message;
        EXPECT_EQ(*result, expected) << name;
    }
}

TEST(DocxDocuments, CommandLineWritesTheTextByteForByte) {
    const test::RunResult run = test::run_docsift({fixture("pandoc_features.docx").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // Empty error output is demanded besides status 0, so a message printed during a successful
    // run fails too.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, read_file(fixture("pandoc_features.expected.txt")));
}

// Under every set of limits, a tiny output cap included, each document gives
// text or one clean error.
void expect_text_or_clean_error_under_every_limit(const std::vector<fs::path>& documents) {
    ExtractLimits tiny = ExtractLimits::defaults();
    // Just the output cap differs from the defaults, so a document with more than 64 bytes of text
    // can reach the cap's error path while a shorter one can still succeed.
    tiny.max_output_bytes = 64;
    for (const fs::path& path : documents) {
        const std::string package = read_file(path);
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service(), tiny}) {
            const ExtractResult result = extract_docx(bytes_of(package), limits);
            // The two prefixes are the accepted origins of an error: the archive reader and the
            // DOCX code.
            test::expect_text_or_clean_error(result, path, {"zip: ", "docx: "});
        }
    }
}

TEST(DocxDocuments, FixturesGiveTextOrOneCleanError) {
    const std::vector<fs::path> documents = test::files_under(test::test_data() / "docx", {".docx"});
    // With an empty list the helper's loop would check nothing and pass, so a wrong data directory
    // has to stop here.
    ASSERT_FALSE(documents.empty()) << test::test_data();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(DocxDocuments, PublicCorpusGivesTextOrOneCleanError) {
    // Comes before the file list is built, because the non-empty check below would fail where the
    // corpus is absent.
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const std::vector<fs::path> documents = test::public_corpus_files({".docx"});
    ASSERT_FALSE(documents.empty()) << test::public_corpus();
    expect_text_or_clean_error_under_every_limit(documents);
}

TEST(DocxDocuments, PublicCorpusSamples) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    struct Sample {
        const char* file;
        const char* expected;  // the whole text, or the error message
        bool fails;
    };
    const Sample samples[] = {
        {"apache+tika/footnotes.docx", "Eto ochen prostoy[^1] text so snoskoy\n\n[^1]: snoska",
         false},
        {"jgm+pandoc/notes.docx",
         "## A footnote\n\nTest footnote.[^1] Test endnote.[^e1]\n\n[^1]: My note.\n\n"
         "[^e1]: This is an endnote at the end of the document.",
         false},
        {"jgm+pandoc/track_changes_move.docx",
         "Here is some text.\n\nHere is the text to be moved.\n\nHere is some more text.", false},
        {"apache+tika/testWORD_boldHyperlink.docx",
         "This is a bold [hyper  **link**](http://tika.apache.org/); bold, I say. "
         "[**hyper**  link](http://tika.apache.org/); bold, I say.",
         false},
        {"jgm+pandoc/alternate_document_path.docx",
         "zip: entry 'word/document.xml' not found: specified file not found in archive", true},
    };
    for (const Sample& sample : samples) {
        const std::string package = read_file(test::public_corpus() / sample.file);
        const ExtractResult result = extract_docx(bytes_of(package), ExtractLimits::defaults());
        // The flag decides how expected is read. Both branches assert the outcome first, since a
        // failed result has no text to dereference and a successful one has no error to ask for.
        if (sample.fails) {
            ASSERT_FALSE(result.has_value()) << sample.file;
            EXPECT_EQ(result.error().message, sample.expected) << sample.file;
        } else {
            ASSERT_TRUE(result.has_value()) << sample.file << ": " << result.error().message;
            EXPECT_EQ(*result, sample.expected) << sample.file;
        }
    }
}

}  // namespace
}  // namespace docsift
