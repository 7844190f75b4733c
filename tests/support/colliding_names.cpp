#include "support/colliding_names.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "common/utf8.h"

namespace docsift::test {

namespace {

constexpr std::uint64_t MULTIPLIER = 0xc6a4a7935bd1e995ull;

std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }

// The start value is right in its low 3 bits, since an odd square is 1 modulo 8; the rounds then
// reach 6, 12, 24, 48 and past 64 bits. The argument must be odd, as an even number has no inverse
// modulo 2^64.
std::uint64_t inverse_of(std::uint64_t odd) {
    std::uint64_t x = odd;  // Newton's iteration doubles the correct low bits
    for (int i = 0; i < 6; ++i) x *= 2 - odd * x;
    return x;
}

// What libstdc++ mixes into the state for one 8-byte block, and its inverse
// (shift_mix by 47 bits is its own inverse).
std::uint64_t block_mix(std::uint64_t k) { return shift_mix(k * MULTIPLIER) * MULTIPLIER; }
std::uint64_t block_unmix(std::uint64_t y) {
    const std::uint64_t inverse = inverse_of(MULTIPLIER);
    return shift_mix(y * inverse) * inverse;
}

std::string bytes_of_block(std::uint64_t k) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(k >> (8 * i));
    return out;
}

bool usable(const std::string& block) {
    if (!is_valid_utf8(block)) return false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        const auto b = static_cast<unsigned char>(block[i]);
        const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
        if (b < 0x80 && !alnum) return false;
        // No C1 control characters (U+0080 to U+009F, written C2 80 to C2 9F).
        if (b == 0xC2 && i + 1 < block.size() && static_cast<unsigned char>(block[i + 1]) < 0xA0) return false;
    }
    return true;
}

// Two 8-byte blocks, both usable, whose mixes differ in the top bit only.
std::pair<std::string, std::string> twin_blocks() {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    constexpr std::string_view ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100000000; ++attempt) {
        // Letters, digits and two-byte characters from U+00A0 to U+07FF.
        std::string block;
        while (block.size() < 8) {
            // With one byte left only a letter or digit fits, so the block ends at exactly 8 bytes
            // and no character is split.
            if (block.size() == 7 || next() % 2 == 0) {
                block.push_back(ALNUM[next() % ALNUM.size()]);
            } else {
                const std::uint32_t cp = 0xA0 + static_cast<std::uint32_t>(next() % (0x800 - 0xA0));
                block.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                block.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
        }
        std::uint64_t k = 0;
        for (int i = 0; i < 8; ++i) k |= std::uint64_t{static_cast<unsigned char>(block[i])} << (8 * i);
        // The inverse can yield arbitrary bytes, so the partner needs the check that the drawn
        // block meets by construction.
        const std::string twin = bytes_of_block(block_unmix(block_mix(k) ^ (std::uint64_t{1} << 63)));
        if (usable(twin)) return {block, twin};
    }
    throw std::runtime_error("no twin blocks found");
}

}  // namespace

std::vector<std::string> colliding_names(std::string_view prefix, std::size_t count) {
    // An unaligned prefix would shift the pairs across the hash's 8-byte steps, and the
    // differences would no longer cancel.
    if (prefix.size() % 8 != 0) throw std::invalid_argument("prefix length must be a multiple of 8");
    const auto [a, b] = twin_blocks();
    const std::string pair_a = a + a;
    const std::string pair_b = b + b;
    // Finds the fewest bits that tell the names apart: a count of 5 needs 3 units, while 0 or 1
    // needs none.
    std::size_t units = 0;
    while ((std::size_t{1} << units) < count) ++units;
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string name(prefix);
        // Reads the index from its lowest bit, so i = 5 with 3 units appends pair_b, pair_a,
        // pair_b.
        for (std::size_t unit = 0; unit < units; ++unit) name += (i >> unit) & 1 ? pair_b : pair_a;
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace docsift::test
