// read_entry_bytes / read_entry_text: every "zip: " message, the order of the
// checks, the caps and the UTF-8 check.
#include "zip_formats/package/zip_entry_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;
using Method = ZipBuilder::Method;

// The error message, or the bytes read when there is none.
std::string error_of(const Expected<std::string, ExtractError>& result) {
    // On success this yields the data itself, so comparing the result with "" proves two things at
    // once: there was no error and the entry read as empty.
    return result ? *result : result.error().message;
}

TEST(ZipEntryReader, ReadsStoredAndDeflatedEntries) {
    std::string big;
    // The loop produces 468890 bytes of text, so the deflated entry decodes to far more than its
    // two short neighbours do.
    for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + " of some text\n";
    const std::string package = ZipBuilder()
                                    .add("a.txt", "hello", Method::Stored)
                                    .add("dir/b.xml", "<x>deflated</x>", Method::Deflated)
                                    .add("big.txt", big, Method::Deflated)
                                    .add("empty", "", Method::Stored)
                                    .build();
    const auto limits = ExtractLimits::service();
    EXPECT_EQ(read_entry_text(bytes_of(package), "a.txt", limits).value(), "hello");
    EXPECT_EQ(read_entry_text(bytes_of(package), "dir/b.xml", limits).value(), "<x>deflated</x>");
    EXPECT_EQ(read_entry_bytes(bytes_of(package), "big.txt", limits).value(), big);
    EXPECT_EQ(read_entry_bytes(bytes_of(package), "empty", limits).value(), "");
}

// An input without an end-of-directory record fails before any entry is looked up, so the
// requested name never appears in the message. The kind is checked twice, once straight from
// sniff_kind and once inside the error text.
TEST(ZipEntryReader, OpenFailureNamesWhatTheInputLooksLike) {
    struct Case {
        std::string input;
        std::string kind;
    };
    // Several rows pin how much of a signature is needed. FF D8 alone is unknown while FF D8 FF is
    // jpeg, 1F 8B is already gzip, and %PD is too short for pdf. The bytes PK 05 06 open an
    // end-of-directory record, not a local header, so that row still reports
    // has_local_header=false and an unknown kind.
    const Case cases[] = {
        {"", "empty"},
        {"%PDF-1.7 ...", "pdf"},
        {"<?xml version='1.0'?>", "xml"},
        {"{\\rtf1\\ansi}", "rtf"},
        {"\x89PNG\r\n\x1a\n", "png"},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), "ole2"},
        {"GIF89a", "gif"},
        {"Rar!\x1a\x07", "rar"},
        {"7z\xBC\xAF\x27\x1C", "7z"},
        {"\xFF\xD8\xFF\xE0", "jpeg"},
        {"\xFF\xD8\xFF", "jpeg"},
        {"\x1F\x8B", "gzip"},
        {"\x1F\x8B\x08\x00", "gzip"},
        {"x", "unknown"},
        {"%PD", "unknown"},
        {"\xFF\xD8", "unknown"},
        {"PK\x05\x06", "unknown"},
        {"plain text that is long enough to be anything", "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sniff_kind(bytes_of(c.input)), c.kind) << c.input;
        EXPECT_EQ(error_of(read_entry_text(bytes_of(c.input), "word/document.xml", ExtractLimits::defaults())),
                  "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
                  "(has_local_header=false, detected=" +
                      c.kind + ")")
            << c.input;
    }
}

// When the input starts like a zip, the message says has_local_header=true and leaves out the
// detected= part that other inputs get.
TEST(ZipEntryReader, TruncatedZipReportsLocalHeader) {
    const std::string package = ZipBuilder().add("word/document.xml", "<w:document/>").build();
    // An end-of-directory record without a comment is 22 bytes long, so dropping 30 removes all of
    // it and the tail of the directory too. The local header at the front stays in place.
    const std::string truncated = package.substr(0, package.size() - 30);
    EXPECT_EQ(error_of(read_entry_text(bytes_of(truncated), "word/document.xml", ExtractLimits::defaults())),
              "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
              "(has_local_header=true)");
}

