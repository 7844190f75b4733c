// Every zip-packaged document among the fixtures and in the public corpus:
// every entry reads under the service limits, or fails with one "zip: " line;
// the archive-based reads agree with the stateless ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "zip_formats/package/zip_entry_reader.h"

namespace docsift {
namespace {

void expect_one_zip_line(const ExtractError& error, const std::filesystem::path& file) {
    EXPECT_TRUE(error.message.starts_with("zip: ")) << file << ": " << error.message;
    EXPECT_EQ(error.message.find('\n'), std::string::npos) << file << ": " << error.message;
}

void expect_every_entry_reads_or_fails_cleanly(const std::vector<std::filesystem::path>& files) {
    const ExtractLimits limits = ExtractLimits::service();
    std::size_t opened = 0;
    std::size_t entries_read = 0;
    for (const auto& file : files) {
        const std::string content = test::read_file(file);
        const ByteView package = test::bytes_of(content);
        const auto archive = open_package(package);
        if (!archive) {
            expect_one_zip_line(archive.error(), file);
            // The stateless read fails the same way, whatever the entry.
            const auto direct = read_entry_bytes(package, "mimetype", limits);
            ASSERT_FALSE(direct) << file;
            EXPECT_EQ(direct.error().message, archive.error().message) << file;
            continue;
        }
        ++opened;
        for (std::size_t i = 0; i < archive->size(); ++i) {
            const std::string name(archive->name(i));
            const auto bytes = read_entry_bytes(*archive, name, limits);
            if (bytes) {
                ++entries_read;
                EXPECT_LE(bytes->size(), *limits.max_entry_bytes);
            } else {
                expect_one_zip_line(bytes.error(), file);
            }
            if (i < 3) {
                const auto direct = read_entry_bytes(package, name, limits);
                ASSERT_EQ(direct.has_value(), bytes.has_value()) << file << " " << name;
                if (direct) {
                    EXPECT_EQ(*direct, *bytes);
                } else {
                    EXPECT_EQ(direct.error().message, bytes.error().message);
                }
            }
        }
    }
    // The corpus is mostly readable documents; a reader that refused them
    // all would pass the loop above.
    EXPECT_GT(opened, files.size() / 2);
    EXPECT_GT(entries_read, opened);
}

TEST(ZipCorpus, EveryEntryOfEveryFixtureDocumentReadsOrFailsCleanly) {
    const auto files = test::files_under(test::test_data(), {".docx", ".odt", ".epub", ".xlsx", ".pptx"});
    ASSERT_FALSE(files.empty()) << test::test_data();
    expect_every_entry_reads_or_fails_cleanly(files);
}

TEST(ZipCorpus, EveryEntryOfEveryPublicDocumentReadsOrFailsCleanly) {
    SKIP_WITHOUT_PUBLIC_CORPUS();
    const auto files = test::public_corpus_files({".docx", ".odt", ".epub", ".xlsx", ".pptx"});
    ASSERT_FALSE(files.empty()) << test::public_corpus();
    expect_every_entry_reads_or_fails_cleanly(files);
}

}  // namespace
}  // namespace docsift
