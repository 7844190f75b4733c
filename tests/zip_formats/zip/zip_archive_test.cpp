// The zip container: end records, ZIP64, names, lookup, local headers and
// archives whose directory lies.
#include "zip_formats/zip/zip_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/colliding_names.h"
#include "support/test_support.h"
#include "support/zip_builder.h"
#include "zip_formats/package/zip_entry_reader.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;
using Method = ZipBuilder::Method;

// An unexpected success becomes a visible text, so comparing it with the expected message fails
// with a readable difference instead of reading an absent error.
std::string error_of(const Expected<ZipArchive, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

// Folds contents and failure into one string so that a table needs a single expected column. An
// entry whose contents began with "ERROR " could not be told from a failure, so test data must not
// start that way.
std::string read_or_error(ByteView package, std::string_view name,
                          const ExtractLimits& limits = ExtractLimits::defaults()) {
    const auto bytes = read_entry_bytes(package, name, limits);
    return bytes ? *bytes : "ERROR " + bytes.error().message;
}

// Overwrites four bytes in place, lowest byte first as zip fields are stored: 0x12345678 is
// written as 78 56 34 12. The length of the string does not change, so offsets computed earlier
// stay valid. The caller must make sure that at + 3 is inside the string.
void put32_at(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put16_at(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

// Takes the last signature in the package, so it gives the right offset only when no archive
// comment holds the same four bytes. The tests that patch by this offset build their packages
// without a comment.
std::size_t end_record(const std::string& package) { return package.rfind("PK\x05\x06"); }

TEST(ZipArchive, ListsNamesInDirectoryOrder) {
    const std::string package =
        ZipBuilder().add("b.txt", "2").add("a.txt", "1").add("dir/", "", Method::Stored).build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->size(), 3u);
    EXPECT_EQ(archive->name(0), "b.txt");
    EXPECT_EQ(archive->name(1), "a.txt");
    EXPECT_EQ(archive->name(2), "dir/");
    // An index is the position in the directory, not in sorted order, so a.txt is 1 although it
    // sorts before b.txt.
    EXPECT_EQ(archive->find("a.txt"), 1u);
    EXPECT_EQ(archive->find("A.txt"), std::nullopt);
    // The explicit length of 6 keeps the trailing NUL in the name. A comparison that stopped at
    // the NUL would wrongly match a.txt.
    EXPECT_EQ(archive->find(std::string_view("a.txt\0", 6)), std::nullopt);
    EXPECT_EQ(archive->find(""), std::nullopt);
}

TEST(ZipArchive, EmptyArchiveOpens) {
    const std::string package = ZipBuilder().build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->size(), 0u);
    // The archive itself opens, so the failure is reported for the entry and not as a failure to
    // open.
    EXPECT_EQ(read_or_error(bytes_of(package), "x"),
              "ERROR zip: entry 'x' not found: specified file not found in archive");
}

TEST(ZipArchive, NamesWithoutUtf8FlagAreCodePage437) {
    std::string all_high;
    // Collects the bytes 0x80 to 0xFF in order, so the position in the expected text gives the
    // byte: the first character belongs to 0x80 and the no-break space at the end to 0xFF. The
    // counter is an int because an unsigned char could never exceed 0xFF and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) all_high.push_back(static_cast<char>(b));
    const std::string expected =
        "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
        "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
    ZipBuilder::EntryOptions cp437;
    // Clears the flag bit 0x0800 that marks a name as UTF-8. The entries added without these
    // options keep it.
    cp437.flags = 0;
    const std::string package = ZipBuilder()
                                    .add(all_high, "high", Method::Stored, cp437)
                                    .add("plain.txt", "ascii", Method::Stored, cp437)
                                    // Flagged names are taken as UTF-8, never converted.
                                    .add("caf\xC3\xA9.txt", "utf8", Method::Stored)
                                    // A flagged name that is not UTF-8 gets U+FFFD.
                                    .add("bad\xFF.txt", "bad", Method::Stored)
                                    .build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->name(0), expected);
    EXPECT_EQ(archive->name(1), "plain.txt");
    EXPECT_EQ(archive->name(2), "caf\xC3\xA9.txt");
    EXPECT_EQ(archive->name(3), "bad\xEF\xBF\xBD.txt");
    // Lookup goes by the converted name. The raw bytes from the directory find nothing, and the
    // error repeats the name as the caller gave it.
    EXPECT_EQ(read_or_error(bytes_of(package), expected), "high");
    EXPECT_EQ(read_or_error(bytes_of(package), all_high),
              "ERROR zip: entry '" + all_high + "' not found: specified file not found in archive");
    EXPECT_EQ(read_or_error(bytes_of(package), "bad\xEF\xBF\xBD.txt"), "bad");
}