// Names are matched exactly. The stored name differs from the requested one only in the case of
// two letters, and that is enough for a "not found" error.
TEST(ZipEntryReader, MissingEntryAndCaseSensitiveLookup) {
    const std::string package = ZipBuilder().add("Word/Document.xml", "<w:document/>").build();
    EXPECT_EQ(error_of(read_entry_text(bytes_of(package), "word/document.xml", ExtractLimits::defaults())),
              "zip: entry 'word/document.xml' not found: specified file not found in archive");
    EXPECT_TRUE(read_entry_text(bytes_of(package), "Word/Document.xml", ExtractLimits::defaults()));
}

// The text read validates the decoded bytes and reports the index of the first bad one, which
// equals the number of valid bytes before it. A sequence cut off by the end of the data is
// reported as incomplete, not as invalid.
TEST(ZipEntryReader, Utf8Check) {
    struct Case {
        std::string data;
        std::string error;  // empty: read as is
    };
    // The first literal is split because b is a hex digit and would otherwise be taken into the
    // \xFF escape. C0 AF is an overlong form and ED A0 80 a surrogate; both are refused at their
    // first byte, index 0. E2 begins a three-byte sequence, so after the five bytes of "hello" it
    // is incomplete from index 5. A byte order mark is valid UTF-8 and stays in the returned text.
    const Case cases[] = {
        {"a\xFF"
         "b",
         "zip: entry 'x' is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 1"},
        {"hello\xE2", "zip: entry 'x' is not valid UTF-8: incomplete utf-8 byte sequence from index 5"},
        {"\xC0\xAF", "zip: entry 'x' is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xED\xA0\x80", "zip: entry 'x' is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xEF\xBB\xBFtext", ""},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", ""},
    };
    for (const Case& c : cases) {
        const std::string package = ZipBuilder().add("x", c.data).build();
        const auto text = read_entry_text(bytes_of(package), "x", ExtractLimits::service());
        if (c.error.empty()) {
            EXPECT_EQ(text.value(), c.data);
        } else {
            EXPECT_EQ(error_of(text), c.error);
        }
        // The byte read never checks the encoding.
        EXPECT_EQ(read_entry_bytes(bytes_of(package), "x", ExtractLimits::service()).value(), c.data);
    }
}

