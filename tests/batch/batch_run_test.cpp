// docsift-batch run over good and bad inputs. Whatever goes wrong, every
// good document's text must be intact and every bad one must have exactly
// one error, each the same as docsift's for that document.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "batch_record.h"
#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::RunResult;
using test::TempDir;

// Runs the docsift-batch binary under test with `args`. A `stdout_path` such as /dev/full takes
// the place of the captured output.
RunResult run_batch(const std::vector<std::string>& args, const std::string& stdout_path = {}) {
    std::vector<std::string> argv = {DOCSIFT_BATCH_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_program(argv, stdout_path);
}

// Parses each line as a JSON value of its own. Empty output gives no records, and a line that is
// not JSON throws, which fails the running test.
std::vector<json> json_lines(const std::string& out) {
    std::vector<json> records;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos) << "unterminated last line";
        records.push_back(json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

// The path's bytes, from "path_b64" when the record has it.
std::string raw_path(const json& record) {
    // "path" may hold replacement characters, and a name with those would not open the file, so
    // "path_b64" goes first when present.
    if (!record.contains("path_b64")) return record["path"];
    const std::string encoded = record["path_b64"];
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : encoded) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
        // Each character adds 6 bits, and a byte is taken off the top once 8 are there; `count` is
        // then the number of bits left over. For "Zg==", Z is 25 and g is 32: 25 * 64 + 32 = 1632
        // with 12 bits, and 1632 >> 4 is 102, the letter f. Older bits stay in `bits` but are
        // masked off here or shifted out at the top.
        if ((count += 6) >= 8) bytes += static_cast<char>(bits >> (count -= 8) & 0xFF);
    }
    return bytes;
}

// Every record says what docsift says for its path: the same text, or the
// same error line. Returns the error lines, in order.
std::vector<std::string> expect_same_as_docsift(const std::vector<json>& records, const std::vector<std::string>& flags) {
    std::vector<std::string> errors;
    for (const json& record : records) {
        std::vector<std::string> args = flags;
        args.push_back(raw_path(record));
        // docsift reads the document now, after the batch run. The files must therefore still be
        // as the batch run found them, and `flags` may hold only options that both programs take.
        const RunResult docsift = test::run_docsift(args);
        if (record.contains("text")) {
            EXPECT_EQ(docsift.status, 0) << record["path"] << ": " << docsift.err;
            EXPECT_EQ(record["text"].get<std::string>(), docsift.out) << record["path"];
            EXPECT_EQ(record["output_bytes"], docsift.out.size()) << record["path"];
        } else {
            const std::string error = record["error"];
            // The whole of docsift's stderr is compared, with its newline, so the record must hold
            // that error and nothing more.
            EXPECT_EQ(error, docsift.err) << record["path"];
            errors.push_back(error);
        }
    }
    return errors;
}

// A folder of good documents, one of each format.
class BatchRun : public ::testing::Test {
public:
    // Fills the folder with copies, so that tests can damage, replace or delete documents without
    // touching the fixtures. Some tests call this again by hand to start over, after removing the
    // folder, since copy_file refuses to overwrite.
    void SetUp() override {
        good_ = dir_.path() / "good";
        fs::create_directories(good_);
        for (const char* fixture : {"docx/pandoc_features.docx", "odt/pandoc_features.odt", "epub/pandoc_features.epub",
                                    "xlsx/openpyxl_mixed.xlsx", "pptx/libreoffice_impress.pptx", "rtf/word_features.rtf",
                                    "html_ipynb/notebook_mixed_cells.ipynb"}) {
            fs::copy_file(test::test_data() / fixture, good_ / fs::path(fixture).filename());
        }
        dir_.write("good/page.HTML", "<html><body><h1>Title</h1><p>Some <b>bold</b> text.</p></body></html>");
        // The walk passes over this file without a record. A file with the same extension that is
        // named outright is an error instead, as the file list case below expects.
        dir_.write("good/notes.txt", "not a document: left out of the walk");
    }

