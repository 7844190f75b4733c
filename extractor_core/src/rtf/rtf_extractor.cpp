// RTF extractor: the body text of an RTF document in one forward pass.
//
// This is a tolerant tokenizer, not an RTF reader. It tracks groups, hides
// the destinations that never hold body text (font and colour tables, style
// sheets, pictures, headers, field instructions, ...), decodes hex escapes
// and \u words, turns a few control words into line breaks, tabs and
// typographic characters, and copies every other content byte. Any byte
// string is accepted; the only failure is the fixed output cap.
//
// Hex escapes are bytes of the code page that the last \ansicpg names,
// windows-1252 when there is none or it names a page we do not know; font
// charsets are not followed. The pages are tables generated from glibc's
// iconv (common/code_pages.h) rather than iconv calls: an escape costs one
// array read, and the text does not depend on the gconv modules, or the
// GCONV_PATH, of the machine that runs us. In a double-byte page an escaped
// lead byte waits for its trail byte, which writers give as another escape
// or, in the ASCII range, as the raw byte itself; without one it gives
// U+FFFD. A \u word giving the high half of a surrogate pair waits for the
// \u word of its low half. A group's end ends whatever waits, the fallback
// of a \u word included.
//
// We wrote it rather than use an RTF library because those build a whole
// document model (fonts, styles, pictures) that we would throw away, stop at
// malformed input where we must keep going, and offer no way to bound their
// memory or output on hostile input. Here the group stack is a fixed array,
// the output is the only buffer and grows with the text produced, the bytes
// that need a closer look are found 64 at a time (SpecialBytes) and the
// plain runs between them are copied whole. Hidden groups, most of a word
// processor's file, are passed over on their special bytes alone.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/ascii.h"
#include "common/buffer_memory.h"
#include "common/byte_scan.h"
#include "common/checks.h"
#include "common/code_pages.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "rtf/rtf_scans.h"