// The ratio and size checks use the directory alone, so the entries below
// declare sizes their data does not have; an entry that passes both checks
// reads its real (small, stored) data.
TEST(ZipEntryReader, RatioAndSizeChecks) {
    constexpr std::uint64_t MiB = 1024 * 1024;
    // A case gives the two sizes written to the directory and the result they must lead to under
    // its limits. The ratio is the declared size divided by the compressed size, rounded down.
    struct Case {
        const char* what;
        ExtractLimits limits;
        std::uint64_t declared;
        std::uint64_t compressed;
        std::string error;  // empty: admitted
    };
    const ExtractLimits service = ExtractLimits::service();
    const ExtractLimits defaults = ExtractLimits::defaults();
    // The service ratio check fires only when the declared size is above 52428800 and the ratio is
    // above 200. 262145 is the smallest compressed size whose 200-fold exceeds that output cap:
    // 200 * 262145 = 52429000 passes at exactly 200, 201 * 262145 = 52691145 fails, and one byte
    // less divides down to 200 and passes. The ratio check comes before the size check, so 600 MiB
    // from 1 byte reports the ratio, while 600 MiB from 200 MiB has ratio 3 and reaches the
    // 536870912 cap. Without an output cap the ratio check never fires.
    const Case cases[] = {
        {"ratio 614 above the output cap", service, 62914560, 102400,
         "zip: entry 'e' compression ratio 614x exceeds 200x bomb threshold (declared: 62914560 bytes, "
         "compressed: 102400 bytes)"},
        {"ratio 1048 at 40 MiB, not above the output cap", service, 40 * MiB, 40000, ""},
        {"ratio exactly 200", service, 200 * 262145, 262145, ""},
        {"ratio 201", service, 201 * 262145, 262145,
         "zip: entry 'e' compression ratio 201x exceeds 200x bomb threshold (declared: 52691145 bytes, "
         "compressed: 262145 bytes)"},
        {"ratio counted in whole units", service, 201 * 262145 - 1, 262145, ""},
        {"declared exactly the output cap", service, 52428800, 1, ""},
        {"declared one above the output cap", service, 52428801, 1,
         "zip: entry 'e' compression ratio 52428801x exceeds 200x bomb threshold (declared: 52428801 bytes, "
         "compressed: 1 bytes)"},
        {"both checks fail: the ratio is reported", service, 600 * MiB, 1,
         "zip: entry 'e' compression ratio 629145600x exceeds 200x bomb threshold (declared: 629145600 bytes, "
         "compressed: 1 bytes)"},
        {"600 MiB at ratio 3", service, 600 * MiB, 200 * MiB,
         "zip: entry 'e' exceeds 536870912 byte decompression cap (declared: 629145600 bytes, compressed: "
         "209715200 bytes, ratio: 3x)"},
        {"service cap exactly", service, 536870912, 536870912 / 200, ""},
        {"default cap exactly", defaults, 1073741824, 1, ""},
        {"default cap plus one", defaults, 1073741825, 1,
         "zip: entry 'e' exceeds 1073741824 byte decompression cap (declared: 1073741825 bytes, compressed: 1 "
         "bytes, ratio: 1073741825x)"},
        {"compressed size 0 counts as 1", defaults, 1073741825, 0,
         "zip: entry 'e' exceeds 1073741824 byte decompression cap (declared: 1073741825 bytes, compressed: 0 "
         "bytes, ratio: 1073741825x)"},
        {"cap 0, declared 1", ExtractLimits::defaults(0), 1, 1,
         "zip: entry 'e' exceeds 0 byte decompression cap (declared: 1 bytes, compressed: 1 bytes, ratio: 1x)"},
        {"no caps at all", ExtractLimits{}, UINT64_MAX, 1, ""},
        {"ratio check without an output cap", ExtractLimits{std::nullopt, 1, std::nullopt}, 1000, 1, ""},
    };
    for (const Case& c : cases) {
        // Admitted entries hold real stored data of their compressed size;
        // refused ones need none, as nothing is read.
        const std::string data = c.error.empty() ? std::string(c.compressed, 'd') : "d";
        ZipBuilder::EntryOptions lie;
        lie.declared_size = c.declared;
        // In the admitted cases this equals the real length of the stored data, so the read finds
        // all of its bytes and a matching checksum.
        lie.declared_compressed = c.compressed;
        // The directory's 32-bit size field uses 0xFFFFFFFF itself as the sign that the real size
        // is in the zip64 extra field, hence >= and not >. Among these cases only UINT64_MAX gets
        // that far.
        lie.zip64 = c.declared >= 0xFFFFFFFF;
        const std::string package = ZipBuilder().add("e", data, Method::Stored, lie).build();
        const auto bytes = read_entry_bytes(bytes_of(package), "e", c.limits);
        if (c.error.empty()) {
            ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().message;
            // The result has the length of the real data, not the declared one: the 40 MiB case
            // returns 40000 bytes. The declared size decides admission and does not make a shorter
            // entry an error.
            EXPECT_EQ(*bytes, data) << c.what;
        } else {
            EXPECT_EQ(error_of(bytes), c.error) << c.what;
        }
    }
}

