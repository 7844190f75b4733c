// Deflate64 decoder.
//
// Outline. Decoded bytes go into one flat buffer that holds the last 64 KiB
// of history followed by room for new output; read() hands out what has been
// decoded and, once everything is delivered, slides the last 64 KiB to the
// front and decodes another round until the buffer is full. Back-references
// therefore never wrap, and a match longer than the room left is finished in
// the next round.
//
// Huffman codes are decoded with lookup tables: a primary table indexed by the
// next `root` bits of input, with links to subtables for the rarer longer
// codes. Each entry carries the symbol already translated (literal byte, base
// length or distance and the number of extra bits), so the hot loop does one
// or two table reads per symbol and no tree walk.
//
// Two decoding loops share those tables. The fast loop runs while at least
// FAST_INPUT_MARGIN input bytes remain and refills the bit buffer with one
// 8-byte load. The careful loop handles the end of the input one byte at a
// time and checks, before consuming a code, that every bit of it was really
// read; so a truncated stream fails instead of decoding zero padding.
#include "zip_formats/codecs/deflate64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/checks.h"

namespace docsift {
namespace {

constexpr std::size_t HISTORY = 65536;          // the Deflate64 window
constexpr std::size_t BUFFER_CAPACITY = 4 * HISTORY;
constexpr std::size_t COPY_SLACK = 16;           // match copies overshoot by up to 15 bytes

// Table entry layout (32 bits):
//   bits 0-3   code length in bits; in a link, the primary index width;
//              in an invalid entry, the bits that selected it
//   bits 4-7   kind flags below (none set: a length or distance symbol)
//   bits 8-12  extra bits after the code; in a link, the subtable index width
//   bits 16-31 literal byte, base length, base distance or subtable offset
constexpr std::uint32_t LITERAL = 0x10;
constexpr std::uint32_t END_OF_BLOCK = 0x20;
constexpr std::uint32_t INVALID = 0x40;
constexpr std::uint32_t LINK = 0x80;

constexpr std::uint32_t make_entry(std::uint32_t flags, std::uint32_t extra, std::uint32_t value) {
    return flags | extra << 8 | value << 16;
}
constexpr unsigned code_bits(std::uint32_t entry) { return entry & 0xF; }
constexpr unsigned extra_bits(std::uint32_t entry) { return (entry >> 8) & 0x1F; }
constexpr std::uint32_t entry_value(std::uint32_t entry) { return entry >> 16; }

constexpr unsigned MAX_CODE_BITS = 15;
constexpr unsigned LITLEN_SYMBOLS = 288;
constexpr unsigned DISTANCE_SYMBOLS = 32;
constexpr unsigned CODE_LENGTH_SYMBOLS = 19;

constexpr unsigned LITLEN_ROOT_BITS = 10;
constexpr unsigned DISTANCE_ROOT_BITS = 8;
constexpr unsigned CODE_LENGTH_ROOT_BITS = 7;

// Table sizes: the primary table plus the worst case of subtables. A complete
// code whose subtable under one prefix is 2^d entries has at least d + 1
// symbols under that prefix, so each symbol accounts for at most
// 2^d / (d + 1) entries, d ranging up to MAX_CODE_BITS - root.
constexpr std::size_t worst_table_size(unsigned root, std::size_t symbols) {
    std::size_t worst_subtables = 0;
    for (unsigned d = 1; d <= MAX_CODE_BITS - root; ++d) {
        worst_subtables = std::max(worst_subtables, ((symbols << d) + d) / (d + 1));  // rounded up
    }
    return (std::size_t{1} << root) + worst_subtables;
}
constexpr std::size_t LITLEN_TABLE_SIZE = worst_table_size(LITLEN_ROOT_BITS, LITLEN_SYMBOLS);
constexpr std::size_t DISTANCE_TABLE_SIZE = worst_table_size(DISTANCE_ROOT_BITS, DISTANCE_SYMBOLS);
constexpr std::size_t CODE_LENGTH_TABLE_SIZE = std::size_t{1} << CODE_LENGTH_ROOT_BITS;

// What each literal/length symbol decodes to. Symbol 285 is where Deflate64
// differs from deflate: base length 3 with 16 extra bits instead of 258.
// Symbols 286 and 287 take part in code construction but never occur.
constexpr std::array<std::uint32_t, LITLEN_SYMBOLS> LITLEN_SYMBOL_INFO = [] {
    constexpr std::uint16_t base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                        31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
    constexpr std::uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
    std::array<std::uint32_t, LITLEN_SYMBOLS> info{};
    for (unsigned s = 0; s < 256; ++s) info[s] = make_entry(LITERAL, 0, s);
    info[256] = make_entry(END_OF_BLOCK, 0, 0);
    for (unsigned s = 257; s < 286; ++s) info[s] = make_entry(0, extra[s - 257], base[s - 257]);
    info[286] = info[287] = make_entry(INVALID, 0, 0);
    return info;
}();

// Distance codes 30 and 31 are Deflate64's, reaching back up to 65536 bytes.
constexpr std::array<std::uint32_t, DISTANCE_SYMBOLS> DISTANCE_SYMBOL_INFO = [] {
    std::array<std::uint32_t, DISTANCE_SYMBOLS> info{};
    std::uint32_t base = 1;
    for (unsigned s = 0; s < DISTANCE_SYMBOLS; ++s) {
        const unsigned extra = s < 4 ? 0 : s / 2 - 1;
        info[s] = make_entry(0, extra, base);
        base += 1u << extra;
    }
    return info;
}();

constexpr std::array<std::uint32_t, CODE_LENGTH_SYMBOLS> CODE_LENGTH_SYMBOL_INFO = [] {
    std::array<std::uint32_t, CODE_LENGTH_SYMBOLS> info{};
    for (unsigned s = 0; s < CODE_LENGTH_SYMBOLS; ++s) info[s] = make_entry(0, 0, s);
    return info;
}();

// The order in which a dynamic block header lists the code-length code lengths.
constexpr std::uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr unsigned reverse_bits(unsigned code, unsigned length) {
    unsigned reversed = 0;
    for (unsigned i = 0; i < length; ++i) {
        reversed = reversed << 1 | (code & 1);
        code >>= 1;
    }
    return reversed;
}

// Which of the incomplete codes deflate tolerates.
enum class Sparse {
    Rejected,  // the code must be complete
    Allowed,   // no symbol at all, or a single symbol coded with one bit
};

// Fills `table` (primary part of 2^root entries followed by subtables) for
// the canonical Huffman code with the given code lengths; `info[s]` is the
// entry of symbol s without its code length. Returns false for an
// over-subscribed code, or an incomplete one that `sparse` does not allow.
// Entries no code reaches are left invalid.
bool build_table(std::span<const std::uint8_t> lengths, const std::uint32_t* info, unsigned root,
                 Sparse sparse, std::span<std::uint32_t> table) {
    std::array<unsigned, MAX_CODE_BITS + 1> count{};
    for (const std::uint8_t length : lengths) ++count[length];
    count[0] = 0;

    // Kraft check: the code space left after each length must stay >= 0.
    int left = 1;
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        left = 2 * left - static_cast<int>(count[length]);
        if (left < 0) return false;
    }
    if (left > 0) {
        const unsigned used = static_cast<unsigned>(std::count_if(lengths.begin(), lengths.end(),
                                                                  [](std::uint8_t l) { return l != 0; }));
        const bool single_one_bit = used == 1 && count[1] == 1;
        if (sparse == Sparse::Rejected || !(used == 0 || single_one_bit)) return false;
    }