TEST(ZipArchive, DuplicateNamesFindTheLastEntry) {
    const std::string package =
        ZipBuilder().add("x", "first", Method::Stored).add("y", "other").add("x", "second").build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive);
    // Both entries named x stay listed; only the lookup prefers the later one, at index 2.
    EXPECT_EQ(archive->size(), 3u);
    EXPECT_EQ(archive->find("x"), 2u);
    EXPECT_EQ(read_or_error(bytes_of(package), "x"), "second");
}

TEST(ZipArchive, LookupFindsEveryNameHoweverTheNamesWereChosen) {
    // Names that all hash alike, names that differ only in their last byte
    // after a long common part, and duplicates among them: each lookup
    // finds its own entry, the last of equal names, and nothing for near
    // misses.
    std::vector<std::string> names = test::colliding_names("word/c/x", 1024);
    // Guards the premise of the test. If the crafted names stopped colliding, the lookups below
    // would still succeed but would no longer exercise a bucket full of equal hashes.
    ASSERT_EQ(std::hash<std::string_view>{}(names.front()), std::hash<std::string_view>{}(names.back()))
        << "the standard library's string hash changed: craft the names anew";
    const std::string long_part(600, 'a');
    // The two parts of the ending keep all 256 names distinct: i = 1 ends in "10" and i = 65 in
    // "11", which differ only in the last byte. Each name is 602 bytes long.
    for (int i = 0; i < 256; ++i) names.push_back(long_part + static_cast<char>('0' + i % 64) + std::to_string(i / 64));
    ZipBuilder builder;
    for (const std::string& name : names) builder.add(name, name, Method::Stored);
    // The second copies of every tenth name come last in the directory.
    for (std::size_t i = 0; i < names.size(); i += 10) builder.add(names[i], "again", Method::Stored);
    const std::string package = builder.build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    // The second term is the number of repeated names, a tenth rounded up because index 0 is
    // repeated as well: 1280 names would give 128 copies, and 1281 would give 129.
    ASSERT_EQ(archive->size(), names.size() + (names.size() + 9) / 10);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The copies follow the whole first run in the same order, so the copy of name i sits i /
        // 10 places after it. Name 20 is found at names.size() + 2, while name 21 is found at 21.
        const std::size_t expected = i % 10 == 0 ? names.size() + i / 10 : i;
        ASSERT_EQ(archive->find(names[i]), expected) << i;
        // One byte more and one byte less must both miss. This relies on no name in the list being
        // another one with a last character added.
        ASSERT_EQ(archive->find(names[i] + "x"), std::nullopt) << i;
        ASSERT_EQ(archive->find(std::string_view(names[i]).substr(0, names[i].size() - 1)), std::nullopt) << i;
    }
    EXPECT_EQ(archive->find(long_part), std::nullopt);
    EXPECT_EQ(archive->find("word/c/x"), std::nullopt);
    // Name 10 was added twice and yields the contents of its copy; name 11 was added once and
    // contains its own name.
    EXPECT_EQ(read_or_error(bytes_of(package), names[10]), "again");
    EXPECT_EQ(read_or_error(bytes_of(package), names[11]), names[11]);
}

TEST(ZipArchive, ManyEntriesWithZip64EndRecords) {
    // More entries than the 16-bit count of the classic end record holds.
    constexpr std::size_t count = 70000;
    ZipBuilder builder;
    for (std::size_t i = 0; i < count; ++i) {
        builder.add("OEBPS/chapter" + std::to_string(i) + ".xhtml", std::to_string(i), Method::Stored);
    }
    const std::string package = builder.build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        // The names are distinct, so each must lead back to its own index. ASSERT stops at the
        // first miss instead of printing up to 70000 failures.
        ASSERT_EQ(archive->find("OEBPS/chapter" + std::to_string(i) + ".xhtml"), i);
    }
    EXPECT_EQ(archive->find("OEBPS/chapter70000.xhtml"), std::nullopt);
    // Reads through the archive opened above instead of handing over the package bytes again, so
    // this also covers reading by way of an existing directory.
    EXPECT_EQ(read_entry_text(*archive, "OEBPS/chapter69999.xhtml", ExtractLimits::service()).value(), "69999");
}