TEST(ZipEntryReader, EmptyEntriesReadAsEmptyAndTheirChecksumIsChecked) {
    // Entries with no compressed bytes, of every method: they end at once,
    // so they read as empty when their CRC-32 is that of no data (0) and
    // fail the checksum otherwise, as an entry with data does.
    ZipBuilder::EntryOptions bad_crc;
    bad_crc.crc = 0x12345678;
    ZipBuilder builder;
    builder.add("stored", "", Method::Stored).add("bad-stored", "", Method::Stored, bad_crc);
    // The numbers are the method ids of the zip format. The entries are added raw, since each
    // needs a chosen id together with no data at all.
    const std::pair<const char*, std::uint16_t> methods[] = {{"deflate", 8}, {"deflate64", 9}, {"bzip2", 12},
                                                             {"lzma", 14},   {"zstd", 93},     {"xz", 95},
                                                             {"ppmd", 98}};
    for (const auto& [name, method] : methods) {
        // Each method gets two entries that differ only in name and CRC: 0, which is right for no
        // data, and a wrong value under the "bad-" prefix that the loop below relies on.
        builder.add_raw(name, "", method, 0, 0).add_raw(std::string("bad-") + name, "", method, 0x12345678, 0);
    }
    // These three sit beside the empty pairs. The first has no compressed bytes but declares 10.
    // The second has one byte of real data. The third is empty data marked as deflate, a format
    // that needs a block header and an end code even for nothing.
    builder.add_raw("declares-ten", "", 8, 0, 10)
        .add("bad-one-byte", "x", Method::Stored, bad_crc)
        .add("bad-deflated-empty", "", Method::Deflated, bad_crc);
    const std::string package = builder.build();

    for (const char* name : {"stored", "deflate", "deflate64", "bzip2", "lzma", "zstd", "xz", "ppmd"}) {
        const std::string bad = std::string("bad-") + name;
        // An empty string here means success with no bytes, because error_of returns the data when
        // there is no error.
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), name, ExtractLimits::service())), "") << name;
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), bad, ExtractLimits::service())),
                  "zip: failed to read '" + bad + "': Invalid checksum");
        // Under a cap of 0 nothing is read, so the end is never seen.
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), name, ExtractLimits::defaults(0))), "") << name;
        // The declared size 0 is not above a cap of 0, so the entry is admitted; the wrong CRC
        // then goes unnoticed because the checksum is compared only once the end of the data is
        // seen.
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), bad, ExtractLimits::defaults(0))), "") << bad;
    }
    for (const char* name : {"bad-one-byte", "bad-deflated-empty"}) {
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), name, ExtractLimits::service())),
                  "zip: failed to read '" + std::string(name) + "': Invalid checksum");
    }
    // Compressed size 0 reads as empty whatever size is declared, once the
    // declared size passes the cap.
    EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), "declares-ten", ExtractLimits::service())), "");
    // The same entry is refused here before any read, since 10 is above 0. The ratio is 10x
    // because a compressed size of 0 counts as 1 in the division, though the message still prints
    // 0.
    EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), "declares-ten", ExtractLimits::defaults(0))),
              "zip: entry 'declares-ten' exceeds 0 byte decompression cap (declared: 10 bytes, compressed: 0 "
              "bytes, ratio: 10x)");
}

TEST(ZipEntryReader, ReadingStopsAtTheCapWithoutError) {
    std::string text;
    // The text is 43890 bytes long, so of the caps below only 100000 is larger than it.
    for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i) + "\n";
    ZipBuilder::EntryOptions short_claim;
    // A declared size of 1 gets past the size check under even the smallest cap used here, which
    // leaves the limit during reading as the only thing that can stop the entry.
    short_claim.declared_size = 1;  // the data is far longer than declared
    ZipBuilder::EntryOptions bad_crc;
    bad_crc.crc = 0xDEADBEEF;
    const std::string package = ZipBuilder()
                                    .add("longer", text, Method::Deflated, short_claim)
                                    .add("stored-longer", text, Method::Stored, short_claim)
                                    .add("bad-crc", text, Method::Deflated, bad_crc)
                                    .build();
    // The values 16384 and 16385 lie on either side of 16 KiB, so one read ends on that boundary
    // and the next goes a single byte beyond it. With 100000 the whole text is read and its
    // checksum is compared too.
    const std::uint64_t caps[] = {1, 100, 16384, 16385, 100000};
    for (const std::uint64_t cap : caps) {
        for (const char* name : {"longer", "stored-longer"}) {
            // substr clips at the end of the text, so the same expression expects a prefix for the
            // small caps and the full 43890 bytes for the largest.
            EXPECT_EQ(read_entry_bytes(bytes_of(package), name, ExtractLimits::defaults(cap)).value(),
                      text.substr(0, cap))
                << name << " " << cap;
        }
    }
    // The checksum is checked only when the data ends below the cap: an
    // entry exactly as long as the cap is never seen to end.
    EXPECT_EQ(read_entry_bytes(bytes_of(package), "bad-crc", ExtractLimits::defaults(text.size())).value(), text);
    // One byte of room beyond the data is enough for the reader to see the end, and with it the
    // wrong checksum.
    EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), "bad-crc", ExtractLimits::defaults(text.size() + 1))),
              "zip: failed to read 'bad-crc': Invalid checksum");
    EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), "bad-crc", ExtractLimits{})),
              "zip: failed to read 'bad-crc': Invalid checksum");
    // Longer than declared but not longer than the cap: read to the end,
    // and the checksum (of the real data) matches.
    EXPECT_EQ(read_entry_bytes(bytes_of(package), "longer", ExtractLimits::service()).value(), text);
}