    // Canonical codes, most significant bit first: shorter codes first, and
    // in symbol order within one length.
    std::array<unsigned, MAX_CODE_BITS + 2> next_code{};
    for (unsigned length = 1; length <= MAX_CODE_BITS; ++length) {
        next_code[length + 1] = (next_code[length] + count[length]) << 1;
    }

    const std::size_t primary_size = std::size_t{1} << root;
    const std::uint32_t root_mask = static_cast<std::uint32_t>(primary_size - 1);
    std::fill(table.begin(), table.begin() + primary_size, make_entry(INVALID, 0, 0) | root);

    // Deflate packs codes starting from their most significant bit, so the
    // table index is the code bit-reversed. Codes longer than `root` share a
    // primary slot per prefix; first find how deep each subtable must go.
    std::array<std::uint16_t, LITLEN_SYMBOLS> reversed{};
    std::array<std::uint8_t, std::size_t{1} << LITLEN_ROOT_BITS> subtable_bits{};
    DOCSIFT_CHECK(primary_size <= subtable_bits.size() && lengths.size() <= reversed.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        reversed[s] = static_cast<std::uint16_t>(reverse_bits(next_code[length]++, length));
        if (length > root) {
            std::uint8_t& bits = subtable_bits[reversed[s] & root_mask];
            bits = std::max<std::uint8_t>(bits, static_cast<std::uint8_t>(length - root));
        }
    }

