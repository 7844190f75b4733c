// The command line, exercised through the real binary: exit statuses,
// help and version output, and every kind of usage error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace docsift {
namespace {

using test::run_docsift;

// Nothing here creates a.html, so an argument list that slipped through parsing would go on to a
// path this test never wrote. Status 2 is kept apart from status 1, which the hostile-input tests
// expect for a failed extraction.
TEST(CommandLine, UsageErrorsExitWithStatusTwoAndPrintNothingOnStdout) {
    // Each inner list is what follows the program name, and the first one is empty: no path at
    // all. Format names are matched by case, and giving an option twice is an error even when both
    // values agree or the two spellings differ (--format, --format=). 18446744073709551616 is
    // 2^64, one more than 64 bits can hold; the largest value that fits is accepted in the test of
    // valid forms below.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.html", "b.html"},
        {"--bogus", "a.html"},
        {"-x", "a.html"},
        {"a.html", "--format"},
        {"--format", "Docx", "a.html"},
        {"--format", "DOCX", "a.html"},
        {"--format", "doc", "a.html"},
        {"--format", "", "a.html"},
        {"--format", "\xFF", "a.html"},
        {"--format", "html", "--format", "html", "a.html"},
        {"--format=html", "--format=htm", "a.html"},
        {"--service-limits", "--service-limits", "a.html"},
        {"--service-limits=yes", "a.html"},
        {"--service-limits=true", "a.html"},
        {"a.html", "--max-entry-bytes"},
        {"--max-entry-bytes", "-1", "a.html"},
        {"--max-entry-bytes", "1.5", "a.html"},
        {"--max-entry-bytes", "0x10", "a.html"},
        {"--max-entry-bytes", "", "a.html"},
        {"--max-entry-bytes", "+", "a.html"},
        {"--max-entry-bytes", "+-5", "a.html"},
        {"--max-entry-bytes", "++5", "a.html"},
        {"--max-entry-bytes", " 5", "a.html"},
        {"--max-entry-bytes", "5 ", "a.html"},
        {"--max-entry-bytes", "1e3", "a.html"},
        {"--max-entry-bytes", "18446744073709551616", "a.html"},
        {"--max-entry-bytes", "99999999999999999999999", "a.html"},
        {"--max-entry-bytes", "\xFF", "a.html"},
        {"--max-entry-bytes", "1", "--max-entry-bytes", "1", "a.html"},
        // An empty value after "=" is a value, not a request for the next
        // argument.
        {"--format=", "html", "a.html"},
        {"--max-entry-bytes=", "5", "a.html"},
        {"a.html", "--format="},
        // Help and version flags take no value either.
        {"--help=yes"},
        {"--version=1", "a.html"},
    };
    for (const auto& args : cases) {
        // The brackets keep empty arguments and stray spaces visible in a failure message: the "
        // 5" case shows as [--max-entry-bytes] [ 5] [a.html].
        std::string shown;
        for (const auto& a : args) shown += "[" + a + "] ";
        const auto r = run_docsift(args);
        EXPECT_EQ(r.status, 2) << shown << r.err;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_FALSE(r.err.empty()) << shown;
    }
}

TEST(CommandLine, HelpAndVersionGoToStdoutWithStatusZero) {
    const auto long_help = run_docsift({"--help"});
    EXPECT_EQ(long_help.status, 0);
    EXPECT_EQ(long_help.err, "");
    // Each text is searched for separately, so their order is free, but each must appear unbroken:
    // wrapping the long description of the entry cap over two lines would fail here. The "\n"
    // after "output caps." also pins where that line ends.
    for (const char* text : {
             "Extract plain text from docx, odt, epub, xlsx, pptx, rtf, html, and ipynb files.",
             "PATH", "FORMAT", "BYTES", "The path to the input file",
             "Override the format instead of inferring from the file extension",
             "docx, odt, epub, xlsx, pptx, rtf, html, htm, ipynb",
             "Apply the file-parser HTTP service's decompression and output caps.\n",
             "Wins over --max-entry-bytes when both are given.",
             "Override the per-zip-entry decompressed-size cap (default 1 GiB). The total-output "
             "cap and the compression-ratio check stay disabled, so this bounds memory per zip "
             "entry only. Ignored for non-zip formats (rtf, html, ipynb) and when "
             "--service-limits is set"}) {
        EXPECT_NE(long_help.out.find(text), std::string::npos) << text;
    }

    // The short help keeps the first sentence about the service limits and drops the details. The
    // check that the "Wins over" sentence is absent is what tells -h from --help, which must print
    // it.
    const auto short_help = run_docsift({"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_NE(short_help.out.find("Apply the file-parser HTTP service's decompression and output caps"),
              std::string::npos);
    EXPECT_EQ(short_help.out.find("Wins over --max-entry-bytes"), std::string::npos);

    // Help wins over everything else on the line, missing path included.
    EXPECT_EQ(run_docsift({"--format", "docx", "--help"}).status, 0);

    for (const char* flag : {"-V", "--version"}) {
        const auto version = run_docsift({flag});
        EXPECT_EQ(version.status, 0);
        // The version is a literal here, while the public API test builds its expected output from
        // the header's macro.
        EXPECT_NE(version.out.find("0.0.0"), std::string::npos);
        EXPECT_EQ(version.err, "");
    }
}

TEST(CommandLine, AcceptsEveryValidFormOfTheOptions) {
    // The extension .bin is none of the listed format names, so the format has to come from the
    // option in each case.
    test::TempDir dir;
    const std::string path = dir.write("page.bin", "<p>hi</p>");
    // A cap of 0 or 10 bytes still yields the text because html is not a zip format and ignores
    // the cap. What is tested is that the number parses: a leading "+" and leading zeros are
    // allowed, and 18446744073709551615 is 2^64 - 1.
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "html", path},
        {"--format=htm", path},
        {path, "--format", "html"},
        {"--format", "html", "--max-entry-bytes", "0", path},
        {"--format", "html", "--max-entry-bytes", "18446744073709551615", path},
        {"--format", "html", "--max-entry-bytes=007", path},
        {"--format", "html", "--max-entry-bytes", "+5", path},
        {"--format", "html", "--service-limits", "--max-entry-bytes", "10", path},
    };
    for (const auto& args : cases) {
        const auto r = run_docsift(args);
        EXPECT_EQ(r.status, 0) << args.front() << " " << r.err;
        // The comparison is exact, so the text must come out without a trailing newline.
        EXPECT_EQ(r.out, "hi");
    }
}

}  // namespace
}  // namespace docsift