    std::string good() const { return good_.string(); }
    std::string in_dir(const std::string& name) const { return (dir_.path() / name).string(); }

    // Runs `args`, checks every record against docsift (under `flags`) and
    // that there are `texts` texts; returns the error lines.
    std::vector<std::string> run_and_check(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                                           std::size_t texts) {
        const RunResult r = run_batch(args);
        const auto records = json_lines(r.out);
        const auto errors = expect_same_as_docsift(records, flags);
        // A record has either a text or an error, so the records without an error are the texts.
        EXPECT_EQ(records.size() - errors.size(), texts) << r.err;
        // One failed document is enough for exit status 1, even when all the others gave their
        // text.
        EXPECT_EQ(r.status, errors.empty() ? 0 : 1) << r.err;
        return errors;
    }

    // These members are public because the setup functions of BadInputCase reach them through a
    // BatchRun&.
    TempDir dir_;
    fs::path good_;
    // The seven copied fixtures and page.HTML; notes.txt does not count.
    static constexpr std::size_t GOOD = 8;
};

TEST_F(BatchRun, OutputIsInSortedPathOrderWhateverTheNumberOfJobs) {
    std::string first;
    for (const char* jobs : {"1", "2", "7"}) {
        const RunResult r = run_batch({"--jobs", jobs, good()});
        ASSERT_EQ(r.status, 0) << r.err;
        auto records = json_lines(r.out);
        ASSERT_EQ(records.size(), GOOD);
        std::vector<std::string> paths;
        std::string without_ms;
        for (json& record : records) {
            paths.push_back(record["path"]);
            // The time differs from run to run. All the rest of a record has to be the same byte
            // for byte, so it alone is taken out before comparing.
            record.erase("ms");
            without_ms += record.dump() + "\n";
        }
        EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
        std::string listed;
        for (const std::string& path : paths) listed += path + "\n";
        // --list has to name the same documents in the same order as the records, one path to a
        // line.
        EXPECT_EQ(run_batch({"--list", good()}).out, listed);
        // The run with one job sets the standard for those with more.
        if (first.empty()) first = without_ms;
        EXPECT_EQ(without_ms, first) << "--jobs " << jobs;
    }
    // One comparison with docsift is enough for the texts, since the runs above were equal to each
    // other. This run leaves out --jobs and so covers the default as well.
    expect_same_as_docsift(json_lines(run_batch({good()}).out), {});
}

TEST_F(BatchRun, TheCorpusGivesDocsiftsResultsUnderBothPresets) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    // The first element spells out its type so that the type of the braced list can be deduced
    // from it.
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--service-limits"}}) {
        std::vector<std::string> args = flags;
        args.push_back(test::public_corpus().string());
        const RunResult r = run_batch(args);
        const auto records = json_lines(r.out);
        // Without this an empty run would pass, as there would be no record to compare. The exit
        // status is not checked: a corpus document may fail, provided docsift fails on it with the
        // same error.
        EXPECT_GT(records.size(), 0u);
        expect_same_as_docsift(records, flags);
    }
}

// Each case puts something bad among the good documents.
struct BadInputCase {
    const char* name;
    // Makes the bad input and returns the run's arguments.
    std::function<std::vector<std::string>(BatchRun&)> setup;
    std::vector<std::string> flags;  // the options that docsift shares
    // The number of records expected to have a text. It is above GOOD where the case adds a
    // readable document or names one twice.
    std::size_t texts;
    std::vector<std::string> error_parts;  // a part of each error line, in order
};

