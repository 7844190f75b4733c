// Helpers shared by the test programs: running the docsift binary, files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "docsift/extract.h"

namespace docsift::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs the docsift binary with `args`, stdin from /dev/null, stdout and
// stderr captured (or stdout sent to `stdout_path` when it is not empty).
RunResult run_docsift(const std::vector<std::string>& args, const std::string& stdout_path = {});

// Runs any program (looked up on PATH) the same way; argv[0] is the program.
RunResult run_program(const std::vector<std::string>& argv, const std::string& stdout_path = {});

// The numbers of a randomized test: a linear congruential sequence, the same
// on every run and platform, so that a failure can be replayed.
class TestRandom {
public:
    explicit TestRandom(std::uint32_t seed) : seed_(seed) {}
    // The next number, 24 bits wide.
    std::uint32_t next() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }

private:
    std::uint32_t seed_;
};

// A fresh temporary directory, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `content` to a file of that name in the directory; returns its path.
    std::string write(const std::string& name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// The bytes of a string, as the extractors take them.
inline ByteView bytes_of(std::string_view s) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The directory of real documents from public test suites. It lives beside
// the project, never inside it, so a bare clone has none: every test that
// reads it starts with SKIP_WITHOUT_PUBLIC_CORPUS(), and the fixtures under
// test_data() cover the same behaviours.
inline std::filesystem::path public_corpus() { return DOCSIFT_PUBLIC_CORPUS; }
inline std::filesystem::path test_data() { return DOCSIFT_TEST_DATA; }

// Every file under `folder` whose extension (with its dot, as written) is one
// of `extensions`, sorted; empty when the folder is missing.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder,
                                               std::initializer_list<std::string_view> extensions);

// files_under(public_corpus(), extensions).
std::vector<std::filesystem::path> public_corpus_files(std::initializer_list<std::string_view> extensions);

// Expects an extraction of the document at `path` to have given valid UTF-8
// text, or an error of one line whose message starts with one of `prefixes`.
void expect_text_or_clean_error(const ExtractResult& result, const std::filesystem::path& path,
                                std::initializer_list<std::string_view> prefixes);

}  // namespace docsift::test

// Skips the running test, naming the folder it looked for, when the public
// corpus is absent. A macro because GTEST_SKIP returns from the function it
// stands in, which must be the test body.
#define SKIP_WITHOUT_PUBLIC_CORPUS()                                                              \
    do {                                                                                          \
        const std::filesystem::path corpus_folder_ = ::docsift::test::public_corpus();            \
        if (!std::filesystem::is_directory(corpus_folder_)) {                                     \
            GTEST_SKIP() << "public corpus folder " << corpus_folder_.string() << " is missing";  \
        }                                                                                         \
    } while (false)