namespace docsift {

namespace {

constexpr std::uint64_t RTF_MAX_OUTPUT_BYTES = SERVICE_MAX_OUTPUT_BYTES;
// Entries of the group stack, the root included.
constexpr std::size_t MAX_GROUP_DEPTH = 256;

// The state that a group inherits from its parent and loses at its "}".
struct GroupState {
    // How many content characters follow a \u word as its fallback.
    std::uint32_t uc_count = 1;
    // Whether text in this group is dropped.
    bool skipped = false;
};

// What a control word does; words not in the table do nothing.
enum class WordAction : std::uint8_t {
    destination,
    unicode,
    unicode_skip_count,
    code_page,
    binary,
    text,
    line_feeds,  // as `text`, for a text of line feeds only
};

struct ControlWord {
    std::string_view name;
    WordAction action;
    std::string_view text = {};  // what a `text` word emits
};

constexpr ControlWord CONTROL_WORDS[] = {
    // Destinations: groups that hold no body text. Footnotes and field
    // results are deliberately absent, their text belongs to the body.
    {"fonttbl", WordAction::destination},
    {"colortbl", WordAction::destination},
    {"stylesheet", WordAction::destination},
    {"info", WordAction::destination},
    {"pict", WordAction::destination},
    {"header", WordAction::destination},
    {"headerl", WordAction::destination},
    {"headerr", WordAction::destination},
    {"headerf", WordAction::destination},
    {"footer", WordAction::destination},
    {"footerl", WordAction::destination},
    {"footerr", WordAction::destination},
    {"footerf", WordAction::destination},
    {"themedata", WordAction::destination},
    {"colorschememapping", WordAction::destination},
    {"datastore", WordAction::destination},
    {"latentstyles", WordAction::destination},
    {"listtable", WordAction::destination},
    {"listoverridetable", WordAction::destination},
    {"rsidtbl", WordAction::destination},
    {"xmlnstbl", WordAction::destination},
    {"filetbl", WordAction::destination},
    {"pgdsc", WordAction::destination},
    {"pgdsctbl", WordAction::destination},
    {"wgrffmtfilter", WordAction::destination},
    {"generator", WordAction::destination},
    {"operator", WordAction::destination},
    {"fldinst", WordAction::destination},
    {"pnseclvl", WordAction::destination},

    {"u", WordAction::unicode},
    {"uc", WordAction::unicode_skip_count},
    {"ansicpg", WordAction::code_page},
    {"bin", WordAction::binary},

    {"par", WordAction::line_feeds, "\n\n"},
    {"line", WordAction::line_feeds, "\n"},
    {"row", WordAction::line_feeds, "\n"},
    {"tab", WordAction::text, "\t"},
    {"cell", WordAction::text, "\t"},
    {"bullet", WordAction::text, "\xE2\x80\xA2"},     // U+2022
    {"emdash", WordAction::text, "\xE2\x80\x94"},     // U+2014
    {"endash", WordAction::text, "\xE2\x80\x93"},     // U+2013
    {"lquote", WordAction::text, "\xE2\x80\x98"},     // U+2018
    {"rquote", WordAction::text, "\xE2\x80\x99"},     // U+2019
    {"ldblquote", WordAction::text, "\xE2\x80\x9C"},  // U+201C
    {"rdblquote", WordAction::text, "\xE2\x80\x9D"},  // U+201D
};

constexpr std::size_t CONTROL_WORD_COUNT = std::size(CONTROL_WORDS);
constexpr std::size_t LONGEST_CONTROL_WORD = 18;  // "colorschememapping"

// Control words are found through a perfect hash of a name's first eight
// bytes (as a little-endian number, zero past a shorter name's end) and its
// length: one multiplication spreads them into 256 slots, and every name
// above has a slot of its own (the compile-time check below fails if a name
// added later collides). A slot holds the key and length it stands for, so
// a name of up to eight letters is matched with one comparison.
constexpr std::uint64_t WORD_MULTIPLIER = 0x9E3779B97F4A7D67ull;

constexpr std::uint8_t slot_of_key(std::uint64_t key, std::size_t length) noexcept {
    return static_cast<std::uint8_t>(((key + length) * WORD_MULTIPLIER) >> 56);
}

constexpr std::uint64_t name_key(std::string_view name) noexcept {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < name.size() && i < 8; ++i) {
        key |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return key;
}

struct WordSlot {
    std::uint64_t key = 0;
    // 0 for an empty slot, which no name matches.
    std::uint8_t length = 0;
    std::uint8_t word = 0;  // index into CONTROL_WORDS
};

constexpr std::array<WordSlot, 256> build_word_slots() {
    std::array<WordSlot, 256> slots{};
    for (std::size_t i = 0; i < CONTROL_WORD_COUNT; ++i) {
        const std::string_view name = CONTROL_WORDS[i].name;
        slots[slot_of_key(name_key(name), name.size())] = {name_key(name), static_cast<std::uint8_t>(name.size()),
                                                           static_cast<std::uint8_t>(i)};
    }
    return slots;
}

constexpr std::array<WordSlot, 256> WORD_SLOTS = build_word_slots();

constexpr bool every_word_has_its_own_slot() {
    for (std::size_t i = 0; i < CONTROL_WORD_COUNT; ++i) {
        const std::string_view name = CONTROL_WORDS[i].name;
        if (WORD_SLOTS[slot_of_key(name_key(name), name.size())].word != i) return false;
        if (name.empty() || name.size() > LONGEST_CONTROL_WORD) return false;
    }
    return true;
}

static_assert(every_word_has_its_own_slot(), "pick another WORD_MULTIPLIER");

// A line_feeds word's text is line feeds only, and a text word's has none
// and one to three bytes.
constexpr bool word_texts_match_their_actions() {
    for (const ControlWord& word : CONTROL_WORDS) {
        const bool feeds_only = word.text.find_first_not_of('\n') == std::string_view::npos;
        const bool no_feeds = word.text.find('\n') == std::string_view::npos;
        if (word.action == WordAction::line_feeds && (word.text.empty() || !feeds_only)) return false;
        if (word.action == WordAction::text && (!no_feeds || word.text.empty() || word.text.size() > 3)) {
            return false;
        }
    }
    return true;
}

static_assert(word_texts_match_their_actions());

// The table entry for the control word name[0, length), whose first eight
// bytes make `key` (as name_key gives it); nullptr for an ignored word.
// Costs one table read and, for a name longer than eight letters, one
// comparison of the rest.
inline const ControlWord* control_word_at(const std::uint8_t* name, std::size_t length, std::uint64_t key) noexcept {
    const WordSlot& slot = WORD_SLOTS[slot_of_key(key, length)];
    if (slot.key != key || slot.length != length) return nullptr;
    const ControlWord& word = CONTROL_WORDS[slot.word];
    // Names are short: a byte loop beats a call to memcmp.
    for (std::size_t i = 8; i < length; ++i) {
        if (static_cast<unsigned char>(word.name[i]) != name[i]) return nullptr;
    }
    return &word;
}

// The value of each byte as a hexadecimal digit of either case, 16 for the
// bytes that are none: the two digits of an escape are read with no branch.
constexpr std::array<std::uint8_t, 256> HEX_DIGITS = [] {
    std::array<std::uint8_t, 256> values{};
    for (unsigned b = 0; b < 256; ++b) {
        const int value = hex_digit_value(static_cast<unsigned char>(b));
        values[b] = static_cast<std::uint8_t>(value < 0 ? 16 : value);
    }
    return values;
}();

// Bytes that end a run of plain text: the group braces, the backslash, line
// breaks and every byte above 0x7F (raw bytes are decoded one by one).
constexpr ByteSet SPECIAL_BYTES({'\\', '{', '}', '\r', '\n'}, {{{0x80, 0xFF}}});

// High bits where a byte of `word` is special.
constexpr std::uint64_t swar_special_bytes(std::uint64_t word) noexcept {
    return (word & SWAR_HIGHS) | swar_bytes_equal(word, '\\') | swar_bytes_equal(word, '{') |
           swar_bytes_equal(word, '}') | swar_bytes_equal(word, '\r') | swar_bytes_equal(word, '\n');
}

// Bit k is set when byte k of block[0, 8) is special.
inline std::uint64_t swar_special_mask(const std::uint8_t* block) noexcept {
    const std::uint64_t hits = swar_special_bytes(swar_load(reinterpret_cast<const char*>(block)));
    // Each flag moved to the lowest bit of its byte, then the eight bytes
    // gathered into the top byte by one multiplication: no two partial
    // products meet, so nothing carries.
    return (((hits >> 7) & SWAR_ONES) * 0x0102040810204080ull) >> 56;
}

#if defined(__x86_64__)

// Bit k is set when byte k of data[0, 16) is special.
inline std::uint64_t sse2_special_mask(const std::uint8_t* data) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')),
                     _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('{')), _mm_cmpeq_epi8(block, _mm_set1_epi8('}')))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
    // The sign bit of each byte flags the ones above 0x7F.
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(block));
}

#endif

