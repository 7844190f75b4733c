// The run driver: format resolution, reading, reporting and writing.
#include "run_driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::run_docsift;
using test::TempDir;

// A missing extension and an empty one are different answers: "name." gives "" because a dot ends
// the name, while "README" gives nullopt. A dot in first place does not count, so ".docx" has no
// extension, yet "..docx" has one because its last dot stands at index 1. Trailing slashes and a
// trailing "/." are passed over, so "report.docx/." still gives "docx". The letters keep their
// case.
TEST(PathExtension, FollowsTheLastComponent) {
    const struct {
        std::string path;
        std::optional<std::string> extension;
    } cases[] = {
        {"report.docx", "docx"},
        {"dir/report.DOCX", "DOCX"},
        {"archive.tar.gz", "gz"},
        {"name.", ""},
        {"README", std::nullopt},
        {".docx", std::nullopt},
        {".profile", std::nullopt},
        {"..", std::nullopt},
        {"dir/..", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"report.docx/", "docx"},
        {"report.docx//", "docx"},
        {"report.docx/.", "docx"},
        {"a.b/c", std::nullopt},
        {"..docx", "docx"},
        {"dir.d/.hidden", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = path_extension(c.path);
        // Presence is compared first, which tells "" from nullopt. The values are read only when
        // both exist, so a mismatch is reported without dereferencing an empty optional.
        EXPECT_EQ(got.has_value(), c.extension.has_value()) << c.path;
        if (got && c.extension) {
            EXPECT_EQ(*got, *c.extension) << c.path;
        }
    }
}

// A driver that opened the file first would answer the missing.* paths with an OS error instead of
// these messages. The extension is quoted as typed, so "missing.PDF" shows '.PDF' and "missing."
// shows a bare '.'. In "name.d\xFFx" the part after the dot is not UTF-8, so it counts as no
// extension, and the stray byte is printed as U+FFFD (EF BF BD).
TEST(RunDriver, FormatIsResolvedBeforeTheFileIsOpened) {
    const std::string supported = "docx, odt, epub, xlsx, pptx, rtf, html, htm, ipynb";
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {"missing.tar.gz",
         "error: unsupported extension '.gz' (supported: " + supported + "); use --format to override\n"},
        {"missing.PDF",
         "error: unsupported extension '.PDF' (supported: " + supported + "); use --format to override\n"},
        {"missing.",
         "error: unsupported extension '.' (supported: " + supported + "); use --format to override\n"},
        {"README", "error: README has no file extension; use --format to specify one\n"},
        {".docx", "error: .docx has no file extension; use --format to specify one\n"},
        {"dir/..", "error: dir/.. has no file extension; use --format to specify one\n"},
        {"name.d\xFFx", "error: name.d\xEF\xBF\xBDx has no file extension; use --format to specify one\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_docsift({c.path});
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
    }
}

TEST(RunDriver, ReadFailuresNameThePathAndTheOsError) {
    TempDir dir;
    const auto missing = (dir.path() / "missing.docx").string();
    auto r = run_docsift({missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to read " + missing + ": No such file or directory (os error 2)\n");
    EXPECT_EQ(r.out, "");

    // The .html name gets the directory past format resolution, so the failure must come from the
    // read step.
    const auto directory = dir.path() / "folder.html";
    std::filesystem::create_directory(directory);
    r = run_docsift({directory.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to read " + directory.string() + ": Is a directory (os error 21)\n");

    // A byte that is not UTF-8 does no harm in front of a readable extension: the path goes as far
    // as the read, and only the message replaces E9 with U+FFFD.
    const auto bad_name = dir.path().string() + "/caf\xE9.html";
    r = run_docsift({bad_name});
    EXPECT_EQ(r.err, "error: failed to read " + dir.path().string() +
                         "/caf\xEF\xBF\xBD.html: No such file or directory (os error 2)\n");
}

TEST(RunDriver, ExtensionsSelectExtractorsIgnoringCase) {
    TempDir dir;
    for (const char* name : {"a.html", "b.HTM", "c.Html", "d.htm"}) {
        const auto r = run_docsift({dir.write(name, "<p>x &amp; y</p>")});
        EXPECT_EQ(r.status, 0) << name << r.err;
        // The whole output is compared, so the driver may not add a line feed after the text.
        EXPECT_EQ(r.out, "x & y");
    }
    // --format wins and the extension is not looked at, not even when missing.
    const auto r = run_docsift({"--format", "html", dir.write("data", "<b>bold</b>")});
    EXPECT_EQ(r.out, "bold");
}

// The hint depends on the lower-case words "decompression cap" in the extractor's message.
// "Decompression Cap" and "size cap" both go without it, so rewording the zip error would silently
// lose the hint.
TEST(RunDriver, ExtractorFailuresGetTheCapHintOnlyForTheExactWords) {
    EXPECT_EQ(extraction_failure_line("zip: entry 'a' exceeds 10 byte decompression cap (declared: 11 bytes, "
                                      "compressed: 5 bytes, ratio: 2x)"),
              "error: extraction failed: zip: entry 'a' exceeds 10 byte decompression cap (declared: 11 "
              "bytes, compressed: 5 bytes, ratio: 2x); pass --max-entry-bytes N to raise the cap\n");
    EXPECT_EQ(extraction_failure_line("odd Decompression Cap text"),
              "error: extraction failed: odd Decompression Cap text\n");
    EXPECT_EQ(extraction_failure_line("html: extracted text exceeds size cap"),
              "error: extraction failed: html: extracted text exceeds size cap\n");

    TempDir dir;
    // The text "ok" before the bad byte must not reach the output: a failed extraction writes
    // nothing there. Index 2 is the offset of FF in the file.
    const auto r = run_docsift({dir.write("bad.html", "ok\xFFno")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: extraction failed: html: invalid utf-8: invalid utf-8 sequence of 1 bytes "
                     "from index 2\n");
}

// The per-entry cap comes from --max-entry-bytes unless --service-limits is
// given, and its message gets the hint under either preset.
TEST(RunDriver, EntryCapFollowsTheOptions) {
    TempDir dir;
    const std::string body =
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body><w:p><w:r><w:t>hello</w:t></w:r></w:p></w:body></w:document>";
    const auto small = dir.write("small.DOCX", test::ZipBuilder().add("word/document.xml", body).build());
    const std::string hint = "; pass --max-entry-bytes N to raise the cap\n";
    // The cap is inclusive: an entry of exactly body.size() bytes passes and a cap one byte lower
    // fails. Zero is a real cap and does not mean unlimited. With --service-limits the value 10
    // has no effect, whichever option comes first.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{small}, 0, "hello"},
        {{"--max-entry-bytes", std::to_string(body.size()), small}, 0, "hello"},
        {{"--max-entry-bytes", std::to_string(body.size() - 1), small}, 1, ""},
        {{"--max-entry-bytes", "0", small}, 1, ""},
        {{"--service-limits", "--max-entry-bytes", "10", small}, 0, "hello"},
        {{"--max-entry-bytes", "10", "--service-limits", small}, 0, "hello"},
    };
    for (const auto& c : cases) {
        const auto r = run_docsift(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.front() << " " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args.front();
        if (c.status == 1) {
            // The start and the end of the message are tested apart because the number between
            // them, the cap in force, differs among the failing cases.
            EXPECT_TRUE(r.err.starts_with("error: extraction failed: zip: entry 'word/document.xml' exceeds "))
                << r.err;
            EXPECT_TRUE(r.err.ends_with(" byte decompression cap (declared: " + std::to_string(body.size()) +
                                        " bytes, compressed: " +
                                        std::to_string(test::ZipBuilder::deflate(body).size()) +
                                        " bytes, ratio: 1x)" + hint))
                << r.err;
        }
    }

    // Declared as 600 MiB in 4 MiB (ratio 150): within the service's ratio
    // threshold but over its 512 MiB entry cap, refused before decompressing.
    const std::string data(4 << 20, 'x');
    // The declared size is 600 << 20 = 629145600 bytes over 4194304 bytes of data, which gives the
    // ratio 150 in the message. The cap shown there, 536870912, is 512 MiB.
    const auto big = dir.write(
        "big.docx", test::ZipBuilder().add_raw("word/document.xml", data, 8, 0, 600ull << 20).build());
    const auto r = run_docsift({"--service-limits", big});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "error: extraction failed: zip: entry 'word/document.xml' exceeds 536870912 byte decompression "
              "cap (declared: 629145600 bytes, compressed: 4194304 bytes, ratio: 150x)" + hint);
}

TEST(RunDriver, EmptyTextWritesNothing) {
    TempDir dir;
    // The paragraph tag yields a line feed and the space after it is dropped, so trimming leaves
    // an empty text. That is a success and not an error.
    const auto r = run_docsift({dir.write("empty.html", "<p> </p>")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // Nothing to write, so even a full device is no failure.
    EXPECT_EQ(run_docsift({dir.write("e.html", "")}, "/dev/full").status, 0);
}

TEST(RunDriver, WriteFailureIsReported) {
    TempDir dir;
    // /dev/full can be opened but refuses each write with ENOSPC, error 28. Four bytes of text may
    // sit in a buffer until it is flushed, so the driver has to notice a failure that appears only
    // then.
    const auto r = run_docsift({dir.write("page.html", "<p>text</p>")}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: failed to write output: No space left on device (os error 28)\n");
}

TEST(RunDriver, ReaderClosingThePipeEarlyIsNotAFailure) {
    TempDir dir;
    std::string big;
    // The text comes to over 5 MB, far more than a pipe holds, so docsift is still writing when
    // the reader leaves. A short page could fit into the pipe whole and prove nothing.
    for (int i = 0; i < 200000; ++i) big += "<p>line of text number " + std::to_string(i) + "</p>\n";
    const auto page = dir.write("big.html", big);
    const auto status_file = (dir.path() / "status").string();
    // The reader takes one byte and goes away; docsift must end quietly with 0.
    const auto script = dir.write("reader.sh", std::string("'") + DOCSIFT_BINARY + "' '" + page +
                                                   "' 2>'" + status_file + ".err' | head -c 1 >/dev/null\n" +
                                                   "echo ${PIPESTATUS[0]} >'" + status_file + "'\n");
    // This status is that of the final echo, so it shows only that the script ran. The result of
    // docsift is in the status file.
    ASSERT_EQ(std::system(("bash '" + script + "'").c_str()), 0);
    EXPECT_EQ(test::read_file(status_file), "0\n");
    EXPECT_EQ(test::read_file(status_file + ".err"), "");
}

}  // namespace
}  // namespace docsift