TEST_F(BatchRun, EveryBadInputIsOneErrorAndTheRestIsIntact) {
    // The setup functions run on a freshly filled folder, and each returns the whole argument
    // list, including any option that only the batch program has.
    const std::vector<BadInputCase> cases = {
        {"a file whose reading fails (root reads past permission bits, not past EIO)",
         [](BatchRun& t) {
             // The link opens, but reading from offset 0 gives EIO because nothing is mapped at
             // that address. --follow is needed for the link to be taken as a document at all.
             fs::create_symlink("/proc/self/mem", t.good_ / "unreadable.docx");
             return std::vector<std::string>{"--follow", t.good()};
         },
         {}, GOOD, {"Input/output error (os error 5)"}},
        {"symbolic links in a loop, followed",
         [](BatchRun& t) {
             // The folder link leads back to its own parent and must add no second copy of the
             // texts. The two file links point at each other, so neither can be opened, and each
             // gives an ELOOP error.
             fs::create_directory_symlink(t.good_, t.good_ / "loop");
             fs::create_symlink("b_link.docx", t.good_ / "a_link.docx");
             fs::create_symlink("a_link.docx", t.good_ / "b_link.docx");
             return std::vector<std::string>{"--follow", t.good()};
         },
         {}, GOOD, {"Too many levels of symbolic links (os error 40)", "Too many levels of symbolic links (os error 40)"}},
        {"symbolic links in a loop, not followed",
         [](BatchRun& t) {
             // The same links without --follow: they are passed over, with neither a text nor an
             // error.
             fs::create_directory_symlink(t.good_, t.good_ / "loop");
             fs::create_symlink("b_link.docx", t.good_ / "a_link.docx");
             fs::create_symlink("a_link.docx", t.good_ / "b_link.docx");
             return std::vector<std::string>{t.good()};
         },
         {}, GOOD, {}},
        {"a path that is not UTF-8",
         [](BatchRun& t) {
             // A readable document under a name with a lone 0xE9 byte. It counts as one more text,
             // and the comparison with docsift works only through the decoded "path_b64".
             fs::copy_file(t.good_ / "pandoc_features.docx", t.good_ / "caf\xE9.docx");
             return std::vector<std::string>{t.good()};
         },
         {}, GOOD + 1, {}},
        {"a file list with blank lines and missing files",
         [](BatchRun& t) {
             // word_features.rtf is named on its own and met again in the folder, and both count:
             // 1 + 8 texts. The folder in the list is walked like one on the command line, and the
             // two missing files give their errors in list order.
             const std::string list = "\n\n" + t.good() + "/word_features.rtf\n\n" + t.in_dir("missing.docx") +
                                      "\n\n" + t.in_dir("missing.txt") + "\n" + t.good() + "\n\n";
             return std::vector<std::string>{"--files-from", t.dir_.write("list", list)};
         },
         {}, GOOD + 1, {"No such file or directory (os error 2)", "unsupported extension '.txt'"}},
        {"a zip bomb under --service-limits",
         [](BatchRun& t) {
             // One text run of 60 MiB (60 << 20 = 62,914,560 bytes). The error has to come from
             // reading the zip, as its prefix shows, and docsift is given the same limits for the
             // comparison.
             const std::string body = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                                      "<w:body><w:p><w:r><w:t>" + std::string(60 << 20, 'a') +
                                      "</w:t></w:r></w:p></w:body></w:document>";
             t.dir_.write("good/bomb.docx", test::ZipBuilder().add("word/document.xml", body).build());
             return std::vector<std::string>{"--service-limits", t.good()};
         },
         {"--service-limits"}, GOOD, {"error: extraction failed: zip: "}},
    };
    for (const BadInputCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        // Bad files of the case before must not count in this one. remove_all deletes the links
        // themselves and does not go through them, so the loops do no harm here.
        fs::remove_all(good_);
        SetUp();
        const auto errors = run_and_check(c.setup(*this), c.flags, c.texts);
        // Stops here on a difference, because the loop below indexes both lists with the same i.
        ASSERT_EQ(errors.size(), c.error_parts.size());
        for (std::size_t i = 0; i < errors.size(); ++i) {
            EXPECT_NE(errors[i].find(c.error_parts[i]), std::string::npos) << errors[i];
        }
    }
}

