// The pieces of docsift-batch's output: JSON lines, base64 paths, the
// mirror of the input tree under --out, the --files-from list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>

#include "batch_record.h"
#include "document_list.h"
#include "progress.h"

namespace docsift {
namespace {

TEST(BatchRecord, Base64FollowsTheStandardVectors) {
    // The lengths 0 to 6 pass through both kinds of padding twice. The last case has bytes from
    // 0x80 up, which must be taken as unsigned: 0xFF 0xFE 0x01 splits into the 6-bit values 63,
    // 63, 56 and 1, so "//4B".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x01", "//4B"},
    };
    for (const auto& [bytes, encoded] : cases) EXPECT_EQ(base64(bytes), encoded);
}

TEST(BatchRecord, FieldsComeInTheDocumentedOrder) {
    // output_bytes counts the text before escaping: 5 bytes of Title, 1 newline and 8 for the
    // quoted word make 14, though the JSON string is longer.
    DocumentRecord ok{"dir/a.docx", Format::Docx, std::string("Title\n\"quoted\""), 1234, 1.5};
    EXPECT_EQ(json_line(ok, true),
              "{\"path\":\"dir/a.docx\",\"format\":\"docx\",\"text\":\"Title\\n\\\"quoted\\\"\","
              "\"input_bytes\":1234,\"output_bytes\":14,\"ms\":1.5}\n");
    // Without the text the record still gives its size.
    EXPECT_EQ(json_line(ok, false),
              "{\"path\":\"dir/a.docx\",\"format\":\"docx\",\"input_bytes\":1234,\"output_bytes\":14,\"ms\":1.5}\n");

    // An unknown format is a JSON null, the error keeps its newline in escaped form, and a time of
    // zero is written as 0, not 0.0.
    DocumentRecord failed{"a.tar.gz", std::nullopt,
                          Unexpected(std::string("error: unsupported extension '.gz'\n")), 0, 0};
    EXPECT_EQ(json_line(failed, true),
              "{\"path\":\"a.tar.gz\",\"format\":null,\"error\":\"error: unsupported extension '.gz'\\n\","
              "\"input_bytes\":0,\"output_bytes\":0,\"ms\":0}\n");
}

TEST(BatchRecord, APathThatIsNotUtf8IsKeptInBase64) {
    // 0xE9 would begin a three-byte sequence in UTF-8, but a slash follows, so this one byte
    // becomes U+FFFD in "path".
    const std::string path = "caf\xe9/x.html";
    const auto object = nlohmann::json::parse(
        json_line(DocumentRecord{path, Format::Html, std::string("t"), 1, 0.25}, true));
    EXPECT_EQ(object["path"], "caf\xEF\xBF\xBD/x.html");
    // The base64 form is made from the original bytes, not from the replaced ones, so the file can
    // still be found by it.
    EXPECT_EQ(object["path_b64"], base64(path));
    // A path that is UTF-8 has no second form.
    EXPECT_FALSE(nlohmann::json::parse(json_line(DocumentRecord{"caf\xC3\xA9.html", Format::Html, std::string("t"), 1, 0},
                                                 true))
                     .contains("path_b64"));
}

TEST(BatchRecord, EveryTextReadsBackTheSame) {
    std::string ascii;
    // Appending one char at a time also puts the NUL byte into the string, where a C string
    // literal would end.
    for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
    // The last case is written as split literals because b is a hex digit and would otherwise be
    // read as part of the escape \xFF.
    const std::pair<std::string, std::string> cases[] = {
        {ascii, ascii},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"q\" \\", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \"q\" \\"},
        // Not UTF-8 (no extractor writes that): replaced, never invalid JSON.
        {"a\xFF" "b\xC3", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
    };
    for (const auto& [text, read_back] : cases) {
        const auto object = nlohmann::json::parse(json_line(DocumentRecord{"a.html", Format::Html, text, 1, 0}, true));
        EXPECT_EQ(object["text"].get<std::string>(), read_back);
        // The size is that of the text handed in: 4 bytes in the last case, although 8 are read
        // back after the replacements.
        EXPECT_EQ(object["output_bytes"], text.size());
    }
}

TEST(BatchRecord, AnEscapeIsFoundAtEveryPlaceOfAWord) {
    // Runs are scanned a block (8 or 16 bytes) at a time: each byte that
    // needs an escape, at each place of two blocks and after them, next to
    // bytes from 0x80 up.
    for (const char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'a');
            text[at] = special;
            // Two bytes replace two, so the text stays 40 long. At places 38 and 39 there is no
            // room for the pair, and the special byte stands near the end without it.
            if (at + 2 < text.size()) text.replace(at + 1, 2, "\xC3\xA9");
            const std::string line = json_line(DocumentRecord{"a.html", Format::Html, text, 1, 0}, true);
            const auto object = nlohmann::json::parse(line);
            EXPECT_EQ(object["text"].get<std::string>(), text) << "at " << at;
        }
    }
}

