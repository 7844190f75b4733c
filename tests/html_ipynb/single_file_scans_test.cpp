// The HTML and notebook extractors give the same result, text or error,
// whichever form of their byte scans runs: the portable one, or the AVX2
// one where the CPU has it.
#include "html_ipynb/single_file_scans.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace docsift {
namespace {

using test::bytes_of;

// The result as one comparable string.
std::string outcome(const ExtractResult& result) {
    return result ? "text:" + *result : "error:" + result.error().message;
}

void expect_same_both_ways(const std::string& document, bool html, const std::string& label) {
    const auto run = [&](ScanPath path) {
        return outcome(html ? extract_html_using(bytes_of(document), path) : extract_ipynb_using(bytes_of(document), path));
    };
    const std::string portable = run(ScanPath::PORTABLE);
    const std::string fastest = run(ScanPath::FASTEST);
    ASSERT_TRUE(portable == fastest) << label << "\n--- portable:\n" << portable << "\n--- fastest:\n" << fastest;
}

// Documents glued from pieces that end plain stretches, in every
// combination and at every distance from a 32-byte block boundary: runs of
// SPACEs, other white space, the lead bytes of multi-byte white space and
// of ordinary characters, references, tags, script elements, and for JSON
// escapes, control characters and invalid UTF-8.
std::string random_document(std::mt19937& random, const std::vector<std::string>& pieces) {
    std::string doc;
    const std::size_t count = random() % 120;
    for (std::size_t k = 0; k < count; ++k) {
        if (random() % 3 == 0) {
            doc.append(random() % 40, "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36]);
        } else {
            doc += pieces[random() % pieces.size()];
        }
    }
    return doc;
}

TEST(SingleFileScans, RandomHtmlReadsAlikeBothWays) {
    const std::vector<std::string> pieces = {
        " ", "  ", "   ", "\t", "\n", "\r\n", "\v\f", "\xC2\xA0", "\xC2\x85", "\xC3\xA9", "\xE2\x80\x80",
        "\xE2\x80\x99", "\xE3\x80\x80", "\xE1\x9A\x80", "\xE1\x80\x80", "\xE5\xA0\xB1", "\xF0\x9F\x98\x80", "&amp;",
        "&nbsp;", "&#32;", "&#x2003;", "&", "&lt", "<", ">", "<p>", "</p>", "<br/>", "<div class=\"a b\">",
        "<script>x < 1</script>", "<style>p{}</style>", "<STYLE", "<!-- c -->", "\x01", "\xFF"};
    std::mt19937 random(42);
    for (int round = 0; round < 4000; ++round) {
        expect_same_both_ways(random_document(random, pieces), true, "html round " + std::to_string(round));
    }
}

// Long documents, so that the scans cross the edges of the windows they
// map ahead, with white space and stops at every distance from them.
TEST(SingleFileScans, LongRandomHtmlReadsAlikeBothWays) {
    const std::vector<std::string> pieces = {
        " ", "  ", "\n", "\t", "\xC2\xA0", "\xC3\xA9", "\xE2\x80\x80", "\xE3\x80\x80", "&amp;", "&", "<p>",
        "</p>", "<b>", "<a href=\"x y\">", "<script>a</script>", "<!-- c -->", "plain text goes on here"};
    std::mt19937 random(44);
    for (int round = 0; round < 6; ++round) {
        std::string doc;
        while (doc.size() < 150 * 1024) doc += random_document(random, pieces);
        expect_same_both_ways(doc, true, "long html round " + std::to_string(round));
    }
}

// A notebook of random cells whose sources are built from the pieces.
std::string random_notebook(std::mt19937& random, const std::vector<std::string>& string_pieces, int most_cells) {
    std::string doc = "{\n \"cells\": [";
    const int cells = static_cast<int>(random() % most_cells);
    for (int c = 0; c < cells; ++c) {
        if (c > 0) doc += ",";
        doc += "\n  {\n   \"cell_type\": \"";
        doc += random() % 2 ? "code" : "markdown";
        doc += "\",\n   \"source\": [";
        const int lines = static_cast<int>(random() % 5);
        for (int l = 0; l < lines; ++l) {
            if (l > 0) doc += ",";
            doc += '\n';
            doc.append(random() % 40, ' ');
            doc += '"';
            doc += random_document(random, string_pieces);
            doc += '"';
        }
        doc += "\n   ]\n  }";
    }
    doc += "\n ]\n}\n";
    return doc;
}

// Sources of these pieces, and now and then a piece outside any string,
// which breaks the JSON.
const std::vector<std::string> NOTEBOOK_STRING_PIECES = {
    " ", "\\n", "\\\"", "\\\\", "\\u00e9", "\\ud83d\\ude00", "\\ud83d", "\xC3\xA9", "\xE5\xA0\xB1",
    "\xF0\x9F\x98\x80", "\xFF", "\xC3", "\t", "\x01", "\"", "    indented", "x = compute(1)"};

TEST(SingleFileScans, RandomNotebooksReadAlikeBothWays) {
    const std::vector<std::string>& string_pieces = NOTEBOOK_STRING_PIECES;
    std::mt19937 random(43);
    for (int round = 0; round < 3000; ++round) {
        std::string doc = random_notebook(random, string_pieces, 6);
        if (round % 10 == 0) doc.insert(random() % doc.size(), string_pieces[random() % string_pieces.size()]);
        expect_same_both_ways(doc, false, "notebook round " + std::to_string(round));
    }
}

// Long notebooks of valid strings, so that the scans cross the edges of the
// windows they map and check ahead; every other one with one fault put in
// somewhere, in a string or between tokens.
TEST(SingleFileScans, LongRandomNotebooksReadAlikeBothWays) {
    const std::vector<std::string> string_pieces = {
        " ", "\\n", "\\\"", "\\u00e9", "\xC3\xA9", "\xE5\xA0\xB1", "\xF0\x9F\x98\x80", "    indented", "x = compute(1)"};
    std::mt19937 random(45);
    for (int round = 0; round < 8; ++round) {
        std::string doc = random_notebook(random, string_pieces, 400);
        if (round % 2 == 1) doc.insert(random() % doc.size(), 1, round % 4 == 1 ? '\xFF' : '\x80');
        expect_same_both_ways(doc, false, "long notebook round " + std::to_string(round));
    }
}

TEST(SingleFileScans, FixturesAndCorpusReadAlikeBothWays) {
    std::vector<std::filesystem::path> files = test::files_under(test::test_data(), {".html", ".htm", ".ipynb"});
    for (const auto& path : test::files_under(test::public_corpus(), {".html", ".htm", ".ipynb"})) {
        files.push_back(path);
    }
    ASSERT_FALSE(files.empty());
    for (const auto& path : files) {
        expect_same_both_ways(test::read_file(path), path.extension() != ".ipynb", path.string());
    }
}

}  // namespace
}  // namespace docsift
