// The code-page tables against glibc's iconv, which they were generated
// from, and against the WHATWG definitions of the single-byte pages.
#include "common/code_pages.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace docsift {
namespace {

// What iconv makes of a byte string: one character, an incomplete sequence,
// or anything else (an invalid sequence, several characters).
struct Incomplete {};
struct Invalid {};
using Converted = std::variant<char32_t, Incomplete, Invalid>;

// Owns one iconv descriptor that decodes a numbered code page to UTF-32LE. The tests look at ok()
// before they call convert(), since a descriptor that failed to open cannot be used.
class Iconv {
public:
    // Page 1252 is opened as "CP1252". Naming the byte order in "UTF-32LE" keeps iconv from
    // writing a byte-order mark, so one character comes out as exactly four bytes.
    explicit Iconv(int code_page)
        : handle_(iconv_open("UTF-32LE", ("CP" + std::to_string(code_page)).c_str())) {}
    ~Iconv() {
        if (ok()) iconv_close(handle_);
    }
    // A copy would hold the same descriptor, and the second destructor would close it again.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // iconv_open reports failure with the value -1, not with null.
    bool ok() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Takes at most four bytes, the size of `in`; the tests pass one or two.
    Converted convert(std::initializer_list<unsigned char> bytes) {
        // Null buffers put the descriptor back into its initial state, so nothing left over from
        // an earlier incomplete sequence can join the bytes of this call.
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        char in[4];
        std::size_t in_left = 0;
        for (const unsigned char b : bytes) in[in_left++] = static_cast<char>(b);
        char out[32];
        char* in_ptr = in;
        char* out_ptr = out;
        std::size_t out_left = sizeof out;
        if (iconv(handle_, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
            // EINVAL means that the input ended inside a sequence. Other errors, such as EILSEQ
            // for bytes that form no character, count as invalid.
            if (errno == EINVAL) return Incomplete{};
            return Invalid{};
        }
        // A converter may hold a letter back in case a combining mark follows. Without this flush
        // such a letter would give no output and be taken for invalid.
        iconv(handle_, nullptr, nullptr, &out_ptr, &out_left);  // a held base letter
        if (sizeof out - out_left != 4) return Invalid{};
        char32_t c = 0;
        // Joins the little-endian bytes from the last to the first: AC 20 00 00 becomes 0x20AC.
        for (int i = 3; i >= 0; --i) c = (c << 8) | static_cast<unsigned char>(out[i]);
        return c;
    }

private:
    iconv_t handle_;
};

TEST(CodePages, FoundByNumber) {
    const std::set<int> expected = {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 932, 936, 949, 950};
    // The range runs past 65536 so that a lookup that cut its argument to 16 bits would show:
    // 66786 is 65536 + 1250.
    for (int number = -1; number < 70000; ++number) {
        const CodePage* page = find_code_page(number);
        EXPECT_EQ(page != nullptr, expected.contains(number)) << number;
        if (page != nullptr) {
            EXPECT_EQ(page->number, number);
        }
    }
    // The low 32 bits of this number are 1250, so a lookup that narrowed it to an int would find a
    // page.
    EXPECT_EQ(find_code_page(1250 + (std::int64_t{1} << 32)), nullptr);
    EXPECT_EQ(windows_1252_page().number, 1252);
}

TEST(CodePages, SingleBytePagesAreGlibcsWithTheWhatwgRules) {
    for (const CodePage& page : CODE_PAGES) {
        if (page.lead_rows != nullptr) continue;
        Iconv converter(page.number);
        // Skipping returns from the whole test, so the pages after the first one without a
        // converter are not compared either.
        if (!converter.ok()) GTEST_SKIP() << "iconv has no CP" << page.number << " here";
        int mapped = 0;
        for (unsigned b = 0; b < 0x100; ++b) {
            const auto byte = static_cast<std::uint8_t>(b);
            const char32_t c = single_byte_code_point(page, byte);
            EXPECT_FALSE(is_lead_byte(page, byte));
            if (c != U'\uFFFD') ++mapped;
            const Converted glibc = converter.convert({byte});
            if (const char32_t* g = std::get_if<char32_t>(&glibc)) {
                // windows-1255 0xCA is the one byte that glibc leaves out.
                EXPECT_EQ(c, *g) << page.number << " byte " << b;
            } else if (page.number == 1255 && b == 0xCA) {
                EXPECT_EQ(c, U'\u05BA');
            } else {
                // Undefined: the C1 control of the same value in 0x80 to
                // 0x9F, U+FFFD above.
                EXPECT_EQ(c, b < 0xA0 ? char32_t{b} : U'\uFFFD') << page.number << " byte " << b;
            }
        }
        // How many bytes the WHATWG index of each page maps.
        const int whatwg = page.number == 874    ? 248
                           : page.number == 1253 ? 253
                           : page.number == 1255 ? 246
                           : page.number == 1257 ? 254
                                                 : 256;
        // Bytes that map to C1 controls count as mapped, which is how 1252 reaches 256.
        EXPECT_EQ(mapped, whatwg) << page.number;
    }
}

TEST(CodePages, DoubleBytePagesAreGlibcs) {
    for (const CodePage& page : CODE_PAGES) {
        if (page.lead_rows == nullptr) continue;
        Iconv converter(page.number);
        if (!converter.ok()) GTEST_SKIP() << "iconv has no CP" << page.number << " here";
        int pairs = 0;
        for (unsigned lead = 0; lead < 0x100; ++lead) {
            const auto lead_byte = static_cast<std::uint8_t>(lead);
            const Converted alone = converter.convert({lead_byte});
            EXPECT_EQ(is_lead_byte(page, lead_byte), std::holds_alternative<Incomplete>(alone))
                << page.number << " byte " << lead;
            if (const char32_t* g = std::get_if<char32_t>(&alone)) {
                EXPECT_EQ(single_byte_code_point(page, lead_byte), *g) << page.number << " byte " << lead;
            } else {
                // Lead bytes and invalid bytes alike have no character of their own.
                EXPECT_EQ(single_byte_code_point(page, lead_byte), U'\uFFFD') << page.number << " byte " << lead;
            }
            for (unsigned trail = 0; trail < 0x100; ++trail) {
                const auto trail_byte = static_cast<std::uint8_t>(trail);
                const std::optional<char32_t> c = pair_code_point(page, lead_byte, trail_byte);
                if (!is_lead_byte(page, lead_byte)) {
                    EXPECT_FALSE(c.has_value());
                    continue;
                }
                const Converted glibc = converter.convert({lead_byte, trail_byte});
                const char32_t* g = std::get_if<char32_t>(&glibc);
                // This has to stop the test on a mismatch, because `g` is dereferenced below
                // wherever `c` has a value.
                ASSERT_EQ(c.has_value(), g != nullptr) << page.number << " pair " << lead << " " << trail;
                if (c) {
                    EXPECT_EQ(*c, *g) << page.number << " pair " << lead << " " << trail;
                    ++pairs;
                }
            }
        }
        // Guards against a hollow pass: agreement alone would also hold if both sides knew hardly
        // any pairs.
        EXPECT_GT(pairs, 7000) << page.number;
    }
}

}  // namespace
}  // namespace docsift