TEST(ZipArchive, Zip64ExtraFieldsAndEndRecords) {
    ZipBuilder::EntryOptions zip64;
    zip64.zip64 = true;
    const std::string package = ZipBuilder()
                                    .add("small.txt", "not zip64", Method::Stored)
                                    .add("big.txt", "through the ZIP64 extra", Method::Deflated, zip64)
                                    .zip64_end()
                                    .build();
    const auto archive = ZipArchive::open(bytes_of(package));
    ASSERT_TRUE(archive) << archive.error();
    // The text is 23 bytes long. A saturated 32-bit field taken at face value would give
    // 4294967295 instead.
    EXPECT_EQ(archive->entry(1).uncompressed_size, 23u);
    EXPECT_EQ(read_or_error(bytes_of(package), "big.txt"), "through the ZIP64 extra");
    // An entry without the extra field must still be read from its ordinary 32-bit fields,
    // although the end records are ZIP64.
    EXPECT_EQ(read_or_error(bytes_of(package), "small.txt"), "not zip64");
}

TEST(ZipArchive, PrefixedArchiveAndCommentedEndRecord) {
    // A self-extractor stub before the archive; offsets in the directory do
    // not count it.
    const std::string prefixed = ZipBuilder().add("a.txt", "alpha").prefix(std::string(1000, '#')).build();
    EXPECT_EQ(read_or_error(bytes_of(prefixed), "a.txt"), "alpha");

    // A comment that itself holds an end-record signature whose comment
    // length does not fit: the real record is still found.
    const std::string comment = "PK\x05\x06" + std::string(16, '\0') + "\xFF\xFF" + "tail";
    const std::string commented = ZipBuilder().add("a.txt", "alpha").comment(comment).build();
    EXPECT_EQ(read_or_error(bytes_of(commented), "a.txt"), "alpha");

    // The longest comment still leaves the record within the searched tail.
    const std::string longest = ZipBuilder().add("a.txt", "alpha").comment(std::string(65535, 'c')).build();
    EXPECT_EQ(read_or_error(bytes_of(longest), "a.txt"), "alpha");
}