// The special bytes of the input, 64 at a time: a block's mask has bit k
// set when byte k from the block's start is special. The reader asks for
// the special byte after the one it has just read and gets it from the mask
// it holds, so where the next token starts never waits on how long the last
// one was; only a token that swallowed special bytes (a control symbol such
// as \{, a hex escape's digits, \bin data) sends it to a new block.
//
// SSE2 is part of every x86-64 CPU; the fast form builds a mask 16 bytes at
// a time with it, the portable form eight at a time in a 64-bit word, and
// the last bytes of the input go one by one in both.
class SpecialBytes {
public:
    SpecialBytes(const std::uint8_t* data, std::size_t size, bool vector) noexcept
        : data_(data), size_(size), vector_(vector), bits_(block_mask(0)) {}

    // Where a scan stands: the block its mask holds, and that block's
    // special bytes not yet passed.
    struct Place {
        std::size_t base;
        std::uint64_t bits;
    };

    // A scan of the same input that goes on from where another stood.
    SpecialBytes(const std::uint8_t* data, std::size_t size, bool vector, Place place) noexcept
        : data_(data), size_(size), vector_(vector), base_(place.base), bits_(place.bits) {}

    Place place() const noexcept { return {base_, bits_}; }
    void go_on_from(Place place) noexcept {
        base_ = place.base;
        bits_ = place.bits;
    }

    // The first special byte at or after `from`, or the input's size.
    std::size_t first_from(const std::size_t from) noexcept {
        if (from - base_ < 64) {
            bits_ &= ~std::uint64_t{0} << (from - base_);
        } else {
            base_ = from;
            bits_ = block_mask(from);
        }
        while (bits_ == 0) {
            if (size_ - base_ <= 64) {
                base_ = size_;
                return size_;
            }
            base_ += 64;
            bits_ = block_mask(base_);
        }
        return base_ + static_cast<std::size_t>(std::countr_zero(bits_));
    }

    // The first special byte at or after `from` that follows the one
    // first_from or next returned last.
    std::size_t next(const std::size_t from) noexcept {
        bits_ &= bits_ - 1;
        if (bits_ != 0) {
            const std::size_t found = base_ + static_cast<std::size_t>(std::countr_zero(bits_));
            if (found >= from) [[likely]] return found;
        }
        return first_from(from);
    }

private:
    std::uint64_t block_mask(const std::size_t base) const noexcept {
        const std::uint8_t* const block = data_ + base;
        if (size_ - base < 64) {
            std::uint64_t mask = 0;
            for (std::size_t k = 0; k < size_ - base; ++k) {
                mask |= std::uint64_t{SPECIAL_BYTES.contains(block[k])} << k;
            }
            return mask;
        }
#if defined(__x86_64__)
        if (vector_) {
            return sse2_special_mask(block) | sse2_special_mask(block + 16) << 16 |
                   sse2_special_mask(block + 32) << 32 | sse2_special_mask(block + 48) << 48;
        }
#endif
        std::uint64_t mask = 0;
        for (unsigned k = 0; k < 64; k += 8) mask |= swar_special_mask(block + k) << k;
        return mask;
    }

    const std::uint8_t* const data_;
    const std::size_t size_;
    [[maybe_unused]] const bool vector_;
    // The block the mask holds, and its special bytes not yet passed.
    std::size_t base_ = 0;
    std::uint64_t bits_ = 0;
};

