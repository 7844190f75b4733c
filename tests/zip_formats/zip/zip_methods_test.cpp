// Every compression method: real archives from 7-Zip, Python, zstd and xz;
// the cap stops every decoder exactly; truncated and corrupted data fail
// cleanly (never hang, never pass with wrong bytes).
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/zip_builder.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/zip/zip_archive.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;

const char* const METHOD_FIXTURES[] = {
    "method-stored.zip", "method-deflate.zip",  "method-deflate64.zip", "method-bzip2.zip", "method-lzma.zip",
    "method-lzma-eos.zip", "method-zstd.zip", "method-xz.zip",        "method-ppmd.zip",
};

std::string fixture(const char* name) { return test::read_file(test::test_data() / "zip" / name); }

std::string result_of(const Expected<std::string, ExtractError>& r) {
    return r ? *r : "ERROR " + r.error().message;
}

// One entry of a fixture, taken apart so that it can be rebuilt with
// changed data.
struct EntryParts {
    std::string compressed;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

EntryParts parts_of(const std::string& package) {
    const auto archive = ZipArchive::open(bytes_of(package));
    EXPECT_TRUE(archive);
    const auto data = archive->locate_data(0);
    EXPECT_TRUE(data);
    const ZipEntry& e = archive->entry(0);
    return {std::string(reinterpret_cast<const char*>(data->compressed.data()), data->compressed.size()),
            e.method, e.flags, e.crc32, e.uncompressed_size};
}

std::string rebuild(const EntryParts& p, std::string_view compressed, std::uint64_t declared) {
    ZipBuilder::EntryOptions options;
    options.flags = p.flags;
    return ZipBuilder().add_raw("text.txt", compressed, p.method, p.crc, declared, options).build();
}

TEST(ZipMethods, EveryMethodReadsTheText) {
    const std::string text = fixture("text.txt");
    for (const char* file : METHOD_FIXTURES) {
        const std::string package = fixture(file);
        EXPECT_EQ(result_of(read_entry_text(bytes_of(package), "text.txt", ExtractLimits::service())), text) << file;
        // Stopping early is silent. The entry is declared no larger than
        // the cap, so that the cap check admits it; PPMd, which ends at its
        // declared size, cannot be made to run past the cap this way.
        const EntryParts p = parts_of(package);
        if (p.method == 98) continue;
        for (const std::uint64_t cap : {std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{text.size() - 1}}) {
            const std::string shrunk = rebuild(p, p.compressed, cap);
            EXPECT_EQ(result_of(read_entry_bytes(bytes_of(shrunk), "text.txt", ExtractLimits::defaults(cap))),
                      text.substr(0, cap))
                << file << " cap " << cap;
        }
    }
}

TEST(ZipMethods, TruncatedDataFailsCleanly) {
    const std::string text = fixture("text.txt");
    for (const char* file : METHOD_FIXTURES) {
        const EntryParts p = parts_of(fixture(file));
        const std::size_t n = p.compressed.size();
        std::vector<std::size_t> cuts;
        for (std::size_t k = 1; k < n; k += std::max<std::size_t>(1, n / 61)) cuts.push_back(k);
        for (std::size_t k = n > 8 ? n - 8 : 1; k < n; ++k) cuts.push_back(k);
        for (const std::size_t k : cuts) {
            const std::string package = rebuild(p, std::string_view(p.compressed).substr(0, k), p.size);
            const std::string got = result_of(read_entry_bytes(bytes_of(package), "text.txt", ExtractLimits::service()));
            // The last bytes of some streams carry only a checksum or padding
            // that the decoder need not see; then the text is whole.
            if (got != text) {
                EXPECT_TRUE(got.starts_with("ERROR zip: failed to read 'text.txt': ")) << file << " cut at " << k << ": "
                                                                                       << got.substr(0, 200);
            }
        }
    }
}

TEST(ZipMethods, CorruptedDataFailsOrIsCaughtByTheChecksum) {
    const std::string text = fixture("text.txt");
    for (const char* file : METHOD_FIXTURES) {
        const EntryParts p = parts_of(fixture(file));
        for (std::size_t at = 0; at < p.compressed.size(); at += std::max<std::size_t>(1, p.compressed.size() / 41)) {
            for (const unsigned char mask : {0x01, 0x80, 0xFF}) {
                std::string damaged = p.compressed;
                damaged[at] = static_cast<char>(damaged[at] ^ mask);
                const std::string package = rebuild(p, damaged, p.size);
                const std::string got = result_of(read_entry_bytes(bytes_of(package), "text.txt", ExtractLimits::service()));
                if (got != text) {
                    EXPECT_TRUE(got.starts_with("ERROR zip: failed to read 'text.txt': "))
                        << file << " byte " << at << ": " << got.substr(0, 200);
                }
            }
        }
    }
}

TEST(ZipMethods, LzmaWithoutEndMarkerStopsAtTheDeclaredSize) {
    const std::string text = fixture("text.txt");
    EntryParts p = parts_of(fixture("method-lzma.zip"));
    ASSERT_EQ(p.flags & 0x2, 0);
    // Fewer bytes declared: the stream is cut there and the checksum fails.
    EXPECT_EQ(result_of(read_entry_bytes(bytes_of(rebuild(p, p.compressed, 100)), "text.txt", ExtractLimits::service())),
              "ERROR zip: failed to read 'text.txt': Invalid checksum");
    // A dictionary declared far larger than the data is cut to what can be
    // read; the text still decodes.
    std::string huge_dictionary = p.compressed;
    for (int i = 5; i < 9; ++i) huge_dictionary[i] = static_cast<char>(0xFF);
    EXPECT_EQ(result_of(read_entry_bytes(bytes_of(rebuild(p, huge_dictionary, p.size)), "text.txt",
                                         ExtractLimits::service())),
              text);
    // With the end-marker flag the same stream has no marker: it runs out.
    p.flags |= 0x2;
    EXPECT_TRUE(result_of(read_entry_bytes(bytes_of(rebuild(p, p.compressed, p.size)), "text.txt",
                                           ExtractLimits::service()))
                    .starts_with("ERROR zip: failed to read 'text.txt': "));
}

std::string zstd_frame(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

std::string xz_stream(std::string_view data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                      data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
              LZMA_OK);
    out.resize(pos);
    return out;
}

std::string bzip2_stream(std::string_view data) {
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()),
                                       static_cast<unsigned>(data.size()), 9, 0, 0),
              BZ_OK);
    out.resize(length);
    return out;
}

