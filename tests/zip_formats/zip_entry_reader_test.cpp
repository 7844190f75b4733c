// read_entry_bytes / read_entry_text: every "zip: " message, the order of the
// checks, the caps and the UTF-8 check.
#include "zip_formats/zip_entry_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "support/zip_builder.h"

namespace docsift {
namespace {

using test::bytes_of;
using test::ZipBuilder;
using Method = ZipBuilder::Method;

// Flattens a result to one string, so a read that unexpectedly succeeds shows up as a mismatch
// against the expected message; error() must not be called on a result that holds a value.
std::string error_of(const std::expected<std::string, ExtractError>& result) {
    return result ? std::string("(no error)") : result.error().message;
}

TEST(ZipEntryReader, ReadsStoredAndDeflatedEntries) {
    std::string big;
    // Each line is 19 bytes plus the digits of i, so big comes to 468,890 bytes of very repetitive
    // text, far larger than the other entries.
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
    // An empty entry is a successful read of zero bytes, not an error; value() would throw on an
    // error and fail the test.
    EXPECT_EQ(read_entry_bytes(bytes_of(package), "empty", limits).value(), "");
}

TEST(ZipEntryReader, OpenFailureNamesWhatTheInputLooksLike) {
    struct Case {
        std::string input;
        std::string kind;
    };
    // Several inputs sit on the edge of a signature: three bytes FF D8 FF are enough for jpeg
    // while FF D8 is not, and "%PD" is one byte short of pdf. "PK\x05\x06" is the signature of a
    // zip end record without the rest of the record, so it neither opens nor counts as a local
    // header.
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
        // Opening fails before any lookup, so the entry name does not appear in the message. The
        // detected word must be the one sniff_kind gave for the same bytes.
        EXPECT_EQ(error_of(read_entry_text(bytes_of(c.input), "word/document.xml", ExtractLimits::defaults())),
                  "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
                  "(has_local_header=false, detected=" +
                      c.kind + ")")
            << c.input;
    }
}

TEST(ZipEntryReader, TruncatedZipReportsLocalHeader) {
    const std::string package = ZipBuilder().add("word/document.xml", "<w:document/>").build();
    // A zip end record takes at least 22 bytes, so dropping the last 30 breaks the end of the
    // archive but leaves the local header at the front. With that header present the message has
    // no detected= part.
    const std::string truncated = package.substr(0, package.size() - 30);
    EXPECT_EQ(error_of(read_entry_text(bytes_of(truncated), "word/document.xml", ExtractLimits::defaults())),
              "zip: failed to open archive: invalid Zip archive: Could not find central directory end "
              "(has_local_header=true)");
}

TEST(ZipEntryReader, MissingEntryAndCaseSensitiveLookup) {
    const std::string package = ZipBuilder().add("Word/Document.xml", "<w:document/>").build();
    EXPECT_EQ(error_of(read_entry_text(bytes_of(package), "word/document.xml", ExtractLimits::defaults())),
              "zip: entry 'word/document.xml' not found: specified file not found in archive");
    // Reading the same package under the exact stored name shows that only the letter case made
    // the first lookup fail.
    EXPECT_TRUE(read_entry_text(bytes_of(package), "Word/Document.xml", ExtractLimits::defaults()));
}

TEST(ZipEntryReader, Utf8Check) {
    struct Case {
        std::string data;
        std::string error;  // empty: read as is
    };
    // The index counts the valid bytes before the fault: 1 after "a", 5 after "hello". E2 opens a
    // three-byte sequence that the data ends inside, hence "incomplete"; C0 can never start a
    // sequence, and ED A0 would begin a surrogate, so both are "invalid". The literal "a\xFF" is
    // kept apart from "b" because a hex escape would swallow the b as another digit.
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
            // Comparing with the whole input also proves that a leading byte order mark is kept in
            // the text.
            EXPECT_EQ(text.value(), c.data);
        } else {
            EXPECT_EQ(error_of(text), c.error);
        }
        // The byte read never checks the encoding.
        EXPECT_EQ(read_entry_bytes(bytes_of(package), "x", ExtractLimits::service()).value(), c.data);
    }
}

}  // namespace
}  // namespace docsift