TEST(ZipEntryReader, DeflateBombStopsExactlyAtTheCap) {
    const std::string package = test::read_file(test::test_data() / "zip" / "deflate-bomb.zip");
    // The cap is 3145728 bytes. The read can only be admitted if the fixture declares no more than
    // that for zeros.bin, so the limit has to hold while decoding, not in the check of the
    // declared size.
    const auto bytes = read_entry_bytes(bytes_of(package), "zeros.bin", ExtractLimits::defaults(3 << 20));
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(bytes->size(), 3u << 20);
    EXPECT_EQ(bytes->find_first_not_of('\0'), std::string::npos);
    // Nothing is read past the cap, however much the entry holds.
    EXPECT_LE(bytes->capacity(), 2u * (3u << 20));
}

TEST(ZipEntryReader, CorruptAndTruncatedData) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "entry data " + std::to_string(i * 7919) + "\n";
    const std::string deflated = ZipBuilder::deflate(text);
    // The CRC and the size passed below are those of the intact text. The failures expected for
    // the raw entries therefore come from decoding their data, not from a wrong checksum on
    // record.
    const std::uint32_t crc = ZipBuilder::crc32_of(text);
    std::string corrupt = deflated;
    // Deflate fills bytes from the lowest bit: bit 0 is the final-block flag and bits 1 and 2 are
    // the type, so 0xFF reads as a last block of type 3.
    corrupt[0] = static_cast<char>(0xFF);  // block type 3 does not exist
    ZipBuilder::EntryOptions stored_too_long;
    // The entry claims 1 GiB of stored bytes, which runs far past the end of this small package.
    // Its declared uncompressed size is left alone, so the size check does not refuse it first.
    stored_too_long.declared_compressed = 1u << 30;
    // In a zip entry, LZMA data starts with two version bytes, a two-byte properties length and
    // then the properties. Three bytes end inside that prefix. In the ten-byte entry the length is
    // 05 00, that is 5, and the first property byte is FF, while valid values stop at 224. The
    // explicit length 10 keeps the NUL bytes inside the string.
    const std::string package = ZipBuilder()
                                    .add_raw("cut", deflated.substr(0, deflated.size() / 2), 8, crc, text.size())
                                    .add_raw("corrupt", corrupt, 8, crc, text.size())
                                    .add_raw("garbage-bzip2", "BZh9 not really", 12, crc, text.size())
                                    .add_raw("garbage-zstd", "not zstd at all", 93, crc, text.size())
                                    .add_raw("garbage-xz", "not xz at all!!", 95, crc, text.size())
                                    .add_raw("short-lzma-header", "\x09\x14\x05", 14, crc, text.size())
                                    .add_raw("bad-lzma-properties", std::string("\x09\x14\x05\x00\xFF\0\0\0\0x", 10),
                                             14, crc, text.size())
                                    .add("stored-past-end", "abc", Method::Stored, stored_too_long)
                                    .build();
    struct Case {
        const char* name;
        const char* error;
    };
    // The wording separates two kinds of failure: data that stops too early gives "unexpected end
    // of ... data", and data that breaks its format gives "corrupt ... data" with a reason. Both
    // carry the entry name in front.
    const Case cases[] = {
        {"cut", "zip: failed to read 'cut': unexpected end of deflate data"},
        {"corrupt", "zip: failed to read 'corrupt': corrupt deflate data: invalid block type"},
        {"garbage-bzip2", "zip: failed to read 'garbage-bzip2': corrupt bzip2 data: invalid stream"},
        {"garbage-zstd", "zip: failed to read 'garbage-zstd': corrupt zstd data: Unknown frame descriptor"},
        {"garbage-xz", "zip: failed to read 'garbage-xz': corrupt xz data: unknown format"},
        {"short-lzma-header", "zip: failed to read 'short-lzma-header': unexpected end of lzma data"},
        {"bad-lzma-properties", "zip: failed to read 'bad-lzma-properties': corrupt lzma data: invalid properties"},
        {"stored-past-end", "zip: failed to read 'stored-past-end': unexpected end of stored data"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), c.name, ExtractLimits::service())), c.error);
    }
}

