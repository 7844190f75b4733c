// Presentations written by real producers: the fixture made by
// scripts/make_xlsx_pptx_fixtures.py (expected text checked by hand), an
// encrypted presentation's container built here, and the public test
// documents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "docsift/extract.h"
#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

TEST(PptxRealFiles, ProducerFixtureGivesItsCheckedText) {
    const auto dir = test::test_data() / "pptx";
    const std::string package = test::read_file(dir / "libreoffice_impress.pptx");
    const std::string expected = test::read_file(dir / "libreoffice_impress.txt");
    for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
        const auto text = extract_pptx(bytes_of(package), limits);
        ASSERT_TRUE(text.has_value()) << text.error().message;
        EXPECT_EQ(*text, expected);
    }
    const auto run = test::run_docsift({(dir / "libreoffice_impress.pptx").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

TEST(PptxRealFiles, EncryptedPresentationIsReportedAsAnOleContainer) {
    // Office writes a password-protected presentation as an OLE compound
    // file: its signature, then 512-byte sectors.
    std::string ole = test::read_file(test::test_data() / "zip" / "not-zip" / "ole2.bin");
    ole.resize(4096, '\0');
    const auto result = extract_pptx(bytes_of(ole), ExtractLimits::defaults());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message,
              "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
              "(has_local_header=false, detected=ole2)");
}

TEST(PptxRealFiles, PublicDocumentsGiveTextOrOneCleanError) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const std::vector<std::filesystem::path> files = test::public_corpus_files({".pptx"});
    ASSERT_FALSE(files.empty()) << "no .pptx under " << test::public_corpus();
    for (const auto& path : files) {
        const std::string package = test::read_file(path);
        for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
            const auto result = extract_pptx(bytes_of(package), limits);
            test::expect_text_or_clean_error(result, path, {"zip: ", "pptx: ", "opc: "});
            if (result) {
                EXPECT_EQ(result->find("\n\n\n"), std::string::npos) << path;
            }
        }
    }
}

TEST(PptxRealFiles, PublicDocumentsSpotChecks) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto corpus = test::public_corpus();
    const auto text_of = [&](const std::filesystem::path& path) {
        const auto result = extract_pptx(bytes_of(test::read_file(corpus / path)), ExtractLimits::defaults());
        return result ? *result : "error: " + result.error().message;
    };
    // Groups are one block each; the inner boxes follow one another.
    EXPECT_NE(text_of("apache+tika/testPPT_groups.pptx").find("Text box3\nText box1\nText box2\n\nText box4"),
              std::string::npos);
    // Table cells one per line, no separators.
    EXPECT_TRUE(text_of("jgm+pandoc/pptx__tables__output.pptx")
                    .starts_with("## Slide 1\n\nA Table, with a caption\n\nRight\nLeft\nCenter\nDefault\n12\n"));
    // A presentation without slides is empty, not an error.
    EXPECT_EQ(text_of("jgm+pandoc/reference-no-slides.pptx"), "");
    EXPECT_TRUE(text_of("apache+tika/testPPT_protected_passtika.pptx").ends_with("(has_local_header=false, detected=ole2)"));
}

}  // namespace
}  // namespace docsift