TEST(ZipArchive, RefusesBrokenEndRecordsAndDirectories) {
    const std::string good = ZipBuilder().add("a.txt", "alpha").add("b.txt", "beta").build();
    const std::size_t eocd = end_record(good);
    // The first directory signature marks the start of the directory, since the two short contents
    // before it do not hold these bytes. Both offsets are measured on the good package and hold
    // for the copies, because patches overwrite in place.
    const std::size_t cd = good.find("PK\x01\x02");

    struct Case {
        const char* what;
        std::string package;
        std::string error;
    };
    std::vector<Case> cases;
    // Each patch works on a fresh copy of the good package, so a case shows the effect of its own
    // change only.
    auto patched = [&](auto patch) {
        std::string p = good;
        patch(p);
        return p;
    };
    cases.push_back({"disk number", patched([&](std::string& p) { put16_at(p, eocd + 4, 1); }),
                     "unsupported Zip archive: Support for multi-disk files is not implemented"});
    // The total count at offset 10 still says 2, and a smaller count for this disk means that
    // other disks hold the rest.
    cases.push_back({"entries on this disk", patched([&](std::string& p) { put16_at(p, eocd + 8, 1); }),
                     "unsupported Zip archive: Support for multi-disk files is not implemented"});
    cases.push_back({"directory beyond the file",
                     patched([&](std::string& p) { put32_at(p, eocd + 16, 0x7FFFFFF0); }),
                     "invalid Zip archive: Invalid central directory size or offset"});
    // The size stays below 0xFFFFFFFF, the value that would send the reader to a ZIP64 record.
    cases.push_back({"directory size beyond the end record",
                     patched([&](std::string& p) { put32_at(p, eocd + 12, 0xFFFFFF00); }),
                     "invalid Zip archive: Invalid central directory size or offset"});
    // Both counts change together, since unequal ones would be refused as multi-disk first. A
    // directory record takes at least 46 bytes, so 60000 of them need 2760000, far more than this
    // directory has.
    cases.push_back({"count larger than the directory holds",
                     patched([&](std::string& p) {
                         put16_at(p, eocd + 8, 60000);
                         put16_at(p, eocd + 10, 60000);
                     }),
                     "invalid Zip archive: Number of entries exceeds central directory size"});
    cases.push_back({"count of three, two records plus slack",
                     patched([&](std::string& p) {
                         // The 46 zero bytes go in before the end record, which therefore moves to
                         // eocd + 46, and its size field is raised to take them in. The directory
                         // now has at least 3 * 46 = 138 bytes, so a count of 3 passes the size
                         // check and the failure comes from the third record, which has no
                         // signature.
                         put16_at(p, eocd + 8, 3);
                         put16_at(p, eocd + 10, 3);
                         p.insert(eocd, std::string(46, '\0'));
                         put32_at(p, eocd + 46 + 12, static_cast<std::uint32_t>(eocd + 46 - cd));
                     }),
                     "invalid Zip archive: Invalid central directory header"});
    cases.push_back({"record signature", patched([&](std::string& p) { p[cd + 1] = 'X'; }),
                     "invalid Zip archive: Invalid central directory header"});
    // The name length sits at offset 28 of a directory record. 65535 bytes reach past the
    // directory and the end of this small file.
    cases.push_back({"name running past the directory",
                     patched([&](std::string& p) { put16_at(p, cd + 28, 0xFFFF); }),
                     "invalid Zip archive: Invalid central directory header"});
    // 0xFFFFFFFF in the size field at offset 24 means that the real size is in a ZIP64 extra
    // field, which this entry does not have.
    cases.push_back({"saturated size without ZIP64 extra",
                     patched([&](std::string& p) { put32_at(p, cd + 24, 0xFFFFFFFF); }),
                     "invalid Zip archive: Missing ZIP64 extra field"});
    cases.push_back({"no end record at all", good.substr(0, eocd),
                     "invalid Zip archive: Could not find central directory end"});
    // The record has no comment and is 22 bytes long, so losing a single byte leaves it
    // incomplete.
    cases.push_back({"end record cut short", good.substr(0, good.size() - 1),
                     "invalid Zip archive: Could not find central directory end"});

    for (const Case& c : cases) {
        EXPECT_EQ(error_of(ZipArchive::open(bytes_of(c.package))), c.error) << c.what;
    }
}

TEST(ZipArchive, RefusesBrokenZip64Records) {
    const std::string good = ZipBuilder().add("a.txt", "alpha").zip64_end().build();
    const std::size_t eocd = end_record(good);
    // Three records close the package back to back: the ZIP64 end record of 56 bytes, its locator
    // of 20 bytes and the classic end record. The offsets in the table count from the first two.
    const std::size_t locator = eocd - 20;
    const std::size_t record = locator - 56;
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        std::string error;
    };
    // The 64-bit fields are patched in their upper halves, four bytes after the field starts, so a
    // reader that cut them to 32 bits would notice nothing. The offset becomes at least 2^63,
    // which is negative when read as signed. Changing only the total count makes it differ from
    // the count for this disk, hence the multi-disk message.
    const Case cases[] = {
        {"record signature", record, 0x12345678, "invalid Zip archive: Could not find ZIP64 central directory end"},
        {"disks in locator", locator + 16, 2,
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"record's disk", record + 16, 1, "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"directory offset high word", record + 52, 0x80000000,
         "invalid Zip archive: Invalid central directory size or offset"},
        {"directory size high word", record + 44, 0xFFFFFFFF,
         "invalid Zip archive: Invalid central directory size or offset"},
        {"entry count high word", record + 36, 0xFFFFFFFF,
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
    };
    // The unpatched package must open; otherwise the refusals below would prove nothing about the
    // patches.
    ASSERT_TRUE(ZipArchive::open(bytes_of(good)));
    for (const Case& c : cases) {
        std::string p = good;
        put32_at(p, c.at, c.value);
        EXPECT_EQ(error_of(ZipArchive::open(bytes_of(p))), c.error) << c.what;
    }
    // Both counts lying the same way: more entries than the directory holds.
    std::string p = good;
    // The two counts start at offsets 24 and 32, so these are their upper halves. One entry
    // becomes 0x10 * 2^32 + 1 = 68719476737 in both, which passes the comparison of the counts and
    // must fail on the directory size.
    put32_at(p, record + 28, 0x10);
    put32_at(p, record + 36, 0x10);
    EXPECT_EQ(error_of(ZipArchive::open(bytes_of(p))),
              "invalid Zip archive: Number of entries exceeds central directory size");
}