// The parameter text data[pos, end) of a control word, "-" and digits, as
// a signed 32-bit value; out-of-range or digitless ("-" alone) text gives
// none. Only the few words that use their parameter read it.
inline std::optional<std::int32_t> parameter_value(const std::uint8_t* data, std::size_t pos,
                                                   const std::size_t end) noexcept {
    const bool negative = pos < end && data[pos] == '-';
    if (negative) ++pos;
    if (pos == end) return std::nullopt;
    // One past the magnitude of INT32_MIN: anything that reaches it is out
    // of range whatever the sign.
    constexpr std::int64_t too_large = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (; pos < end && magnitude < too_large; ++pos) magnitude = magnitude * 10 + (data[pos] - '0');
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// The text being extracted, written through a pointer. The string's size
// runs ahead of the text in windows of WINDOW bytes, so that a write needs
// one comparison and no call; `finish` cuts it back to the text.
//
// The string lives outside the buffer and only the rare call that widens it
// touches it: a write compares two of the buffer's own pointers and reads
// none of the string's fields.
//
// Runs of line feeds are folded as they are written: a third line feed in a
// row is counted, not stored. The text is then already as finalize_text
// leaves it but for trimming, and `size` still counts every line feed, as
// the output cap requires.
//
// The text only grows within its window, so while the window and the folded
// line feeds cannot take `size` past the cap, no write needs to test it:
// the reader asks `unchecked_end` how far it may read tokens without the
// test, and that changes only where the window is widened or a line feed
// folded.
class TextBuffer {
public:
    // For the text of an input of `input_size` bytes, `expected` bytes of
    // it expected at most, and failing once it passes `cap` bytes.
    TextBuffer(std::string& text, std::size_t expected, std::size_t input_size, std::uint64_t cap)
        : text_(text), input_size_(input_size), cap_(cap) {
        // Room for the text most documents have; pages that the text never
        // reaches are never touched, and growth past it still doubles.
        text_.reserve(expected);
        begin_ = cursor_ = limit_ = text_.data();
        undecided_ = first_huge_page_from(begin_);
        note_reach();
    }

    // The length of the text with its line feeds unfolded.
    std::size_t size() const noexcept { return used() + folded_; }

    // The input's size while the text cannot pass the cap before the window
    // is next widened, and 0 once it can: tokens that start before it need
    // no cap test.
    std::size_t unchecked_end() const noexcept { return unchecked_end_; }

    bool past_cap() const noexcept { return unchecked_end_ == 0 && size() > cap_; }

    // One to three bytes that hold no line feed, written with no call: the
    // first, middle and last byte cover every such length.
    void put_short(std::string_view bytes) {
        const std::size_t count = bytes.size();
        DOCSIFT_CHECK(count >= 1 && count <= 3);
        char* const at = room(4);
        at[0] = bytes[0];
        at[count / 2] = bytes[count / 2];
        at[count - 1] = bytes[count - 1];
        cursor_ += count;
    }

    // A stretch of the input that holds no line feed, with at least
    // `readable` bytes from `bytes` on, copied no further than one byte past the cap: if
    // anything follows, the cap test before the next token then fails
    // exactly where it would have failed byte by byte. Returns how many
    // bytes it copied. A short stretch is copied as a block of fixed size,
    // with no call, and the block's bytes past it are written over later or
    // cut off: 32 bytes, which hold most stretches, then for a longer one
    // the rest of a block of 128. `readable` is also all the input left to
    // read, which tells how much text is still to come.
    std::size_t put_stretch(const char* bytes, std::size_t count, std::size_t readable) {
        // Room for the whole block below the cap: nothing to clip.
        if (count <= STRETCH_BLOCK && readable >= STRETCH_BLOCK &&
            uncapped_limit_ - cursor_ >= static_cast<std::ptrdiff_t>(STRETCH_BLOCK)) [[likely]] {
            std::memcpy(cursor_, bytes, FIRST_BLOCK);
            if (count > FIRST_BLOCK) [[unlikely]] {
                std::memcpy(cursor_ + FIRST_BLOCK, bytes + FIRST_BLOCK, STRETCH_BLOCK - FIRST_BLOCK);
            }
            cursor_ += count;
            return count;
        }
        const std::size_t copied = std::min(count, static_cast<std::size_t>(cap_ + 1 - size()));
        if (copied <= STRETCH_BLOCK && readable >= STRETCH_BLOCK) {
            std::memcpy(room(STRETCH_BLOCK, readable), bytes, STRETCH_BLOCK);
        } else {
            std::memcpy(room(copied, readable), bytes, copied);
        }
        cursor_ += copied;
        return copied;
    }

    // Forced inline: escapes call it from several places on the reader's
    // hottest paths, and out of line the reader keeps less of its state in
    // registers around the calls.
    [[gnu::always_inline]] void put_code_point(char32_t c) {
        if (c == U'\n' && used() >= 2 && cursor_[-1] == '\n' && cursor_[-2] == '\n') {
            ++folded_;
            note_reach();
            return;
        }
        char* const at = room(4);
        if constexpr (std::endian::native == std::endian::little) {
            if (c < 0x10000) [[likely]] {
                // Escapes give one-, two- and three-byte characters mixed
                // in any order: all three forms are made and one is picked
                // without a branch on which.
                const std::uint32_t two = (0xC0 | c >> 6) | (0x80 | (c & 0x3F)) << 8;
                const std::uint32_t three =
                    (0xE0 | c >> 12) | (0x80 | (c >> 6 & 0x3F)) << 8 | (0x80 | (c & 0x3F)) << 16;
                const std::uint32_t bytes = c < 0x80 ? c : c < 0x800 ? two : three;
                std::memcpy(at, &bytes, 4);
                cursor_ = at + 1 + (c >= 0x80) + (c >= 0x800);
                return;
            }
        }
        cursor_ = at + encode_utf8(c, at);
    }

    // The text as finalize_text gives it: folded already, so only trimmed.
    std::string finish() && {
        text_.resize(used());
        const std::string_view kept = trim_white_space(text_);
        const auto begin = static_cast<std::size_t>(kept.data() - text_.data());
        text_.resize(begin + kept.size());
        text_.erase(0, begin);
        return std::move(text_);
    }

private:
    static constexpr std::size_t WINDOW = 64 * 1024;
    static constexpr std::size_t STRETCH_BLOCK = 128;
    static constexpr std::size_t FIRST_BLOCK = 32;
    static constexpr std::uintptr_t HUGE_PAGE = HUGE_PAGE_BUFFER_SIZE;
    // What room() is told when it does not know how much input is left.
    static constexpr std::size_t INPUT_LEFT_UNKNOWN = std::numeric_limits<std::size_t>::max();

    static std::uintptr_t first_huge_page_from(const char* at) noexcept {
        return (reinterpret_cast<std::uintptr_t>(at) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    }

    std::size_t used() const noexcept { return static_cast<std::size_t>(cursor_ - begin_); }

    char* room(std::size_t count, std::size_t input_left = INPUT_LEFT_UNKNOWN) {
        if (static_cast<std::size_t>(limit_ - cursor_) < count) [[unlikely]] {
            widen(count, input_left);
        }
        return cursor_;
    }

    // A new window past the text: its bytes are left as they are (every one
    // is written before `finish` keeps it), and its whole pages are first
    // asked of the kernel in one call. That costs about a quarter less than
    // taking them one page fault at a time, and touches no more memory than
    // zeroing the window would.
    //
    // A long text is better off in huge pages, which cost a fraction as much
    // to set up and to give back, but a huge page is taken whole however
    // little of it the text fills. So each huge page is advised before the
    // window reaches it only if the text will fill it, going by the text
    // that the input read so far gave: the end of the text falls in
    // ordinary pages.
    [[gnu::noinline]] void widen(std::size_t count, std::size_t input_left) {
        const std::size_t used_before = used();
        const std::size_t size = used_before + std::max(count, WINDOW);
        char* const old_begin = begin_;
        text_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
        begin_ = text_.data();
        cursor_ = begin_ + used_before;
        limit_ = begin_ + size;
        if (begin_ != old_begin) undecided_ = first_huge_page_from(cursor_);
        note_reach();
        plan_huge_pages(input_left);
        populate_pages(cursor_, limit_);
    }

    // After the window or the folded line feeds grow: how far a stretch may
    // be written with no clipping, and whether tokens need the cap test.
    void note_reach() noexcept {
        const auto window = static_cast<std::size_t>(limit_ - begin_);
        const std::uint64_t room_to_cap = folded_ < cap_ ? cap_ - folded_ : 0;
        uncapped_limit_ = begin_ + std::min<std::uint64_t>(window, room_to_cap);
        unchecked_end_ = window + folded_ <= cap_ ? input_size_ : 0;
    }

    // Decides on the huge pages that start before a window past the text's
    // new end, as far as the input left is known; a page that the window
    // already reaches undecided stays in ordinary pages.
    void plan_huge_pages(std::size_t input_left) noexcept {
        const auto window_end = reinterpret_cast<std::uintptr_t>(limit_);
        const auto capacity_end = reinterpret_cast<std::uintptr_t>(begin_ + text_.capacity());
        while (undecided_ < window_end + WINDOW && undecided_ + HUGE_PAGE <= capacity_end) {
            if (input_left == INPUT_LEFT_UNKNOWN || input_left >= input_size_) {
                if (undecided_ >= window_end) return;
            } else {
                // The text still to come if the rest of the input gives as
                // much text per byte as what was read, less an eighth.
                const double per_byte = static_cast<double>(used()) / static_cast<double>(input_size_ - input_left);
                const double to_come = 0.875 * per_byte * static_cast<double>(input_left);
                const auto text_end = reinterpret_cast<std::uintptr_t>(cursor_);
                if (static_cast<double>(undecided_ + HUGE_PAGE - text_end) <= to_come) {
                    advise_huge_pages(reinterpret_cast<void*>(undecided_), HUGE_PAGE);
                }
            }
            undecided_ += HUGE_PAGE;
        }
    }

    std::string& text_;
    char* begin_;
    char* cursor_;
    char* limit_;
    // The end of the window or, if nearer, where the text would reach the
    // cap.
    char* uncapped_limit_;
    const std::size_t input_size_;
    const std::uint64_t cap_;
    std::size_t unchecked_end_ = 0;
    // The first huge page of the buffer not yet advised or passed over.
    std::uintptr_t undecided_ = 0;
    // Line feeds not stored, each the third or later of a run.
    std::size_t folded_ = 0;
};

class RtfTextReader {
public:
    RtfTextReader(ByteView bytes, ScanPath path, HiddenText hidden, std::string& text)
        : data_(bytes.data()),
          size_(bytes.size()),
          vector_(path == ScanPath::FASTEST),
          pass_over_hidden_(hidden == HiddenText::PASSED_OVER),
          out_(text, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), RTF_MAX_OUTPUT_BYTES + 1)),
               bytes.size(), RTF_MAX_OUTPUT_BYTES) {}

    ExtractResult run() {
        SpecialBytes specials(data_, size_, vector_);
        // Where the next token starts, and the first special byte at or
        // after it: the bytes between them are plain.
        std::size_t pos = 0;
        std::size_t special = specials.first_from(0);
        while (pos < size_) {
            // Tested before every token once the text may have passed the
            // cap, so the token that crosses it is still kept when it is the
            // last one.
            if (out_.past_cap()) return Unexpected(ExtractError{"rtf: extracted text exceeds size cap"});
            do {
                if (pos != special) {
                    pos = plain_run(pos, special);
                    continue;
                }
                const std::uint8_t b = data_[special];
                switch (b) {
                    case '\n':
                    case '\r':
                        pos = special + 1;  // source line breaks are never text
                        break;
                    case '{':
                        open_group();
                        pos = special + 1;
                        break;
                    case '}':
                        close_group();
                        pos = special + 1;
                        break;
                    case '\\': {
                        bool hides = false;
                        pos = control_sequence(special, hides);
                        if (hides && pass_over_hidden_) {
                            // Handed over by value: a scan whose address
                            // escaped would live in memory, not registers.
                            const HiddenEnd end = skip_hidden(pos, specials.place());
                            specials.go_on_from(end.place);
                            pos = end.pos;
                        }
                        break;
                    }
                    default:
                        raw_byte(b);
                        pos = special + 1;
                        break;
                }
                special = specials.next(pos);
            } while (pos < out_.unchecked_end());
        }
        end_lead_byte();
        return std::move(out_).finish();
    }