TEST(BatchRecord, TheLineWriterWritesWhatJsonLineMakes) {
    // A text of several buffers, dense with escapes and split anywhere by
    // the buffer's slices, between two small lines.
    std::string text;
    // The pieces are 4, 5 and 6 bytes long, so escapes and multi-byte characters fall at shifting
    // distances from the buffer's edges.
    for (std::size_t i = 0; text.size() < 3 * LineWriter::CAPACITY + 7; ++i) {
        text += i % 3 == 0 ? "\t\xC3\xA9\"" : i % 3 == 1 ? "cell\n" : "\x02\\ \xE2\x82\xAC";
    }
    const DocumentRecord records[] = {
        {"a.html", Format::Html, std::string("first"), 5, 0.5},
        {"b.xlsx", Format::Xlsx, text, 9, 1},
        {"c.rtf", std::nullopt, Unexpected(std::string("error: bad\n")), 0, 0},
    };
    std::string expected;
    for (const DocumentRecord& record : records) expected += json_line(record, true);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // The writer works on the descriptor and not through stdio, so nothing is pending in the FILE
    // when it is rewound and read below.
    LineWriter writer(fileno(file));
    for (const DocumentRecord& record : records) EXPECT_EQ(writer.add(json_line_parts(record, true)), WriteOutcome::Written);
    EXPECT_EQ(writer.flush(), WriteOutcome::Written);
    // One byte more than expected, so that surplus output shows up as a longer string instead of
    // being cut off.
    std::string written(expected.size() + 1, '\0');
    std::rewind(file);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_TRUE(written == expected);

    // A write that fails is reported, with its errno, by every call after.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "no /dev/full";
    LineWriter failing(full);
    // The large record comes first because it cannot fit in the buffer: add() itself has to write
    // and meet the error. The small one after it would fit, and must fail all the same.
    EXPECT_EQ(failing.add(json_line_parts(records[1], true)), WriteOutcome::Failed);
    EXPECT_EQ(failing.error_number(), ENOSPC);
    EXPECT_EQ(failing.add(json_line_parts(records[0], true)), WriteOutcome::Failed);
    EXPECT_EQ(failing.flush(), WriteOutcome::Failed);
    ::close(full);
}

TEST(BatchRecord, MillisecondsAreRoundedToTheMicrosecond) {
    // 2.0004999 ms is 2000.4999 microseconds, which rounds down to 2000.
    const auto object = nlohmann::json::parse(json_line(DocumentRecord{"a.rtf", Format::Rtf, std::string(), 0, 2.0004999}, true));
    EXPECT_DOUBLE_EQ(object["ms"].get<double>(), 2.0);
}

TEST(BatchRecord, EveryDocumentHasAFileOfItsOwnUnderTheOutputFolder) {
    // The mirror is made from the path's text alone: empty and "." parts are dropped, and each
    // ".." becomes "__" without cancelling the folder before it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"report.docx", "out/report.docx.md"},
        {"report.odt", "out/report.odt.md"},  // beside report.docx, not in its place
        {"./a//b/./c.rtf", "out/a/b/c.rtf.md"},
        {"/abs/path/x.html", "out/abs/path/x.html.md"},
        {"../up/x.html", "out/__/up/x.html.md"},  // never outside the folder
        {"a/../../x.html", "out/a/__/__/x.html.md"},
    };
    for (const auto& [path, mirrored] : cases) EXPECT_EQ(mirror_path("out", path), mirrored) << path;
    EXPECT_EQ(mirror_path("out/", "x.rtf"), "out/x.rtf.md");
}

TEST(DocumentList, BlankEntriesOfAListAreLeftOut) {
    using Paths = std::vector<std::string>;
    EXPECT_EQ(split_path_list("\n\na.docx\n\n\nb c.odt\nlast.rtf", '\n'), (Paths{"a.docx", "b c.odt", "last.rtf"}));
    // The length 15 carries the string past its NULs: 8 bytes, 2 separators, 5 bytes. The last
    // entry thus ends without a separator, and a newline is an ordinary byte of a path here.
    EXPECT_EQ(split_path_list(std::string("a\nb.docx\0\0c.rtf\0", 15), '\0'), (Paths{"a\nb.docx", "c.rtf"}));
    EXPECT_EQ(split_path_list("", '\n'), Paths{});
}

TEST(DocumentList, FoldersYieldOnlyFilesNamingAFormatInAnyCase) {
    for (const char* taken : {"a.docx", "b.DOCX", "c.Htm", "d.ipynb", "dir/e.OdT"}) EXPECT_TRUE(has_format_extension(taken)) << taken;
    // Only the last extension counts, and a name that merely starts with a dot has none.
    for (const char* left : {"a.txt", "b.tar.gz", "docx", ".docx", "c.docx.bak", "d."}) EXPECT_FALSE(has_format_extension(left)) << left;
}

TEST(Progress, TheBarShowsCountsRatesAndTimeLeftWithinItsWidth) {
    BatchCounts counts;
    counts.total = 200;
    counts.done = 50;
    counts.failed = 3;
    counts.input_bytes = 20'000'000;
    // 50 documents in 10 s are 5.0 a second, so the remaining 150 take 30 s; 20,000,000 bytes in
    // 10 s are 2.0 MB/s, with a MB of 10^6 bytes.
    const std::string text = progress_text(counts, 10.0, 100);
    EXPECT_LE(text.size(), 100u);
    for (const char* part : {"50/200", "5.0 docs/s", "2.0 MB/s", "3 failed", "30s left"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    }
    EXPECT_LE(progress_text(counts, 10.0, 30).size(), 30u);
    counts.done = 200;
    EXPECT_EQ(progress_text(counts, 10.0, 100).find("left"), std::string::npos);
}

TEST(Progress, TheSummaryCountsSkippedDocumentsApart) {
    BatchCounts counts;
    counts.total = counts.done = 10;
    counts.skipped = 4;
    counts.failed = 1;
    counts.input_bytes = 3'000'000;
    counts.output_bytes = 1'000'000;
    // The rate leaves out the skipped documents: (10 - 4) / 2.0 s = 3.0, while the total of 10
    // includes them.
    EXPECT_EQ(summary_line(counts, 2.0),
              "docsift-batch: 10 documents (4 skipped), 1 failed, 3.0 MB read, 1.0 MB written in 2.00 s, "
              "3.0 documents/s\n");
}

}  // namespace
}  // namespace docsift