TEST(ZipArchive, LookupRefusesWhatCannotBeRead) {
    ZipBuilder::EntryOptions encrypted;
    // Bit 0x0001 marks the entry as encrypted, and 0x0800 keeps its name marked as UTF-8.
    encrypted.flags = 0x0801;
    ZipBuilder::EntryOptions bad_offset;
    bad_offset.local_header_offset = 3;
    ZipBuilder::EntryOptions offset_past_end;
    // Just below 0xFFFFFFFF, so it is an ordinary 32-bit offset that lies far past the end and not
    // a reference to a ZIP64 field.
    offset_past_end.local_header_offset = 0xFFFFFFF0;
    // One package holds all the bad entries, because none of them keeps the archive from opening.
    // Each is refused only when it is looked up.
    const std::string package = ZipBuilder()
                                    .add("encrypted", "x", Method::Stored, encrypted)
                                    .add_raw("aes", "x", 99, 0, 1)
                                    .add_raw("implode", "x", 6, 0, 1)
                                    .add_raw("unknown", "x", 200, 0, 1)
                                    .add("bad-offset", "x", Method::Stored, bad_offset)
                                    .add("offset-past-end", "x", Method::Stored, offset_past_end)
                                    .build();
    struct Case {
        const char* name;
        const char* reason;
    };
    // Method 99 stands for AES encryption, so it asks for a password even without the encrypted
    // flag. Methods 6 and 200 are refused as compression methods.
    const Case cases[] = {
        {"encrypted", "unsupported Zip archive: Password required to decrypt file"},
        {"aes", "unsupported Zip archive: Password required to decrypt file"},
        {"implode", "unsupported Zip archive: Compression method not supported"},
        {"unknown", "unsupported Zip archive: Compression method not supported"},
        {"bad-offset", "invalid Zip archive: Invalid local file header"},
        {"offset-past-end", "invalid Zip archive: Invalid local file header"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_or_error(bytes_of(package), c.name),
                  std::string("ERROR zip: entry '") + c.name + "' not found: " + c.reason);
    }
}

TEST(ZipArchive, LocalHeaderRunningPastTheEndOfTheFile) {
    // The directory points at a local header, placed just before the
    // directory, whose name length reaches past the end of the package.
    const std::string package = ZipBuilder().add("a.txt", "alpha", Method::Stored).build();
    const std::size_t cd = package.find("PK\x01\x02");
    const std::size_t eocd = end_record(package);
    std::string rebuilt = package.substr(0, cd);
    const auto header_at = static_cast<std::uint32_t>(rebuilt.size());
    // A local header has 30 fixed bytes: 4 for the signature, 22 zeros, 2 for the name length at
    // offset 26 and 2 for the extra length. The signature is valid, so only the name length of
    // 65535 can lead to the refusal.
    rebuilt += "PK\x03\x04" + std::string(22, '\0') + "\xFF\xFF" + std::string(2, '\0');
    std::string directory = package.substr(cd, eocd - cd);
    // Offset 42 of a directory record holds the position of the local header; it now leads to the
    // crafted one instead of the real one.
    put32_at(directory, 42, header_at);
    const auto directory_at = static_cast<std::uint32_t>(rebuilt.size());
    rebuilt += directory;
    std::string end = package.substr(eocd);
    // The inserted header moved the directory 30 bytes towards the end, so the end record must
    // state the new start. The size of the directory is unchanged.
    put32_at(end, 16, directory_at);
    rebuilt += end;
    EXPECT_EQ(read_or_error(bytes_of(rebuilt), "a.txt"),
              "ERROR zip: entry 'a.txt' not found: invalid Zip archive: Invalid local file header");
}