private:
    GroupState& top() noexcept { return stack_[depth_ - 1]; }

    void open_group() {
        end_lead_byte();
        high_surrogate_ = 0;
        if (depth_ < MAX_GROUP_DEPTH) {
            stack_[depth_] = stack_[depth_ - 1];
            ++depth_;
        } else if (excess_depth_ != std::numeric_limits<std::uint32_t>::max()) {
            ++excess_depth_;
        }
    }

    // A group's end also ends the fallback of a \u word inside it.
    void close_group() {
        end_lead_byte();
        high_surrogate_ = 0;
        pending_skip_ = 0;
        if (excess_depth_ > 0) {
            --excess_depth_;
        } else if (depth_ >= 2) {
            --depth_;
        }
    }

    // Destinations, \* and \uc act only on groups the stack tracks.
    // Returns whether the rest of the group may be passed over with
    // skip_hidden.
    bool skip_top_group() noexcept {
        if (excess_depth_ != 0) return false;
        top().skipped = true;
        // A held lead byte that this token ended may have taken the text
        // past the cap; the tokens after it must then fail one by one.
        return !out_.past_cap();
    }

    // The tokens after one that hid its group, from `pos`, up to the "}"
    // that leaves hidden text (or the input's end). Nothing in hidden text
    // reaches the output, and the "}" that ends it ends whatever waits (a
    // lead byte, a surrogate half, a \u word's fallback), so only what
    // outlasts it is read: the groups, which are opened and closed as
    // anywhere else, \ansicpg, and the bytes that \bin, \' and control
    // symbols swallow. Other words and the plain runs between special bytes
    // are passed over unread. Returns where the main loop goes on, and its
    // scan of special bytes last at the "}" read (or at the input's end).
    struct HiddenEnd {
        std::size_t pos;
        SpecialBytes::Place place;
    };

    [[gnu::noinline]] HiddenEnd skip_hidden(std::size_t pos, const SpecialBytes::Place from) {
        SpecialBytes specials(data_, size_, vector_, from);
        for (std::size_t special = specials.next(pos); special < size_; special = specials.next(pos)) {
            switch (data_[special]) {
                case '{':
                    open_group();
                    pos = special + 1;
                    break;
                case '}':
                    close_group();
                    if (!top().skipped) return {special + 1, specials.place()};
                    pos = special + 1;
                    break;
                case '\\':
                    pos = hidden_control_sequence(special);
                    break;
                default:
                    pos = special + 1;
                    break;
            }
        }
        return {size_, specials.place()};
    }

    // Where the control symbol or word at `pos`, in hidden text, lets the
    // scan for special bytes go on; \ansicpg takes effect.
    std::size_t hidden_control_sequence(const std::size_t pos) {
        if (size_ - pos < 2) return size_;
        const std::uint8_t c = data_[pos + 1];
        if (c == '\'') return size_ - pos < 4 ? size_ : pos + 4;
        if (!is_ascii_letter(c)) return pos + 2;
        // The rest of any other word holds no special byte.
        if (c != 'b' && c != 'a') return pos + 2;
        std::size_t name_end = pos + 1;
        while (name_end < size_ && is_ascii_letter(data_[name_end])) ++name_end;
        const std::string_view name(reinterpret_cast<const char*>(data_ + pos + 1), name_end - pos - 1);
        if (name == "bin") return binary_data_end(name_end);
        if (name == "ansicpg") set_code_page(name_end);
        return name_end;
    }

    // \ansicpg whose name ends at `name_end`: for the rest of the document,
    // whatever group it is in.
    void set_code_page(const std::size_t name_end) {
        const std::optional<std::int32_t> number = parameter_value(data_, name_end, end_of_parameter(name_end));
        const CodePage* const page = number ? find_code_page(*number) : nullptr;
        code_page_ = page != nullptr ? page : &windows_1252_page();
    }

    // The end of the data of \bin whose name ends at `name_end`: the data
    // bytes are skipped whatever the group state, so braces and backslashes
    // among them mean nothing.
    std::size_t binary_data_end(const std::size_t name_end) const noexcept {
        const std::size_t parameter_end = end_of_parameter(name_end);
        const std::size_t next = end_of_word(parameter_end);
        const std::size_t count =
            static_cast<std::size_t>(std::max(parameter_value(data_, name_end, parameter_end).value_or(0), 0));
        return count >= size_ - next ? size_ : next + count;
    }

    // A character of the document's content: the first `pending_skip_` of
    // them after a \u word are its fallback and dropped.
    void emit_content(char32_t c) {
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        high_surrogate_ = 0;
        if (!top().skipped) out_.put_code_point(c);
    }

    // A byte that stands for itself, raw or as \\, \{ or \}: the trail of a
    // held lead byte, or else a character of ISO 8859-1.
    void raw_byte(std::uint8_t b) {
        if (lead_byte_ != 0 && take_trail_byte(b)) return;
        emit_content(b);
    }

    // A hex escape's byte. Fallback characters of a \u word are counted
    // before any decoding, so a dropped escape never leads a pair.
    void hex_escape(std::uint8_t b) {
        if (pending_skip_ > 0) {
            --pending_skip_;
            return;
        }
        if (lead_byte_ != 0 && take_trail_byte(b)) return;
        if (is_lead_byte(*code_page_, b)) {
            high_surrogate_ = 0;
            // Hidden text needs no decoding.
            if (!top().skipped) lead_byte_ = b;
            return;
        }
        emit_content(single_byte_code_point(*code_page_, b));
    }

    // The byte after a held lead byte. A valid pair gives its character;
    // otherwise the lead gives U+FFFD and `b` is left to be read on its own.
    [[gnu::always_inline]] bool take_trail_byte(std::uint8_t b) {
        DOCSIFT_CHECK(pending_skip_ == 0 && !top().skipped);
        const std::uint8_t lead = std::exchange(lead_byte_, 0);
        if (const std::optional<char32_t> c = pair_code_point(*code_page_, lead, b)) {
            emit_content(*c);
            return true;
        }
        emit_content(U'\uFFFD');
        return false;
    }

    // A lead byte followed by anything but a byte gives U+FFFD.
    void end_lead_byte() {
        if (lead_byte_ != 0) [[unlikely]] {
            lead_byte_without_trail();
        }
    }

    // This and take_trail_byte are forced inline although they are rare:
    // their calls sit in the hottest paths, and out of line they cost the
    // reader several percent, the compiler keeping less of its state in
    // registers around them.
    [[gnu::always_inline]] void lead_byte_without_trail() {
        lead_byte_ = 0;
        emit_content(U'\uFFFD');
    }

    // Text that a control word stands for; it is no fallback character.
    void emit_text(std::string_view text) {
        high_surrogate_ = 0;
        if (!top().skipped) out_.put_short(text);
    }

    // The same for `count` line feeds, each folded or stored as it comes.
    [[gnu::always_inline]] void emit_line_feeds(std::size_t count) {
        high_surrogate_ = 0;
        if (top().skipped) return;
        for (std::size_t k = 0; k < count; ++k) out_.put_code_point(U'\n');
    }

    // The run of plain ASCII bytes data_[pos, end), handled as a whole:
    // each byte is one content character and one token. Returns where the
    // next token starts.
    std::size_t plain_run(const std::size_t pos, const std::size_t end) {
        if (lead_byte_ != 0) [[unlikely]] {
            if (take_trail_byte(data_[pos])) return pos + 1;
        }
        const std::size_t length = end - pos;
        if (pending_skip_ > 0) {
            const std::size_t dropped = std::min<std::size_t>(pending_skip_, length);
            pending_skip_ -= static_cast<std::uint32_t>(dropped);
            return pos + dropped;
        }
        high_surrogate_ = 0;
        if (top().skipped) return end;
        return pos + out_.put_stretch(reinterpret_cast<const char*>(data_ + pos), length, size_ - pos);
    }

    // The control symbol or control word whose backslash is at `pos`.
    // Returns where the next token starts (`size_` or beyond ends the loop).
    [[gnu::always_inline]] std::size_t control_sequence(const std::size_t pos, bool& hides) {
        if (size_ - pos < 2) return size_;
        const std::uint8_t c = data_[pos + 1];
        switch (c) {
            case '\'': {
                if (size_ - pos < 4) return size_;
                const unsigned high = HEX_DIGITS[data_[pos + 2]];
                const unsigned low = HEX_DIGITS[data_[pos + 3]];
                if ((high | low) < 16) [[likely]] {
                    hex_escape(static_cast<std::uint8_t>(high << 4 | low));
                } else {
                    end_lead_byte();
                    high_surrogate_ = 0;
                }
                return pos + 4;
            }
            case '\\':
            case '{':
            case '}':
                raw_byte(c);
                return pos + 2;
            case 'u':
                // \u and its parameter, the commonest word that does
                // something, read without looking it up.
                if (size_ - pos >= 3 && (is_ascii_digit(data_[pos + 2]) || data_[pos + 2] == '-')) {
                    return unicode_word(pos + 2);
                }
                break;
            default:
                break;
        }
        if (is_ascii_letter(c)) return control_word(pos + 1, hides);
        end_lead_byte();
        high_surrogate_ = 0;
        switch (c) {
            case '*':
                hides = skip_top_group();
                break;
            case '_':
                emit_content(U'\u2011');  // non-breaking hyphen
                break;
            case '~':
                emit_content(U'\u00A0');  // no-break space
                break;
            default:
                // Anything else, "-" (optional hyphen) and a backslash
                // before a line break among them, is a symbol that stands
                // for nothing.
                break;
        }
        return pos + 2;
    }

    // Where the parameter text, an optional "-" and then digits, that may
    // follow a name ending at `pos` ends.
    [[gnu::always_inline]] std::size_t end_of_parameter(std::size_t pos) const noexcept {
        if (pos < size_ && data_[pos] == '-') ++pos;
        while (pos < size_ && is_ascii_digit(data_[pos])) ++pos;
        return pos;
    }

    // Where a control word whose parameter ends at `pos` ends: past its
    // space delimiter, if it has one.
    [[gnu::always_inline]] std::size_t end_of_word(std::size_t pos) const noexcept {
        return pos < size_ && data_[pos] == ' ' ? pos + 1 : pos;
    }

    // The control word whose name starts at `name_begin`: the name, an
    // optional parameter and an optional space delimiter. Returns where the
    // next token starts.
    [[gnu::always_inline]] std::size_t control_word(const std::size_t name_begin, bool& hides) {
        // The name, and its first eight bytes as name_key gives them.
        std::size_t name_end = name_begin;
        std::uint64_t key = 0;
#if defined(__x86_64__)
        if (vector_ && size_ - name_begin >= 16) {
            // The letters of the next 16 bytes in one mask; a longer name
            // goes on byte by byte.
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + name_begin));
            const auto letters = static_cast<std::uint32_t>(
                _mm_movemask_epi8(sse2_bytes_in_range(_mm_or_si128(block, _mm_set1_epi8(0x20)), 'a', 26)));
            const auto length = static_cast<unsigned>(std::countr_one(letters));
            key = static_cast<std::uint64_t>(_mm_cvtsi128_si64(block)) &
                  (~std::uint64_t{0} >> (64 - 8 * std::min(length, 8u)));
            name_end += length;
            if (length == 16) {
                while (name_end < size_ && is_ascii_letter(data_[name_end])) ++name_end;
            }
        } else