    std::size_t next_free = primary_size;
    for (std::size_t slot = 0; slot < primary_size; ++slot) {
        const unsigned bits = subtable_bits[slot];
        if (bits == 0) continue;
        const std::size_t size = std::size_t{1} << bits;
        if (next_free + size > table.size()) return false;  // cannot happen for a complete code
        table[slot] = make_entry(LINK, bits, static_cast<std::uint32_t>(next_free)) | root;
        std::fill(table.begin() + next_free, table.begin() + next_free + size,
                  make_entry(INVALID, 0, 0) | (root + bits));
        next_free += size;
    }

    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned length = lengths[s];
        if (length == 0) continue;
        const std::uint32_t entry = info[s] | length;
        if (length <= root) {
            for (std::size_t i = reversed[s]; i < primary_size; i += std::size_t{1} << length) table[i] = entry;
        } else {
            const std::uint32_t link = table[reversed[s] & root_mask];
            const std::size_t start = entry_value(link);
            const std::size_t size = std::size_t{1} << extra_bits(link);
            for (std::size_t i = reversed[s] >> root; i < size; i += std::size_t{1} << (length - root)) {
                table[start + i] = entry;
            }
        }
    }
    return true;
}

// Looks up the entry for the code at the bottom of `bits`, following a link.
inline std::uint32_t lookup(const std::uint32_t* table, unsigned root, std::uint64_t bits) {
    std::uint32_t entry = table[bits & ((std::uint32_t{1} << root) - 1)];
    if (entry & LINK) [[unlikely]] {
        const std::uint32_t sub_mask = (std::uint32_t{1} << extra_bits(entry)) - 1;
        entry = table[entry_value(entry) + ((bits >> root) & sub_mask)];
    }
    return entry;
}

// Copies a back-reference of `length` bytes from `distance` bytes back. May
// write up to 15 bytes past the end, which the buffer's slack absorbs; those
// bytes are overwritten before they are ever handed out.
inline void copy_match(std::uint8_t* dst, std::size_t distance, std::size_t length) {
    const std::uint8_t* src = dst - distance;
    std::uint8_t* const end = dst + length;
    // Source and destination of each step never overlap, and bytes the match
    // itself wrote are read back in order.
    if (distance >= 16) {
        do {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
    } else if (distance == 1) {
        std::memset(dst, *src, length);
    } else {
        // A short period: after 8 bytes one at a time, copy 8 at a time from
        // the nearest multiple of the period that is at least 8 bytes back.
        for (int i = 0; i < 8 && dst < end; ++i) *dst++ = *src++;
        const std::size_t step = distance * ((8 + distance - 1) / distance);
        src = dst - step;
        while (dst < end) {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        }
    }
}

enum class Phase { BlockHeader, Stored, Huffman, Done, Failed };

constexpr const char* TRUNCATED = "unexpected end of compressed data";

}  // namespace

struct Deflate64Decoder::State {
    explicit State(std::span<const std::uint8_t> compressed)
        : input(compressed.data()), input_end(compressed.data() + compressed.size()) {}