// The buffer's growth guesses the entry's size from the compression ratio
// seen so far; entries whose ratio changes midway still read whole.
TEST(ZipEntryReader, EntriesWhoseRatioChangesMidwayReadWhole) {
    // One MiB of pseudo-random bytes that deflate can hardly shrink. The fixed seed makes every
    // run build the same data.
    std::string noise;
    std::uint32_t state = 12345;
    for (int i = 0; i < (1 << 20); ++i) {
        state = state * 1103515245 + 12345;
        // The top byte is taken because the low bits of this kind of generator repeat after short
        // periods: the lowest byte cycles after at most 256 steps, which deflate would compress
        // well.
        noise.push_back(static_cast<char>(state >> 24));
    }
    const std::string zeros(6u << 20, '\0');
    // The shapes move the ratio both ways. Noise first keeps it near 1 until 6 MiB of zeros
    // follow; zeros first makes it very high until the noise arrives; the third shape does both.
    // At 7 or 8 MiB they stay below the service output cap, so the ratio check does not refuse
    // them.
    const std::string shapes[] = {noise + zeros, zeros + noise, noise + zeros + noise};
    for (const std::string& data : shapes) {
        const std::string package =
            ZipBuilder().add("deflated", data, Method::Deflated).add("stored", data, Method::Stored).build();
        for (const char* name : {"deflated", "stored"}) {
            const auto bytes = read_entry_bytes(bytes_of(package), name, ExtractLimits::service());
            ASSERT_TRUE(bytes) << bytes.error().message;
            // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of
            // binary data; the name and the size are shown instead.
            EXPECT_TRUE(*bytes == data) << name << " " << bytes->size();
        }
        // Declared at the cap, so that the cap check admits it.
        const std::size_t cap = data.size() - 3;
        ZipBuilder::EntryOptions at_cap;
        // The cap is three bytes below the real length, for example 7340029 for the 7 MiB shapes.
        // Declaring the true size would exceed it and be refused before the read.
        at_cap.declared_size = cap;
        const std::string capped = ZipBuilder().add("deflated", data, Method::Deflated, at_cap).build();
        // Only the first limit is set, the decompression cap; the ratio and output limits stay
        // empty. The read has to stop three bytes before the end, whatever size the buffer's
        // growth had guessed.
        const auto bytes = read_entry_bytes(bytes_of(capped), "deflated", ExtractLimits{cap, {}, {}});
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_TRUE(*bytes == data.substr(0, cap));
    }
}