TEST_F(BatchRun, RunningOutOfMemoryOnOneDocumentIsItsError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than this limit allows";
#endif
    // prlimit sets the limit and then runs the program under it, so the test process itself stays
    // unlimited.
    if (test::run_program({"prlimit", "--version"}).status != 0) GTEST_SKIP() << "no prlimit";
    // A sparse file of 4 GiB takes no room on disk, but reading it would.
    const int fd = ::open(in_dir("good/huge.html").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The size is computed in 64 bits, as 4 << 30 does not fit in an int.
    ASSERT_EQ(::ftruncate(fd, std::int64_t{4} << 30), 0);
    ::close(fd);
    // The limit of 1 GiB is for the address space of the whole process, shared by both jobs. The 4
    // GiB file can never fit in it, while the small documents still have to come through.
    const RunResult r = test::run_program({"prlimit", "--as=" + std::to_string(1u << 30), DOCSIFT_BATCH_BINARY,
                                           "--jobs", "2", good()});
    auto records = json_lines(r.out);
    ASSERT_EQ(records.size(), GOOD + 1) << r.err;
    std::size_t errors = 0;
    for (const json& record : records) {
        if (!record.contains("error")) continue;
        ++errors;
        EXPECT_EQ(record["error"], "error: failed to read " + in_dir("good/huge.html") + ": out of memory\n");
    }
    EXPECT_EQ(errors, 1u);
    EXPECT_EQ(r.status, 1);
    // The failed record is left out of the comparison: docsift runs without the limit here, and
    // would try to read all 4 GiB.
    std::erase_if(records, [](const json& record) { return record.contains("error"); });
    expect_same_as_docsift(records, {});
}

TEST_F(BatchRun, AFullDiskForTheOutputStopsTheRunWithDocsiftsWriteError) {
    const RunResult r = run_batch({good()}, "/dev/full");
    EXPECT_EQ(r.status, 1);
    // Only the start of stderr is fixed, so other messages may follow the error.
    EXPECT_TRUE(r.err.starts_with("error: failed to write output: No space left on device (os error 28)\n")) << r.err;
}

TEST_F(BatchRun, FilesTruncatedOrRemovedWhileTheRunGoesOnAreTheirErrorsAlone) {
    // The results go into a pipe of one page that the test does not read
    // beyond the first line until it has removed one of the last two
    // documents and truncated the other: the run blocks on the full pipe a
    // few documents past the first, with one job and at most four documents
    // in flight, long before the last two of 50.
    for (int i = 0; i < 40; ++i) {
        // Names from copy10 to copy49 all sort before the zy_ and zz_ files, which puts 48
        // documents ahead of the two that change.
        fs::copy_file(good_ / "pandoc_features.docx", good_ / ("copy" + std::to_string(10 + i) + ".docx"));
    }
    const fs::path vanished = good_ / "zy_removed.docx", last = good_ / "zz_truncated.docx";
    fs::copy_file(good_ / "pandoc_features.docx", vanished);
    fs::copy_file(good_ / "pandoc_features.docx", last);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe's default capacity is larger than this and could take in many more records before the
    // run blocks. The call returns the size really set, or -1.
    ASSERT_GT(::fcntl(fds[0], F_SETPIPE_SZ, 4096), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its records into the pipe. It gives up its copy of the read end, so that
    // the test holds the only one, and its stderr is thrown away.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = DOCSIFT_BATCH_BINARY, jobs = "--jobs", one = "1", folder = good();
    // posix_spawn takes pointers to non-const char but does not change the strings, which have to
    // live until the call returns.
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(jobs.c_str()),
                          const_cast<char*>(one.c_str()), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buffer[1 << 16];
    while (text.find('\n') == std::string::npos) {
        // Small reads take little more than the first line, so the pipe stays nearly full and the
        // run stays blocked.
        const ssize_t got = ::read(fds[0], buffer, 64);
        ASSERT_GT(got, 0);
        text.append(buffer, static_cast<std::size_t>(got));
    }
    // Both changes have to be made before the pipe is drained below, which lets the run go on. A
    // zip has its directory at the end, so half a file is no longer a readable one.
    fs::resize_file(last, fs::file_size(last) / 2);
    fs::remove(vanished);
    // Reads up to end of file, which comes because the test has closed its own write end and the
    // child's goes when it exits. A result of -1 enters the loop too and fails the assertion.
    while (const ssize_t got = ::read(fds[0], buffer, sizeof buffer)) {
        ASSERT_GT(got, 0);
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto records = json_lines(text);
    // 8 good documents, 40 copies and the 2 that changed. The removed file still has a record
    // because the walk had already found it.
    ASSERT_EQ(records.size(), GOOD + 42);
    // The two files were changed before the batch run reached them and not since, so docsift meets
    // them in the same state.
    const auto errors = expect_same_as_docsift(records, {});
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "error: failed to read " + vanished.string() + ": No such file or directory (os error 2)\n");
    EXPECT_TRUE(errors[1].starts_with("error: extraction failed: zip: ")) << errors[1];
    EXPECT_EQ(records.back()["path"], last.string());
}

// The texts under --out, by path below it, with docsift's text for each.
void expect_mirror_of_good(const fs::path& out, const fs::path& good, std::size_t documents = 8) {
    std::size_t found = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file() || entry.path().filename() == "errors.jsonl") continue;
        const std::string name = entry.path().string();
        ASSERT_TRUE(name.ends_with(".md")) << "left behind: " << name;
        // Dropping the last extension gives the document's name back: page.HTML.md becomes
        // page.HTML. Only the file name is used, so this fits a folder without subfolders.
        const fs::path document = good / entry.path().filename().replace_extension();
        EXPECT_EQ(test::read_file(entry.path()), test::run_docsift({document.string()}).out) << name;
        ++found;
    }
    // The loop sees just the texts that exist; a missing one shows only in this count.
    EXPECT_EQ(found, documents);
}