TEST(ZipMethods, ZstdFramesFollowOneAnother) {
    const std::string data = "first frame, " + std::string(1000, 'a') + "second frame";
    const std::string frames = zstd_frame(data.substr(0, 1013)) + zstd_frame(data.substr(1013));
    const std::string package = ZipBuilder().add_raw("z", frames, 93, ZipBuilder::crc32_of(data), data.size()).build();
    EXPECT_EQ(result_of(read_entry_bytes(bytes_of(package), "z", ExtractLimits::service())), data);
    const std::string trailing = ZipBuilder().add_raw("z", zstd_frame(data) + "junk", 93, ZipBuilder::crc32_of(data), data.size()).build();
    EXPECT_TRUE(result_of(read_entry_bytes(bytes_of(trailing), "z", ExtractLimits::service()))
                    .starts_with("ERROR zip: failed to read 'z': corrupt zstd data: "));
}

// Bombs: far more data than declared. Every decoder stops at the cap.
TEST(ZipMethods, BombsStopExactlyAtTheCap) {
    const std::string zeros(4u << 20, '\0');
    const std::uint32_t crc = ZipBuilder::crc32_of(zeros);
    const std::string package = ZipBuilder()
                                    .add_raw("deflate", ZipBuilder::deflate(zeros, 9), 8, crc, 1)
                                    .add_raw("zstd", zstd_frame(zeros), 93, crc, 1)
                                    .add_raw("xz", xz_stream(zeros), 95, crc, 1)
                                    .add_raw("bzip2", bzip2_stream(zeros), 12, crc, 1)
                                    .build();
    const std::string deflate64 = fixture("deflate64-bomb.zip");
    const auto archive = open_package(bytes_of(package));
    ASSERT_TRUE(archive);
    for (const std::uint64_t cap : {std::uint64_t{1} << 20, std::uint64_t{3} << 20}) {
        const ExtractLimits limits = ExtractLimits::defaults(cap);
        for (const char* name : {"deflate", "zstd", "xz", "bzip2"}) {
            const auto bytes = read_entry_bytes(*archive, name, limits);
            ASSERT_TRUE(bytes) << name << ": " << bytes.error().message;
            EXPECT_EQ(bytes->size(), cap) << name;
            EXPECT_EQ(bytes->find_first_not_of('\0'), std::string::npos) << name;
        }
        const auto bytes = read_entry_bytes(bytes_of(deflate64), "zeros.bin", limits);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(bytes->size(), cap);
    }
    // Without a cap they run to their end, where the checksum holds.
    for (const char* name : {"deflate", "zstd", "xz", "bzip2"}) {
        EXPECT_EQ(read_entry_bytes(*archive, name, ExtractLimits{}).value().size(), zeros.size()) << name;
    }
}

}  // namespace
}  // namespace docsift