// The archive-based reads give exactly what the stateless ones give.
TEST(ZipEntryReader, ArchiveFormsAgreeWithStatelessForms) {
    ZipBuilder::EntryOptions encrypted;
    // Bit 0 of the flags marks the entry as encrypted and bit 11 (0x0800) says that its name is
    // UTF-8.
    encrypted.flags = 0x0801;
    ZipBuilder::EntryOptions huge;
    // With one stored byte behind 600 MiB declared, this entry fails the ratio check under the
    // service limits, passes under the 1 GiB default cap and fails the size check under a cap of
    // 2.
    huge.declared_size = 600u << 20;
    const std::string package = ZipBuilder()
                                    .add("ok.xml", "<ok/>")
                                    .add("bad-utf8", "\xC3(")
                                    .add("locked", "x", Method::Stored, encrypted)
                                    .add("huge", "x", Method::Stored, huge)
                                    .add_raw("corrupt", "\xFF\xFF", 8, 0, 2)
                                    .build();
    const auto archive = open_package(bytes_of(package));
    ASSERT_TRUE(archive);
    // The three sets of limits send the same entry down different paths. "ok.xml" holds 5 bytes,
    // so it reads under the first two and is refused under a cap of 2, while the 2 bytes of
    // "bad-utf8" are always admitted and fail only in the text read.
    for (const ExtractLimits& limits : {ExtractLimits::service(), ExtractLimits::defaults(), ExtractLimits::defaults(2)}) {
        for (const char* name : {"ok.xml", "bad-utf8", "locked", "huge", "corrupt", "missing"}) {
            const auto stateless_text = read_entry_text(bytes_of(package), name, limits);
            const auto archive_text = read_entry_text(*archive, name, limits);
            // error_of gives the message or the data, so this one comparison also catches a read
            // that succeeds in one form and fails in the other.
            EXPECT_EQ(error_of(stateless_text), error_of(archive_text)) << name;
            if (stateless_text && archive_text) {
                EXPECT_EQ(*stateless_text, *archive_text);
            }
            const auto stateless_bytes = read_entry_bytes(bytes_of(package), name, limits);
            const auto archive_bytes = read_entry_bytes(*archive, name, limits);
            EXPECT_EQ(error_of(stateless_bytes), error_of(archive_bytes)) << name;
            if (stateless_bytes && archive_bytes) {
                EXPECT_EQ(*stateless_bytes, *archive_bytes);
            }
        }
    }
    // For an input that is no archive, opening the package and reading from the bytes must give
    // the same message, so callers see one wording whichever way they go.
    const std::string pdf = "%PDF-1.5";
    EXPECT_EQ(open_package(bytes_of(pdf)).error().message,
              error_of(read_entry_bytes(bytes_of(pdf), "anything", ExtractLimits::service())));
}

TEST(ZipEntryReader, NonZipFixturesOfEveryKind) {
    std::size_t seen = 0;
    // Each fixture's file name without its extension is the kind that the message must report, so
    // a new fixture has to be named after its kind. The loop does not depend on the order in which
    // the files are listed.
    for (const auto& item : std::filesystem::directory_iterator(test::test_data() / "zip" / "not-zip")) {
        const std::string kind = item.path().stem().string();
        const std::string content = test::read_file(item.path());
        EXPECT_EQ(error_of(read_entry_text(bytes_of(content), "content.xml", ExtractLimits::defaults())),
                  "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
                  "(has_local_header=false, detected=" + kind + ")");
        ++seen;
    }
    // Without this count an empty directory would pass, as the loop would check nothing. It has to
    // change whenever a fixture is added or removed.
    EXPECT_EQ(seen, 12u);
}

TEST(ZipEntryReader, ADeflateCodeThatZlibRefusesIsNamedWhenTheChecksumFails) {
    // A dynamic block whose literal/length code leaves codes unused that its
    // data ("aa") never reaches. zlib refuses the block's header; ISA-L
    // reads the data, and then only the checksum shows the damage. Either
    // way the reader names what is wrong with the stream.
    const std::string stream("\x05\xc0\x01\x09\x00\x00\x00\x80\xa0\xad\xfe\x3f\x91\x04", 14);
    // The stream decodes to "aa" but the recorded CRC is that of "ab". Both are 2 bytes long, so
    // the declared size agrees and only the checksum can differ.
    const std::string package =
        ZipBuilder{}.add_raw("damaged", stream, 8, ZipBuilder::crc32_of("ab"), 2).build();
    // Both caps are far above 2 bytes, so a decoder that accepts the block also reaches its end
    // and the checksum comparison. A cap of exactly 2 would stop before that.
    for (const ExtractLimits& limits : {ExtractLimits::defaults(), ExtractLimits::service()}) {
        EXPECT_EQ(error_of(read_entry_bytes(bytes_of(package), "damaged", limits)),
                  "zip: failed to read 'damaged': corrupt deflate data: invalid literal/lengths set");
    }
}

}  // namespace
}  // namespace docsift