TEST_F(BatchRun, AnInterruptedOutRunIsResumed) {
    const std::string out = in_dir("out");
    const RunResult first = run_batch({"--out", out, good()});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "");
    // The file x need not exist. Its mirrored path is made only to get the folder in which the
    // texts of `good` lie.
    const fs::path mirror = fs::path(mirror_path(out, good() + "/x")).parent_path();
    expect_mirror_of_good(out, good_);
    // The error file is there even when no document failed, and is then empty.
    EXPECT_EQ(test::read_file(fs::path(out) / "errors.jsonl"), "");

    // As a stopped run leaves it: one text never written, one half-written
    // under its temporary name, one older than its document.
    fs::remove(mirror / "word_features.rtf.md");
    fs::rename(mirror / "openpyxl_mixed.xlsx.md", mirror / "openpyxl_mixed.xlsx.md.tmp");
    fs::resize_file(mirror / "openpyxl_mixed.xlsx.md.tmp", 3);
    // An hour ahead makes the document clearly newer than its text, whatever the resolution of the
    // file times.
    fs::last_write_time(good_ / "page.HTML", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const std::string kept = (mirror / "pandoc_features.docx.md").string();
    // The cut to one byte marks the text: if the resumed run wrote it again, the size would
    // change.
    fs::resize_file(kept, 1);  // not redone: newer than its document

    const RunResult resumed = run_batch({"--out", out, "--resume", good()});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    // Of the 8 texts, the removed, the renamed and the outdated one have to be made again, which
    // leaves 5 to skip.
    EXPECT_NE(resumed.err.find("8 documents (5 skipped), 0 failed"), std::string::npos) << resumed.err;
    EXPECT_EQ(fs::file_size(kept), 1u);
    // The marked text would fail the comparison, so it is removed and a second resume fills the
    // gap.
    fs::remove(kept);
    ASSERT_EQ(run_batch({"--out", out, "--resume", good()}).status, 0);
    expect_mirror_of_good(out, good_);
}

