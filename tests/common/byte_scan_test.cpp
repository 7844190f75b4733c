#include "common/byte_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace docsift {
namespace {

// Sets of the shapes the scanners use: single bytes, ranges, bytes above
// 0x7F, and eight distinct rows (low nibbles per high nibble), the most a
// set may have, two of them shared by a second high nibble.
constexpr ByteSet MARKUP{{'&', '<', 0xC2, 0xE1, 0xE2, 0xE3}, {{0x09, 0x0D}}};
constexpr ByteSet STRING{{'"', '\\'}, {{0x00, 0x1F}}};
constexpr ByteSet EIGHT_ROWS{{0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x81, 0xF2}};
constexpr ByteSet EMPTY({});
constexpr ByteSet ALL{{}, {{0x00, 0xFF}}};

struct NamedSet {
    const char* name;
    const ByteSet& set;
    std::string members;  // the bytes the set was built from, spelled out
};

std::vector<NamedSet> sets() {
    std::string markup = "&<\xC2\xE1\xE2\xE3\t\n\v\f\r";
    std::string string_stops = "\"\\";
    for (int b = 0; b < 0x20; ++b) string_stops += static_cast<char>(b);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return {{"markup", MARKUP, markup},
            {"string", STRING, string_stops},
            {"eight rows", EIGHT_ROWS, "\x01\x12\x23\x34\x45\x56\x67\x78\x81\xF2"},
            {"empty", EMPTY, ""},
            {"all", ALL, all}};
}

TEST(ByteScan, TablesHoldExactlyTheMembers) {
    for (const NamedSet& s : sets()) {
        for (int b = 0; b < 256; ++b) {
            const bool member = s.members.find(static_cast<char>(b)) != std::string::npos;
            const bool by_tables = (s.set.low_table()[b & 15] & s.set.high_table()[b >> 4]) != 0;
            EXPECT_EQ(s.set.contains(static_cast<unsigned char>(b)), member) << s.name << " " << b;
            EXPECT_EQ(by_tables, member) << s.name << " " << b;
        }
    }
}

std::size_t naive_find(const std::string& members, const std::string& text, bool in_set) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((members.find(text[i]) != std::string::npos) == in_set) return i;
    }
    return text.size();
}

TEST(ByteScan, EveryFormFindsWhatALoopFinds) {
    // Texts of every length up to a few blocks, at every alignment, where
    // members are rare, so that hits fall anywhere in a block or nowhere.
    std::mt19937 random(11);
    for (const NamedSet& s : sets()) {
        for (int round = 0; round < 3000; ++round) {
            std::string text(random() % 150, '\0');
            const unsigned density = 1 + random() % 64;
            for (char& c : text) {
                c = random() % density == 0 && !s.members.empty() ? s.members[random() % s.members.size()]
                                                                   : static_cast<char>(random());
            }
            const std::size_t offset = random() % 8;
            const std::string slice = text.substr(std::min(offset, text.size()));
            const std::size_t hit = naive_find(s.members, slice, true);
            const std::size_t miss = naive_find(s.members, slice, false);
            EXPECT_EQ(find_first_of_set_portable(s.set, slice.data(), slice.size()), hit) << s.name;
            EXPECT_EQ(find_first_of_set(s.set, slice.data(), slice.size()), hit) << s.name;
            EXPECT_EQ(find_first_not_of_set_portable(s.set, slice.data(), slice.size()), miss) << s.name;
            EXPECT_EQ(find_first_not_of_set(s.set, slice.data(), slice.size()), miss) << s.name;
#if defined(__x86_64__)
            if (cpu_has_avx2()) {
                EXPECT_EQ(find_first_of_set_avx2(s.set, slice.data(), slice.size()), hit) << s.name;
                EXPECT_EQ(find_first_not_of_set_avx2(s.set, slice.data(), slice.size()), miss) << s.name;
            }
#endif
        }
    }
}

#if defined(__x86_64__)
// The probe reads the cpuid bits itself; the compiler runtime's full probe
// is the reference.
TEST(CpuFeatures, AgreeWithTheCompilerRuntime) {
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_has_pclmul_sse41(), __builtin_cpu_supports("pclmul") != 0 && __builtin_cpu_supports("sse4.1") != 0);
    EXPECT_EQ(cpu_has_vpclmul_avx2(), cpu_has_pclmul_sse41() && __builtin_cpu_supports("avx2") != 0 &&
                                      __builtin_cpu_supports("vpclmulqdq") != 0);
}
#endif

}  // namespace
}  // namespace docsift