#endif
        {
            while (name_end < size_ && is_ascii_letter(data_[name_end])) {
                if (name_end - name_begin < 8) key |= std::uint64_t{data_[name_end]} << (8 * (name_end - name_begin));
                ++name_end;
            }
        }
        const std::size_t parameter_end = end_of_parameter(name_end);
        const std::size_t next = end_of_word(parameter_end);

        // Only the fallback of a high surrogate half may stand between it
        // and its low half.
        const char16_t high_surrogate = std::exchange(high_surrogate_, 0);
        end_lead_byte();
        const ControlWord* const word = control_word_at(data_ + name_begin, name_end - name_begin, key);
        if (word == nullptr) return next;
        const auto parameter = [&] { return parameter_value(data_, name_end, parameter_end); };
        // The words that come in every paragraph, tested before the switch.
        const WordAction action = word->action;
        if (action == WordAction::line_feeds) {
            emit_line_feeds(word->text.size());
            return next;
        }
        if (action == WordAction::text) {
            emit_text(word->text);
            return next;
        }
        switch (action) {
            case WordAction::destination:
                hides = skip_top_group();
                break;
            case WordAction::unicode:
                return unicode_character(parameter(), high_surrogate, next);
            case WordAction::unicode_skip_count:
                if (excess_depth_ == 0) {
                    const std::optional<std::int32_t> count = parameter();
                    top().uc_count = count ? static_cast<std::uint32_t>(std::max(*count, 0)) : 1u;
                }
                break;
            case WordAction::code_page:
                set_code_page(name_end);
                break;
            case WordAction::binary:
                return binary_data_end(name_end);
            case WordAction::text:
            case WordAction::line_feeds:
                break;  // written above
        }
        return next;
    }

    // \uN: the character N (negative values count down from 65536) and then
    // `uc_count` fallback characters to drop. A high surrogate half is held
    // for the low half that may follow (`held_high`, when this word comes
    // right after one); a half that does not pair is dropped.
    // Returns where the next token starts, the word ending at `next`.
    [[gnu::always_inline]] std::size_t unicode_character(const std::optional<std::int32_t> parameter,
                                                         const char16_t held_high, const std::size_t next) {
        if (top().skipped) return next;
        if (parameter) {
            const std::int64_t code_point = *parameter < 0 ? std::int64_t{*parameter} + 65536 : *parameter;
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                high_surrogate_ = static_cast<char16_t>(code_point);
            } else if (code_point >= 0xDC00 && code_point <= 0xDFFF) {
                if (held_high != 0) {
                    out_.put_code_point(0x10000 + ((char32_t{held_high} - 0xD800) << 10) +
                                          static_cast<char32_t>(code_point - 0xDC00));
                }
            } else if (code_point >= 0 && is_scalar_value(static_cast<std::uint64_t>(code_point))) {
                out_.put_code_point(static_cast<char32_t>(code_point));
            }
        }
        pending_skip_ = top().uc_count;
        // The usual fallback, one plain byte, is dropped here rather than as
        // a token of its own: as the next turn of the loop would, the cap
        // test before it included.
        if (pending_skip_ > 0 && next < size_ && !SPECIAL_BYTES.contains(data_[next]) &&
            !out_.past_cap()) {
            --pending_skip_;
            return next + 1;
        }
        return next;
    }

    // The \u word whose parameter starts at `parameter_begin`, with "-" or a
    // digit there: what control_word does for it, without the lookup.
    [[gnu::always_inline]] std::size_t unicode_word(const std::size_t parameter_begin) {
        const std::size_t parameter_end = end_of_parameter(parameter_begin);
        const std::size_t next = end_of_word(parameter_end);
        const char16_t high_surrogate = std::exchange(high_surrogate_, 0);
        end_lead_byte();
        return unicode_character(parameter_value(data_, parameter_begin, parameter_end), high_surrogate, next);
    }

    const std::uint8_t* const data_;
    const std::size_t size_;
    // Whether special bytes are found with vector instructions.
    const bool vector_;
    // Whether hidden text is passed over by skip_hidden rather than read
    // token by token.
    const bool pass_over_hidden_;
    TextBuffer out_;
    std::array<GroupState, MAX_GROUP_DEPTH> stack_{};
    // Entries of stack_ in use; the root entry is never popped.
    std::size_t depth_ = 1;
    // Groups opened while the stack was full; they share its top entry.
    std::uint32_t excess_depth_ = 0;
    // Fallback characters of the last \u still to drop.
    std::uint32_t pending_skip_ = 0;
    // The code page of hex escapes.
    const CodePage* code_page_ = &windows_1252_page();
    // An escaped lead byte waiting for its trail byte, or 0. While one
    // waits, pending_skip_ is 0 and the top group is not skipped.
    std::uint8_t lead_byte_ = 0;
    // A high surrogate half waiting for its low half, or 0.
    char16_t high_surrogate_ = 0;
};

ExtractResult rtf_text(ByteView bytes, ScanPath path, HiddenText hidden) {
    std::string text;
    return RtfTextReader(bytes, path, hidden, text).run();
}

}  // namespace

// Returns the body text of `bytes`, read as RTF whatever they hold, folded
// and trimmed by finalize_text. Fails only with "rtf: extracted text exceeds
// size cap" once the text passes SERVICE_MAX_OUTPUT_BYTES before a token.
// Never allocates more than that text; memory does not grow with nesting.
ExtractResult extract_rtf(ByteView bytes) {
    return extract_rtf_using(bytes, ScanPath::FASTEST, HiddenText::PASSED_OVER);
}

ExtractResult extract_rtf_using(ByteView bytes, ScanPath path, HiddenText hidden) {
    return out_of_memory_as_error<ExtractResult>([&] { return rtf_text(bytes, path, hidden); });
}

}  // namespace docsift