TEST_F(BatchRun, ADocumentThatNowFailsKeepsNoTextFromAnEarlierRun) {
    const std::string out = in_dir("out");
    const fs::path failing = good_ / "pandoc_features.docx";
    const std::string text = mirror_path(out, failing.string());
    for (const bool resume : {false, true}) {
        SCOPED_TRACE(resume ? "--resume" : "a new run");
        // The pass before has overwritten and removed the document, so the folder is filled anew
        // for each mode.
        TearDown();
        fs::remove_all(good_);
        SetUp();
        ASSERT_EQ(run_batch({"--out", out, good()}).status, 0);
        // The check below that the text is gone means something only if it was there first.
        ASSERT_TRUE(fs::exists(text));
        std::ofstream(text + ".tmp") << "half";  // as a killed run leaves it
        // The document changes into one that fails (and is newer than its text).
        std::ofstream(failing, std::ios::trunc) << "not a zip";
        // --resume skips a document whose text is newer. Without the later time the old text could
        // count as up to date, and the failure would go unseen.
        fs::last_write_time(failing, fs::file_time_type::clock::now() + std::chrono::hours(1));
        std::vector<std::string> args = {"--out", out, good()};
        if (resume) args.push_back("--resume");
        const RunResult again = run_batch(args);
        EXPECT_EQ(again.status, 1) << again.err;
        const auto errors = json_lines(test::read_file(fs::path(out) / "errors.jsonl"));
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["path"], failing.string());
        EXPECT_FALSE(fs::exists(text));
        EXPECT_FALSE(fs::exists(text + ".tmp"));
        // The failed document has no text to compare, so the mirror is checked against the seven
        // others.
        fs::remove(failing);
        expect_mirror_of_good(out, good_, GOOD - 1);
    }
}