    // Input the fast loop needs left at the top of an iteration: up to three
    // refills, each moving on at most 7 bytes and then loading 8.
    static constexpr std::ptrdiff_t FAST_INPUT_MARGIN = 32;

    const std::uint8_t* input;
    const std::uint8_t* input_end;
    // Bits not yet consumed, least significant first. Bits above bit_count
    // are either zero or copies of the input bytes that follow.
    std::uint64_t bit_buffer = 0;
    unsigned bit_count = 0;

    Phase phase = Phase::BlockHeader;
    bool final_block = false;
    const char* error = nullptr;
    std::size_t stored_left = 0;
    std::size_t match_left = 0;  // a back-reference cut short by a full buffer
    std::size_t match_distance = 0;
    bool fixed_tables_loaded = false;

    std::size_t write_pos = 0;  // end of the decoded data in `buffer`
    std::size_t read_pos = 0;   // end of the data handed out

    std::array<std::uint32_t, LITLEN_TABLE_SIZE> litlen_table;
    std::array<std::uint32_t, DISTANCE_TABLE_SIZE> distance_table;
    std::array<std::uint8_t, BUFFER_CAPACITY + COPY_SLACK> buffer;

    bool fail(const char* message) {
        error = message;
        phase = Phase::Failed;
        return false;
    }

    // Tops the bit buffer up to at least 56 bits with one unaligned load;
    // needs 8 readable input bytes.
    void refill_fast() {
        std::uint64_t word = 0;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&word, input, 8);
        } else {
            for (int i = 7; i >= 0; --i) word = word << 8 | input[i];
        }
        bit_buffer |= word << bit_count;
        const unsigned bytes = (63 - bit_count) >> 3;
        input += bytes;
        bit_count += bytes * 8;
    }

    // Tops the bit buffer up a byte at a time, stopping at the end of input.
    void refill_careful() {
        while (bit_count <= 56 && input < input_end) {
            bit_buffer |= std::uint64_t{*input++} << bit_count;
            bit_count += 8;
        }
    }

    void drop(unsigned n) {
        bit_buffer >>= n;
        bit_count -= n;
    }

    // Reads n <= 16 bits, or fails as truncated.
    bool take(unsigned n, unsigned& value) {
        refill_careful();
        if (bit_count < n) return fail(TRUNCATED);
        value = static_cast<unsigned>(bit_buffer & ((std::uint64_t{1} << n) - 1));
        drop(n);
        return true;
    }

    // Decodes one code, checking that all of its bits were actually read.
    bool decode_careful(const std::uint32_t* table, unsigned root, std::uint32_t& entry) {
        refill_careful();
        entry = lookup(table, root, bit_buffer);
        if (code_bits(entry) > bit_count) return fail(TRUNCATED);
        return true;
    }

    bool read_block_header();
    bool start_stored_block();
    bool load_fixed_tables();
    bool load_dynamic_tables();
    void copy_stored(std::size_t limit);
    void decode_fast(std::size_t limit);
    void decode_careful_loop(std::size_t limit);
    void decode_round();
};

bool Deflate64Decoder::State::read_block_header() {
    if (final_block) {
        phase = Phase::Done;
        return true;
    }
    unsigned header = 0;
    if (!take(3, header)) return false;
    final_block = (header & 1) != 0;
    switch (header >> 1) {
    case 0:
        return start_stored_block();
    case 1:
        if (!load_fixed_tables()) return false;
        phase = Phase::Huffman;
        return true;
    case 2:
        if (!load_dynamic_tables()) return false;
        phase = Phase::Huffman;
        return true;
    default:
        return fail("invalid block type");
    }
}

bool Deflate64Decoder::State::start_stored_block() {
    // Skip to the byte boundary and give back the whole bytes still in the
    // bit buffer, so the block is copied straight from the input.
    drop(bit_count % 8);
    input -= bit_count / 8;
    bit_buffer = 0;
    bit_count = 0;
    if (input_end - input < 4) return fail(TRUNCATED);
    const unsigned length = input[0] | input[1] << 8;
    const unsigned complement = input[2] | input[3] << 8;
    if (length != (~complement & 0xFFFF)) return fail("invalid stored block lengths");
    input += 4;
    stored_left = length;
    phase = Phase::Stored;
    return true;
}