TEST(ZipArchive, EveryPrefixOfAPackageFailsCleanly) {
    const std::string package =
        ZipBuilder().add("a.txt", "alpha alpha alpha").add("b.txt", "beta", Method::Stored).zip64_end().build();
    // Starts at 0 to cover empty input. The end record comes last in the file, so even the longest
    // prefix lacks its final byte.
    for (std::size_t n = 0; n < package.size(); ++n) {
        const std::string prefix = package.substr(0, n);
        const auto archive = ZipArchive::open(bytes_of(prefix));
        EXPECT_FALSE(archive) << n;
    }
    // Cutting from the front leaves the end records; reads fail or find
    // the data where the shifted offsets say.
    for (std::size_t n = 1; n < package.size(); ++n) {
        const std::string suffix = package.substr(n);
        const auto bytes = read_entry_bytes(bytes_of(suffix), "a.txt", ExtractLimits::service());
        // Either outcome is accepted and contents are not compared. What is required is that the
        // call returns for each cut, and that a failure carries the usual start of message.
        if (!bytes) {
            EXPECT_TRUE(bytes.error().message.starts_with("zip: ")) << n;
        }
    }
}

TEST(ZipArchive, HostileFixtures) {
    struct Case {
        const char* file;
        const char* entry;
        std::string expected;  // bytes, or "ERROR " + message
    };
    const std::string text = test::read_file(test::test_data() / "zip" / "text.txt");
    // Sizes that cannot be true are refused from the declaration alone: 18446744073709551615 / 3
    // gives the ratio 6148914691236517205, and 10000000000 / 64 gives 156250000. A declared size
    // that is only somewhat wrong does not cut or pad the contents. Names are plain keys, so
    // "../../etc/passwd" is found exactly as written and is neither resolved nor shortened. Where
    // the local header has a different name, the one in the directory counts.
    const Case cases[] = {
        {"cd-outside.zip", "a.txt",
         "ERROR zip: failed to open archive: invalid Zip archive: Invalid central directory size or offset "
         "(has_local_header=true)"},
        {"zip64-overflow.zip", "offset.txt",
         "ERROR zip: entry 'offset.txt' not found: invalid Zip archive: Invalid local file header"},
        {"zip64-overflow.zip", "csize.txt", "ERROR zip: failed to read 'csize.txt': unexpected end of stored data"},
        {"zip64-overflow.zip", "size.txt",
         "ERROR zip: entry 'size.txt' exceeds 1073741824 byte decompression cap (declared: "
         "18446744073709551615 bytes, compressed: 3 bytes, ratio: 6148914691236517205x)"},
        {"overlapping.zip", "first.txt", text},
        {"overlapping.zip", "other.txt", text},
        {"odd-names.zip", "../../etc/passwd", "dots"},
        {"odd-names.zip", "etc/passwd", "ERROR zip: entry 'etc/passwd' not found: specified file not found in archive"},
        {"odd-names.zip", "/absolute.txt", "abs"},
        {"odd-names.zip", "absolute.txt",
         "ERROR zip: entry 'absolute.txt' not found: specified file not found in archive"},
        {"odd-names.zip", "\xC3\x87\xC3\x9C\xC3\x9F.txt", "cp437"},
        {"local-name-differs.zip", "central.txt", "data"},
        {"local-name-differs.zip", "local-name-is-longer.txt",
         "ERROR zip: entry 'local-name-is-longer.txt' not found: specified file not found in archive"},
        {"declares-10gb.zip", "huge.bin",
         "ERROR zip: entry 'huge.bin' exceeds 1073741824 byte decompression cap (declared: 10000000000 bytes, "
         "compressed: 64 bytes, ratio: 156250000x)"},
        {"crc-mismatch.zip", "text.txt", "ERROR zip: failed to read 'text.txt': Invalid checksum"},
        {"declared-smaller.zip", "text.txt", text},
        {"declared-larger.zip", "text.txt", text},
    };
    for (const Case& c : cases) {
        // The contents are kept in a named string so that the bytes stay in place during the read.
        const std::string package = test::read_file(test::test_data() / "zip" / c.file);
        EXPECT_EQ(read_or_error(bytes_of(package), c.entry), c.expected) << c.file << " " << c.entry;
    }
    const std::string odd = test::read_file(test::test_data() / "zip" / "odd-names.zip");
    // The length of 12 covers the NUL and the 8 bytes after it. Without it the view would end at
    // the NUL and ask for "nul", which the next check shows is not in the archive.
    EXPECT_EQ(read_or_error(bytes_of(odd), std::string_view("nul\0name.txt", 12)), "nul");
    EXPECT_EQ(read_or_error(bytes_of(odd), "nul"), "ERROR zip: entry 'nul' not found: specified file not found in archive");
}

}  // namespace
}  // namespace docsift