TEST_F(BatchRun, ARunKilledAnywhereIsCompletedByResuming) {
    for (int i = 0; i < 40; ++i) {
        // The copies make the run long enough for a kill to land in the middle of it.
        fs::copy_file(good_ / "libreoffice_impress.pptx", good_ / ("copy" + std::to_string(10 + i) + ".pptx"));
    }
    const std::string out = in_dir("out");
    // With no delay the run may die before it has made anything, and later kills may hit it at any
    // stage or after its end. The checks hold in each case, so nothing here depends on exact
    // timing.
    for (const int delay_ms : {0, 5, 20}) {
        fs::remove_all(out);
        const std::string program = DOCSIFT_BATCH_BINARY, jobs = "--jobs=2", out_option = "--out=" + out,
                          folder = good();
        char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(jobs.c_str()),
                              const_cast<char*>(out_option.c_str()), const_cast<char*>(folder.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
        ::kill(pid, SIGKILL);
        int status = 0;
        // Waits until the killed process is gone, so that it cannot write into the folder beside
        // the resumed run.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const RunResult resumed = run_batch({"--out", out, "--resume", good()});
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        // All 48 texts have to be whole, and a temporary file left by the kill would fail the .md
        // check.
        expect_mirror_of_good(out, good_, GOOD + 40);
    }
}

TEST_F(BatchRun, ATextThatCannotBeWrittenUnderOutIsThatDocumentsError) {
    const std::string out = in_dir("out");
    // A file where the folder of one document's text should be.
    const fs::path in_the_way = fs::path(mirror_path(out, good() + "/x")).parent_path();
    // Only the parent is created, so that the next line can put a plain file where the folder
    // would go.
    fs::create_directories(in_the_way.parent_path());
    std::ofstream(in_the_way) << "in the way";
    // This document lies one folder higher. Its text goes beside the file in the way and not below
    // it, so it still has to be written.
    const std::string other = dir_.write("other.rtf", "{\\rtf1 other}");
    const RunResult r = run_batch({"--out", out, good(), other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::read_file(mirror_path(out, other)), "other");
    const auto errors = json_lines(test::read_file(fs::path(out) / "errors.jsonl"));
    // All eight documents of `good` need the blocked folder, and each has its own error record.
    EXPECT_EQ(errors.size(), GOOD) << r.err;
    for (const json& error : errors) {
        EXPECT_FALSE(error.contains("text"));
        EXPECT_TRUE(error["error"].get<std::string>().starts_with("error: failed to write output: ")) << error;
    }
}

TEST_F(BatchRun, ADiskThatFillsUpUnderOutFailsOnlyTheTextThatDoesNotFit) {
    // A file system of 1 MiB, and a document whose text is 2 MiB.
    const std::string out = in_dir("out");
    fs::create_directories(out);
    if (test::run_program({"mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", out}).status != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    std::string big = "<html><body>";
    // 40,000 paragraphs of 48 bytes are 1,920,000 bytes of text, against 1,048,576 in the file
    // system.
    for (int i = 0; i < 40000; ++i) big += "<p>a paragraph of fifty bytes of text, give or take</p>";
    dir_.write("good/big.html", big + "</body></html>");
    // With more jobs, the text of another document could meet the full disk too.
    const RunResult r = run_batch({"--jobs", "1", "--out", out, good()});
    // All that is needed from the file system is read before umount, since its contents are lost
    // then. The assertions come after it, so that a failing one does not leave the mount behind.
    const std::string errors = test::read_file(fs::path(out) / "errors.jsonl");
    const bool leftovers = fs::exists(mirror_path(out, in_dir("good/big.html")) + ".tmp");
    std::size_t texts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) texts += entry.path().extension() == ".md";
    test::run_program({"umount", out});
    EXPECT_EQ(r.status, 1);
    const auto lines = json_lines(errors);
    ASSERT_EQ(lines.size(), 1u) << errors;
    EXPECT_EQ(lines[0]["path"], in_dir("good/big.html"));
    EXPECT_EQ(lines[0]["error"], "error: failed to write output: No space left on device (os error 28)\n");
    // A half-written file left behind would go on using the space that the other texts need.
    EXPECT_FALSE(leftovers);
    EXPECT_EQ(texts, GOOD);
}

TEST(BatchCommandLine, UsageErrorsExitWithStatus2) {
    // Wrong values, and options that do not go together or lack the one they need. A format name
    // must be in lower case, unlike a file's extension.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--jobs", "0", "x"},
        {"--jobs", "many", "x"},
        {"--resume", "x"},
        {"-0", "x"},
        {"--format", "DOCX", "x"},
        {"--max-entry-bytes", "-1", "x"},
        {"--service-limits=yes", "x"},
        {"--list", "--out", "o", "x"},
        {"--no-such-option", "x"},
    };
    for (const auto& args : cases) {
        const RunResult r = run_batch(args);
        // Status 2 keeps a wrong command line apart from status 1, which stands for documents or
        // output that failed.
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(run_batch({"--help"}).status, 0);
}

TEST(BatchCommandLine, TheLimitOptionsMeanWhatTheyMeanForDocsift) {
    const std::string docx = (test::test_data() / "docx/pandoc_features.docx").string();
    // The zero limit is tried alone and on top of the preset, and the last case forces a format
    // that the document does not have. No result is written down here: text or error, it has to be
    // what docsift gives.
    for (const std::vector<std::string>& flags :
         {std::vector<std::string>{"--max-entry-bytes", "0"}, {"--service-limits", "--max-entry-bytes", "0"},
          {"--format", "html"}}) {
        std::vector<std::string> args = flags;
        args.push_back(docx);
        expect_same_as_docsift(json_lines(run_batch(args).out), flags);
    }
}

}  // namespace
}  // namespace docsift