bool Deflate64Decoder::State::load_fixed_tables() {
    if (fixed_tables_loaded) return true;
    std::array<std::uint8_t, LITLEN_SYMBOLS> litlen_lengths;
    std::fill(litlen_lengths.begin(), litlen_lengths.begin() + 144, 8);
    std::fill(litlen_lengths.begin() + 144, litlen_lengths.begin() + 256, 9);
    std::fill(litlen_lengths.begin() + 256, litlen_lengths.begin() + 280, 7);
    std::fill(litlen_lengths.begin() + 280, litlen_lengths.end(), 8);
    std::array<std::uint8_t, DISTANCE_SYMBOLS> distance_lengths;
    distance_lengths.fill(5);
    const bool built =
        build_table(litlen_lengths, LITLEN_SYMBOL_INFO.data(), LITLEN_ROOT_BITS, Sparse::Rejected, litlen_table) &&
        build_table(distance_lengths, DISTANCE_SYMBOL_INFO.data(), DISTANCE_ROOT_BITS, Sparse::Rejected,
                    distance_table);
    DOCSIFT_CHECK(built);
    fixed_tables_loaded = built;
    return built;
}

bool Deflate64Decoder::State::load_dynamic_tables() {
    fixed_tables_loaded = false;
    unsigned litlen_count = 0, distance_count = 0, code_length_count = 0;
    if (!take(5, litlen_count) || !take(5, distance_count) || !take(4, code_length_count)) return false;
    litlen_count += 257;  // up to 288; symbols 286 and 287 fail only if used
    distance_count += 1;  // up to 32, all valid in Deflate64
    code_length_count += 4;

    std::array<std::uint8_t, CODE_LENGTH_SYMBOLS> code_length_lengths{};
    for (unsigned i = 0; i < code_length_count; ++i) {
        unsigned length = 0;
        if (!take(3, length)) return false;
        code_length_lengths[CODE_LENGTH_ORDER[i]] = static_cast<std::uint8_t>(length);
    }
    std::array<std::uint32_t, CODE_LENGTH_TABLE_SIZE> code_length_table;
    if (!build_table(code_length_lengths, CODE_LENGTH_SYMBOL_INFO.data(), CODE_LENGTH_ROOT_BITS, Sparse::Rejected,
                     code_length_table)) {
        return fail("invalid code lengths set");
    }

    // Literal/length and distance code lengths form one sequence; a repeat
    // may run from the first part into the second but not past the end.
    std::array<std::uint8_t, LITLEN_SYMBOLS + DISTANCE_SYMBOLS> lengths{};
    const unsigned total = litlen_count + distance_count;
    unsigned n = 0;
    while (n < total) {
        std::uint32_t entry = 0;
        if (!decode_careful(code_length_table.data(), CODE_LENGTH_ROOT_BITS, entry)) return false;
        drop(code_bits(entry));
        const unsigned symbol = entry_value(entry);
        if (symbol < 16) {
            lengths[n++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (n == 0) return fail("invalid bit length repeat");
            value = lengths[n - 1];
            if (!take(2, repeat)) return false;
            repeat += 3;
        } else if (symbol == 17) {
            if (!take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!take(7, repeat)) return false;
            repeat += 11;
        }
        if (repeat > total - n) return fail("invalid bit length repeat");
        std::fill_n(lengths.begin() + n, repeat, value);
        n += repeat;
    }

    if (lengths[256] == 0) return fail("invalid code -- missing end-of-block");
    const std::span<const std::uint8_t> all(lengths);
    if (!build_table(all.first(litlen_count), LITLEN_SYMBOL_INFO.data(), LITLEN_ROOT_BITS, Sparse::Allowed,
                     litlen_table)) {
        return fail("invalid literal/lengths set");
    }
    if (!build_table(all.subspan(litlen_count, distance_count), DISTANCE_SYMBOL_INFO.data(), DISTANCE_ROOT_BITS,
                     Sparse::Allowed, distance_table)) {
        return fail("invalid distances set");
    }
    return true;
}

void Deflate64Decoder::State::copy_stored(std::size_t limit) {
    const std::size_t available = static_cast<std::size_t>(input_end - input);
    const std::size_t n = std::min({stored_left, limit - write_pos, available});
    std::memcpy(buffer.data() + write_pos, input, n);
    input += n;
    write_pos += n;
    stored_left -= n;
    if (stored_left == 0) {
        phase = Phase::BlockHeader;
    } else if (input == input_end) {
        fail(TRUNCATED);
    }
}

// The hot loop: runs while the input has FAST_INPUT_MARGIN bytes left and the
// buffer room for three literals; hands over to the careful loop otherwise.
void Deflate64Decoder::State::decode_fast(std::size_t limit) {
    const std::uint32_t* const litlen = litlen_table.data();
    const std::uint32_t* const distance = distance_table.data();
    std::uint8_t* const out = buffer.data();
    std::size_t pos = write_pos;

    while (input_end - input >= FAST_INPUT_MARGIN && limit - pos >= 3) {
        refill_fast();
        std::uint32_t entry = lookup(litlen, LITLEN_ROOT_BITS, bit_buffer);
        if (entry & LITERAL) {
            // 56 bits cover three literal codes of at most 15 bits each.
            drop(code_bits(entry));
            out[pos++] = static_cast<std::uint8_t>(entry_value(entry));
            entry = lookup(litlen, LITLEN_ROOT_BITS, bit_buffer);
            if (entry & LITERAL) {
                drop(code_bits(entry));
                out[pos++] = static_cast<std::uint8_t>(entry_value(entry));
                entry = lookup(litlen, LITLEN_ROOT_BITS, bit_buffer);
                if (entry & LITERAL) {
                    drop(code_bits(entry));
                    out[pos++] = static_cast<std::uint8_t>(entry_value(entry));
                    continue;
                }
            }
            // The entry stays valid: refilling only adds bits above.
            refill_fast();
        }
        if (entry & (END_OF_BLOCK | INVALID)) [[unlikely]] {
            if (entry & INVALID) {
                fail("invalid literal/length code");
                break;
            }
            drop(code_bits(entry));
            phase = Phase::BlockHeader;
            break;
        }

        const unsigned length_code_bits = code_bits(entry);
        const std::size_t length =
            entry_value(entry) + ((bit_buffer >> length_code_bits) & ((std::uint64_t{1} << extra_bits(entry)) - 1));
        drop(length_code_bits + extra_bits(entry));

        refill_fast();
        entry = lookup(distance, DISTANCE_ROOT_BITS, bit_buffer);
        if (entry & INVALID) [[unlikely]] {
            fail("invalid distance code");
            break;
        }
        const unsigned distance_code_bits = code_bits(entry);
        const std::size_t dist =
            entry_value(entry) + ((bit_buffer >> distance_code_bits) & ((std::uint64_t{1} << extra_bits(entry)) - 1));
        drop(distance_code_bits + extra_bits(entry));
        if (dist > pos) [[unlikely]] {
            fail("invalid distance too far back");
            break;
        }

        const std::size_t n = std::min(length, limit - pos);
        copy_match(out + pos, dist, n);
        pos += n;
        if (n < length) {
            match_left = length - n;
            match_distance = dist;
            break;
        }
    }
    write_pos = pos;
}

// Same decoding as decode_fast, one symbol at a time, checking for the end
// of the input before consuming anything.
void Deflate64Decoder::State::decode_careful_loop(std::size_t limit) {
    while (write_pos < limit) {
        std::uint32_t entry = 0;
        if (!decode_careful(litlen_table.data(), LITLEN_ROOT_BITS, entry)) return;
        if (entry & INVALID) {
            fail("invalid literal/length code");
            return;
        }
        if (entry & LITERAL) {
            drop(code_bits(entry));
            buffer[write_pos++] = static_cast<std::uint8_t>(entry_value(entry));
            continue;
        }
        if (entry & END_OF_BLOCK) {
            drop(code_bits(entry));
            phase = Phase::BlockHeader;
            return;
        }
        const unsigned length_bits = code_bits(entry) + extra_bits(entry);
        if (length_bits > bit_count) {
            fail(TRUNCATED);
            return;
        }
        const std::size_t length = entry_value(entry) + ((bit_buffer & ((std::uint64_t{1} << length_bits) - 1)) >>
                                                         code_bits(entry));
        drop(length_bits);

        if (!decode_careful(distance_table.data(), DISTANCE_ROOT_BITS, entry)) return;
        if (entry & INVALID) {
            fail("invalid distance code");
            return;
        }
        const unsigned distance_bits = code_bits(entry) + extra_bits(entry);
        if (distance_bits > bit_count) {
            fail(TRUNCATED);
            return;
        }
        const std::size_t dist = entry_value(entry) + ((bit_buffer & ((std::uint64_t{1} << distance_bits) - 1)) >>
                                                       code_bits(entry));
        drop(distance_bits);
        if (dist > write_pos) {
            fail("invalid distance too far back");
            return;
        }

        const std::size_t n = std::min(length, limit - write_pos);
        copy_match(buffer.data() + write_pos, dist, n);
        write_pos += n;
        if (n < length) {
            match_left = length - n;
            match_distance = dist;
            return;
        }
    }
}

// Decodes until the buffer is full, the stream has ended or it proves corrupt.
void Deflate64Decoder::State::decode_round() {
    const std::size_t limit = BUFFER_CAPACITY;
    while (write_pos < limit) {
        switch (phase) {
        case Phase::BlockHeader:
            read_block_header();
            break;
        case Phase::Stored:
            copy_stored(limit);
            break;
        case Phase::Huffman:
            if (match_left > 0) {
                // Its distance was checked when it was decoded, and the
                // buffer has kept at least that much history since.
                const std::size_t n = std::min(match_left, limit - write_pos);
                copy_match(buffer.data() + write_pos, match_distance, n);
                write_pos += n;
                match_left -= n;
                break;
            }
            decode_fast(limit);
            if (phase == Phase::Huffman && match_left == 0 && write_pos < limit) decode_careful_loop(limit);
            break;
        case Phase::Done:
        case Phase::Failed:
            return;
        }
    }
}

Deflate64Decoder::Deflate64Decoder(std::span<const std::uint8_t> compressed)
    : state_(std::make_unique<State>(compressed)) {}

Deflate64Decoder::~Deflate64Decoder() = default;
Deflate64Decoder::Deflate64Decoder(Deflate64Decoder&&) noexcept = default;
Deflate64Decoder& Deflate64Decoder::operator=(Deflate64Decoder&&) noexcept = default;

Expected<std::size_t, std::string> Deflate64Decoder::read(std::span<std::uint8_t> out) {
    DOCSIFT_CHECK(state_ && "read from a moved-from decoder");
    State& s = *state_;
    std::size_t produced = 0;
    while (produced < out.size()) {
        if (s.read_pos < s.write_pos) {
            const std::size_t n = std::min(s.write_pos - s.read_pos, out.size() - produced);
            std::memcpy(out.data() + produced, s.buffer.data() + s.read_pos, n);
            s.read_pos += n;
            produced += n;
            continue;
        }
        if (s.phase == Phase::Done) break;
        if (s.phase == Phase::Failed) {
            // Bytes decoded before the fault are handed out first.
            if (produced > 0) break;
            return Unexpected(std::string(s.error));
        }
        if (s.write_pos > BUFFER_CAPACITY - HISTORY) {
            std::memmove(s.buffer.data(), s.buffer.data() + s.write_pos - HISTORY, HISTORY);
            s.write_pos = s.read_pos = HISTORY;
        }
        s.decode_round();
    }
    return produced;
}

}  // namespace docsift
