// HTML extractor: a scanner over the file's bytes, not an HTML parser.
//
// The text is defined by two passes. Pass 1 replaces every `script` and
// `style` element, content included, by one SPACE. Pass 2 drops every tag and
// comment, decodes six named references and numeric character references,
// folds runs of White_Space into one SPACE and starts a new line at the
// opening tag of a few block elements. No tree is built and no charset but
// UTF-8 is known.
//
// Both passes run fused in one scan that writes straight into the output
// buffer (see convert_html), so the document is neither copied nor
// lower-cased first; the UTF-8 check runs just ahead of it, a window at a
// time. We wrote this scanner instead of using an HTML parser
// (lexbor, gumbo, libxml2's HTML mode) because those build a tree, recover
// from errors in their own ways and decode hundreds of entities, while the
// text we promise follows these few byte-level rules; a flat scan also runs
// at memory speed.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/buffer_memory.h"
#include "common/byte_scan.h"
#include "common/checks.h"
#include "common/out_of_memory.h"
#include "common/text_output.h"
#include "common/utf8.h"
#include "docsift/extract.h"
#include "html_ipynb/single_file_scans.h"

namespace docsift {

namespace {

constexpr std::size_t HTML_MAX_OUTPUT_BYTES = SERVICE_MAX_OUTPUT_BYTES;

// ---------------------------------------------------------------------------
// Output.

// The output buffer, written through a raw cursor. Each rule writes at most
// as many bytes as it consumes (a removed element gives one SPACE for at
// least seven bytes, a tag at most one line feed for at least two, a
// reference fewer bytes than its own text, a white-space character at most
// one SPACE), so a buffer as long as the input never overflows.
//
// White space is never written at the very start. The final trim would
// remove it anyway, and it cannot change what comes after the first other
// character: until then the rules only choose between white spaces, and from
// then on they see the same last byte either way. Keeping the start clean
// spares moving the whole text down by a byte or two when trimming.
struct TextOutput {
    char* const begin;
    char* end;  // one past the last byte written
    char* const limit;  // one past the buffer

    bool has_room(std::size_t len) const noexcept { return static_cast<std::size_t>(limit - end) >= len; }
    void put(char c) noexcept {
        DOCSIFT_CHECK(has_room(1));
        *end++ = c;
    }
    void put(const char* bytes, std::size_t len) noexcept {
        DOCSIFT_CHECK(has_room(len));
        std::memcpy(end, bytes, len);
        end += len;
    }
    // White space becomes one SPACE, but never at the start of the text,
    // after a line feed or after another SPACE.
    void put_folded_space() noexcept {
        if (end != begin && end[-1] != '\n' && end[-1] != ' ') put(' ');
    }
    // A block tag starts a line unless one was just started.
    void put_line_start() noexcept {
        if (end != begin && end[-1] != '\n') put('\n');
    }
    // A reference's replacement is written as it is, white space included
    // (but not at the start, see above).
    void put_replacement(char c) noexcept {
        if (end != begin || !is_white_space(static_cast<unsigned char>(c))) put(c);
    }
    // `cp` must be a Unicode scalar value.
    void put_replacement(char32_t cp) noexcept {
        if (end == begin && is_white_space(cp)) return;
        char bytes[4];
        put(bytes, encode_utf8(cp, bytes));
    }
};

// ---------------------------------------------------------------------------
// Script and style elements.
//
// Openings and closings are matched with ASCII case folded. Instead of
// building a lower-cased copy of the document we fold case inside the
// comparisons: every pattern starts with "<", so only the bytes after a "<"
// are ever compared.

constexpr std::string_view SCRIPT_OPENING = "<script";
constexpr std::string_view SCRIPT_CLOSING = "</script>";
constexpr std::string_view STYLE_OPENING = "<style";
constexpr std::string_view STYLE_CLOSING = "</style>";

// True when `text` holds `pattern` at `at`, ASCII case folded.
inline bool matches_folded(std::string_view text, std::size_t at, std::string_view pattern) noexcept {
    return text.size() - at >= pattern.size() &&
           equals_ignoring_ascii_case(text.substr(at, pattern.size()), pattern);
}

// First position at or after `from` where `pattern` (which starts with "<")
// occurs with ASCII case folded, or npos. Each byte is looked at a bounded
// number of times, so an unclosed element costs one linear scan.
std::size_t find_folded(std::string_view text, std::size_t from, std::string_view pattern) noexcept {
    while (from < text.size()) {
        const void* hit = std::memchr(text.data() + from, '<', text.size() - from);
        if (hit == nullptr) return std::string_view::npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (matches_folded(text, at, pattern)) return at;
        from = at + 1;
    }
    return std::string_view::npos;
}

// The bytes that may follow "<script" or "<style" for it to open an element.
constexpr bool ends_element_name(unsigned char b) noexcept {
    return b == '\t' || b == '\n' || b == '\r' || b == ' ' || b == '/' || b == '>';
}

// For the "<" at text[at]: the position after the script or style element
// that opens there (after its exact closing text, or the end of the text
// when it has none), or nothing when no element opens there. An opening
// needs a byte after its name, so one at the very end does not count.
inline std::optional<std::size_t> element_end_at(std::string_view text, std::size_t at) noexcept {
    if (at + 1 >= text.size() || (static_cast<unsigned char>(text[at + 1]) | 0x20) != 's') {
        return std::nullopt;
    }
    std::string_view closing;
    if (matches_folded(text, at, SCRIPT_OPENING) && at + SCRIPT_OPENING.size() < text.size() &&
        ends_element_name(static_cast<unsigned char>(text[at + SCRIPT_OPENING.size()]))) {
        closing = SCRIPT_CLOSING;
    } else if (matches_folded(text, at, STYLE_OPENING) && at + STYLE_OPENING.size() < text.size() &&
               ends_element_name(static_cast<unsigned char>(text[at + STYLE_OPENING.size()]))) {
        closing = STYLE_CLOSING;
    } else {
        return std::nullopt;
    }
    const std::size_t q = find_folded(text, at, closing);
    return q == std::string_view::npos ? text.size() : q + closing.size();
}

// ---------------------------------------------------------------------------
// Tags.

// Opening tags of these elements start a new line: p, br, li, tr, div, h1..h6.
bool is_block_tag_name(const char* name, std::size_t len) noexcept {
    if (len == 0 || len > 3) return false;
    char n[3] = {};
    for (std::size_t k = 0; k < len; ++k) {
        n[k] = ascii_lower(name[k]);
    }
    switch (len) {
        case 1:
            return n[0] == 'p';
        case 2:
            return (n[0] == 'b' && n[1] == 'r') || (n[0] == 'l' && n[1] == 'i') ||
                   (n[0] == 't' && n[1] == 'r') || (n[0] == 'h' && n[1] >= '1' && n[1] <= '6');
        default:
            return n[0] == 'd' && n[1] == 'i' && n[2] == 'v';
    }
}

// First "<" or ">" at or after `from`, or text.size(). They differ only in
// bit 1, so eight bytes at a time are tested for either with one compare.
std::size_t find_angle_bracket(std::string_view text, std::size_t from) noexcept {
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    const std::size_t n = text.size();
    while (from + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + from, 8);
        const std::uint64_t folded = (word & ~(0x02 * ONES)) ^ ('<' * ONES);
        if (((folded - ONES) & ~folded & HIGHS) != 0) break;
        from += 8;
    }
    while (from < n && (text[from] & ~0x02) != '<') ++from;
    return from;
}

// Drops the inside of a tag from text[from] up to and including the next
// ">", and returns the position after it (text.size() when there is none).
// A script or style element that opens inside the tag is removed whole
// first, so a ">" within it does not end the tag.
std::size_t skip_inside_tag(std::string_view text, std::size_t from) noexcept {
    const std::size_t n = text.size();
    while (true) {
        const std::size_t at = find_angle_bracket(text, from);
        if (at >= n) return n;
        if (text[at] == '>') return at + 1;
        const std::optional<std::size_t> element_end = element_end_at(text, at);
        from = element_end ? *element_end : at + 1;
    }
}

// Handles the "<" at text[at], which opens no script or style element:
// writes the line feed of a block opening tag and returns the position
// after the tag's ">" (text.size() when the input ends first).
std::size_t skip_tag(std::string_view text, std::size_t at, TextOutput& out) noexcept {
    const std::size_t n = text.size();
    std::size_t j = at + 1;
    if (j >= n) return n;
    bool closing = false;
    if (text[j] == '/') {
        closing = true;
        if (++j >= n) return n;
    }
    const std::size_t name_start = j;
    while (j < n && is_ascii_alnum(static_cast<unsigned char>(text[j]))) ++j;
    if (!closing && is_block_tag_name(text.data() + name_start, j - name_start)) out.put_line_start();
    if (j >= n) return n;
    if (text[j] == '>') return j + 1;
    return skip_inside_tag(text, j);
}

// ---------------------------------------------------------------------------
// Character references.

// Characters looked at after "&"; a terminated name therefore has at most 7.
constexpr std::size_t REFERENCE_LOOK_AHEAD = 8;

// The code point of a numeric reference name ("#65", "#x41", "#X41",
// "#+65"), or nothing when it is malformed, does not fit in 32 bits, is 0 or
// is not a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) noexcept {
    if (name.empty() || name[0] != '#') return std::nullopt;
    name.remove_prefix(1);
    unsigned radix = 10;
    if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
        radix = 16;
        name.remove_prefix(1);
    }
    if (!name.empty() && name[0] == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char ch : name) {
        const auto b = static_cast<unsigned char>(ch);
        const int digit = radix == 16 ? hex_digit_value(b) : (is_ascii_digit(b) ? b - '0' : -1);
        if (digit < 0) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value == 0 || !is_scalar_value(value)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// The replacement of one of the six named references, or nothing.
std::optional<char> named_reference(std::string_view name) noexcept {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    if (name == "nbsp") return ' ';
    return std::nullopt;
}

// Handles the "&" at text[at]: writes the replacement of the reference that
// starts there, or the "&" alone when there is none, and returns the
// position where scanning goes on. A replacement is written as it is, not
// folded with neighbouring white space and not scanned again.
std::size_t expand_reference(std::string_view text, std::size_t at, TextOutput& out) noexcept {
    const std::size_t n = text.size();
    char name[REFERENCE_LOOK_AHEAD];
    std::size_t len = 0;
    std::size_t k = at + 1;
    bool terminated = false;
    while (k < n && len < REFERENCE_LOOK_AHEAD) {
        const auto b = static_cast<unsigned char>(text[k]);
        if (b == ';') {
            terminated = true;
            break;
        }
        // Every name we replace is ASCII without "<", so a non-ASCII
        // character rules a replacement out, and so does a "<" (which may
        // open an element that reads as a SPACE).
        if (b >= 0x80 || b == '<') break;
        name[len++] = static_cast<char>(b);
        ++k;
    }
    const bool ruled_out = k < n && !terminated && len < REFERENCE_LOOK_AHEAD;
    if (!ruled_out) {
        const std::string_view candidate(name, len);
        const std::size_t after = terminated ? k + 1 : k;
        if (const auto named = named_reference(candidate)) {
            out.put_replacement(*named);
            return after;
        }
        if (terminated) {
            if (const auto cp = numeric_reference(candidate)) {
                out.put_replacement(*cp);
                return after;
            }
        }
    }
    out.put('&');
    return at + 1;
}

// ---------------------------------------------------------------------------
// The scan.

// What the scan does with a byte it meets outside a tag.
enum ByteClass : std::uint8_t {
    COPIED,       // passes to the output unchanged
    ASCII_SPACE,  // TAB, LF, VT, FF, CR or SPACE
    MAYBE_SPACE,  // lead byte of a character that may be White_Space
    REFERENCE,    // "&"
    TAG,          // "<"
};

// Every multi-byte White_Space character starts with 0xC2 (U+0085, U+00A0),
// 0xE1 (U+1680), 0xE2 (U+2000..U+205F) or 0xE3 (U+3000); every other
// non-ASCII byte belongs to a character that is copied unchanged.
constexpr std::array<std::uint8_t, 256> BYTE_CLASSES = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const unsigned char b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) classes[b] = ASCII_SPACE;
    for (const unsigned char b : {0xC2, 0xE1, 0xE2, 0xE3}) classes[b] = MAYBE_SPACE;
    classes['&'] = REFERENCE;
    classes['<'] = TAG;
    return classes;
}();

// Copies whole eight-byte words from text[i] on to w for as long as they
// pass through unchanged: printable ASCII other than "&" and "<", and single
// SPACEs. Advances i and w past what it copied. Each word is tested with a
// few wide operations; per byte, the high bit of each mask says whether the
// byte is 0x21 or above, is not "&", is not "<", is a SPACE. Writing whole
// words is safe because the output never runs ahead of the input.
inline void copy_plain_words(const char* data, std::size_t n, std::size_t& i, char*& w,
                             const char* out_begin, const char* out_limit) noexcept {
    if constexpr (std::endian::native != std::endian::little) return;
    constexpr std::uint64_t ONES = 0x0101010101010101ull;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ull;
    while (i + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, data + i, 8);
        if ((x & HIGHS) != 0) return;
        const std::uint64_t at_least_21 = (x | HIGHS) - 0x21 * ONES;
        const std::uint64_t not_amp = ((x ^ ('&' * ONES)) | HIGHS) - ONES;
        const std::uint64_t not_lt = ((x ^ ('<' * ONES)) | HIGHS) - ONES;
        const std::uint64_t space = ~(((x ^ (' ' * ONES)) | HIGHS) - ONES) & HIGHS;
        if ((((at_least_21 & not_amp & not_lt) | space) & HIGHS) != HIGHS) return;
        // A SPACE after a SPACE, or a leading one after white space or at
        // the start, is dropped: not a plain copy.
        if ((space & (space << 8)) != 0) return;
        if ((space & 0x80) != 0 && (w == out_begin || w[-1] == ' ' || w[-1] == '\n')) return;
        DOCSIFT_CHECK(out_limit - w >= 8);
        std::memcpy(w, &x, 8);
        w += 8;
        i += 8;
    }
}

#if defined(__x86_64__)

// The bytes that end a plain stretch wherever they stand: white space other
// than SPACE, "&", "<", and the lead bytes of the characters that may be
// White_Space (see BYTE_CLASSES).
constexpr ByteSet STRETCH_STOPS{{'&', '<', 0xC2, 0xE1, 0xE2, 0xE3}, {{0x09, 0x0D}}};

// copy_plain_words for 32 bytes at a time: copies from text[i] on to w up to
// the first byte that does not pass through unchanged, that is a byte of
// STRETCH_STOPS or a SPACE that folding drops (after a SPACE, or first when
// the output is empty or ends in white space). Each block is stored whole
// before its length is known; the output never runs ahead of the input, so
// there is room, and what lies past the copied bytes is overwritten later.
__attribute__((target("avx2"))) inline void copy_plain_blocks_avx2(const char* data, std::size_t n, std::size_t& i,
                                                            char*& w, const char* out_begin,
                                                            const char* out_limit) noexcept {
    const ByteSetVectors stops = byte_set_vectors(STRETCH_STOPS);
    const __m256i space = _mm256_set1_epi8(' ');
    while (i + 32 <= n) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
        const auto spaces = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(block, space)));
        const bool after_white = w == out_begin || w[-1] == ' ' || w[-1] == '\n';
        const std::uint32_t stop = byte_set_mask(stops, block) | (spaces & ((spaces << 1) | (after_white ? 1u : 0u)));
        DOCSIFT_CHECK(out_limit - w >= 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(w), block);
        if (stop != 0) {
            const auto k = static_cast<std::size_t>(__builtin_ctz(stop));
            w += k;
            i += k;
            return;
        }
        w += 32;
        i += 32;
    }
}

// Where the plain stretches of a window of the input end, found for the
// whole window at once: bit k of the map is set when byte base + k is one of
// STRETCH_STOPS or a SPACE after a SPACE. Each stretch's end is then one
// look-up in the map, which does not wait for its bytes to be tested.
class StopMap {
public:
    static constexpr std::size_t SPAN = 64 * 1024;

    // Maps data[from, from + SPAN), as far as whole 64-byte blocks of
    // data[0, size) reach.
    __attribute__((target("avx2"))) void map(const char* data, std::size_t size, std::size_t from) noexcept {
        const ByteSetVectors stops = byte_set_vectors(STRETCH_STOPS);
        const __m256i space = _mm256_set1_epi8(' ');
        base_ = from;
        covered_ = std::min(SPAN, size - from) & ~std::size_t{63};
        std::uint64_t previous_space = from > 0 && data[from - 1] == ' ' ? 1 : 0;
        for (std::size_t k = 0; k < covered_; k += 64) {
            const auto* at = reinterpret_cast<const __m256i*>(data + from + k);
            const __m256i low = _mm256_loadu_si256(at);
            const __m256i high = _mm256_loadu_si256(at + 1);
            const std::uint64_t hits = std::uint64_t{byte_set_mask(stops, low)} |
                                       std::uint64_t{byte_set_mask(stops, high)} << 32;
            const std::uint64_t spaces =
                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, space)))} |
                std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, space)))}
                    << 32;
            bits_[k / 64] = hits | (spaces & ((spaces << 1) | previous_space));
            previous_space = spaces >> 63;
        }
    }

    // copy_plain_blocks_avx2 through the map, where it covers data[i]:
    // copies from data[i] on to w up to the first byte that does not pass
    // through unchanged, and returns false, having copied nothing, where the
    // map does not reach or fewer than 32 bytes are left.
    __attribute__((target("avx2"))) bool copy(const char* data, std::size_t n, std::size_t& i, char*& w,
                                             const char* out_begin, const char* out_limit) const noexcept {
        if (i < base_ || i - base_ >= covered_ || n - i < 32) return false;
        // A leading SPACE that folding drops ends the stretch before it starts.
        if (data[i] == ' ' && (w == out_begin || w[-1] == ' ' || w[-1] == '\n')) return true;
        while (true) {
            const std::size_t offset = i - base_;
            if (offset >= covered_ || n - i < 32) return true;
            const std::uint64_t ahead = bits_[offset / 64] >> (offset % 64);
            DOCSIFT_CHECK(out_limit - w >= 32);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(w),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i)));
            const std::size_t to_stop = ahead != 0 ? static_cast<std::size_t>(std::countr_zero(ahead)) : 64 - offset % 64;
            const std::size_t step = std::min<std::size_t>(to_stop, 32);
            i += step;
            w += step;
            if (ahead != 0 && to_stop < 32) return true;
        }
    }

private:
    std::size_t base_ = 0;
    std::size_t covered_ = 0;
    std::array<std::uint64_t, SPAN / 64> bits_;
};

#endif

// The scan runs in windows of the input. Before it reads past the bytes
// checked so far, the next window of the input is checked as UTF-8, and the
// whole pages of the output up to a window past what has been written are
// asked of the kernel in one call, instead of one page fault each as they
// are first written. The output never runs ahead of the input read, so it
// stays within those pages, but for a plain stretch longer than a window,
// whose pages then come one fault at a time; at the end, at most a window
// of pages is asked for that the text does not reach.
//
// A long document's text is better off in huge pages, which cost a fifth as
// much to set up, but the last one is taken whole however little of it the
// text fills. So each huge page of the output is advised just before the
// text reaches it, and only while so much input is left that the text will
// almost surely fill it: the end of the text falls in ordinary pages.
constexpr std::uintptr_t HUGE_PAGE = HUGE_PAGE_BUFFER_SIZE;
// Input still to scan for the next huge page to be advised: the text must
// be under an eighth of it for that page not to fill.
constexpr std::size_t HUGE_PAGES_WHILE_LEFT = std::size_t{16} << 20;

class Windows {
public:
    explicit Windows(char* output)
        : advised_((reinterpret_cast<std::uintptr_t>(output) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1)) {
        pages_.restart(output);
    }

    // Bytes of the input known to be valid UTF-8 from its start.
    std::size_t checked() const noexcept { return utf8_.checked(); }

    // Checks the input up to a window past max(at, checked()) and asks for
    // the output's pages up to a window past `written`. False when the
    // input is not UTF-8.
    bool advance(std::string_view text, std::size_t at, char* written, const char* limit) noexcept {
        const auto room = static_cast<std::size_t>(limit - written);
        const auto ahead = reinterpret_cast<std::uintptr_t>(written + std::min(room, PagesAhead::WINDOW));
        if (ahead > advised_ && text.size() - at >= HUGE_PAGES_WHILE_LEFT &&
            advised_ + HUGE_PAGE <= reinterpret_cast<std::uintptr_t>(limit)) {
            // Before any of it is touched: the next huge page of the output.
            advise_huge_pages(reinterpret_cast<void*>(advised_), HUGE_PAGE);
            advised_ += HUGE_PAGE;
        }
        pages_.before_writing(written, 0, limit);
        return utf8_.extend(text, at);
    }

private:
    Utf8Prefix utf8_;
    PagesAhead pages_;
    // Where the output's huge pages end: the first huge-page boundary not
    // yet advised.
    std::uintptr_t advised_;
};

// Converts `text` into `out`, untrimmed, and returns true when `text` is
// valid UTF-8; on false, what `out` holds means nothing. The scan runs ahead
// of the UTF-8 check by less than a window, so it must be safe on any bytes:
// every rule but one looks at ASCII bytes only, and the one that decodes a
// character (which may be white space) stops at a lead byte whose character
// would run past the end.
//
// Script and style removal is done on the fly: every "<" the scan meets, in
// text or inside a tag, is first tested for an element opening, and an
// element found there reads as one SPACE. This visits every "<" outside
// removed elements in document order, as a separate removal pass would, and
// no other rule consumes a "<" without looking at it: tag names end before
// it, and a reference name reaching it can be no replacement.
template <bool AVX2>
[[gnu::always_inline]] inline bool convert_html_with(std::string_view text, TextOutput& out) noexcept {
    const char* const data = text.data();
    const std::size_t n = text.size();
    Windows windows(out.begin);
#if defined(__x86_64__)
    [[maybe_unused]] StopMap stop_map;
#endif
    std::size_t i = 0;
    while (i < n) {
        if (i >= windows.checked()) [[unlikely]] {
            if (!windows.advance(text, i, out.end, out.limit)) return false;
#if defined(__x86_64__)
            if constexpr (AVX2) stop_map.map(data, n, i);
#endif
        }
        // Bytes that pass through unchanged are copied as they are scanned,
        // and so is a single SPACE: folding only ever drops a SPACE after
        // another SPACE or a line feed, or at the very start. Plain ASCII
        // text goes eight bytes at a time.
        char* w = out.end;
        while (i < n) {
#if defined(__x86_64__)
            if constexpr (AVX2) {
                if (!stop_map.copy(data, n, i, w, out.begin, out.limit)) {
                    copy_plain_blocks_avx2(data, n, i, w, out.begin, out.limit);
                }
            } else {
                copy_plain_words(data, n, i, w, out.begin, out.limit);
            }
#else
            copy_plain_words(data, n, i, w, out.begin, out.limit);
#endif
            if (i >= n) break;
            const auto b = static_cast<unsigned char>(data[i]);
            if (BYTE_CLASSES[b] == COPIED) {
                DOCSIFT_CHECK(w < out.limit);
                *w++ = static_cast<char>(b);
            } else if (b == ' ') {
                DOCSIFT_CHECK(w < out.limit);
                *w = ' ';
                w += (w != out.begin && w[-1] != ' ' && w[-1] != '\n');
            } else {
                break;
            }
            ++i;
        }
        out.end = w;
        if (i >= n) break;

        switch (BYTE_CLASSES[static_cast<unsigned char>(data[i])]) {
            case ASCII_SPACE:
                out.put_folded_space();
                ++i;
                break;
            case MAYBE_SPACE: {
                // 0xC2 leads two bytes, 0xE1..0xE3 three.
                const auto lead = static_cast<unsigned char>(data[i]);
                const std::size_t len = lead < 0xE0 ? 2 : 3;
                if (n - i < len) return false;  // cut short: not UTF-8
                const auto cont = [&](std::size_t k) { return static_cast<char32_t>(data[i + k] & 0x3F); };
                const char32_t cp = len == 2 ? (char32_t(lead & 0x1F) << 6) | cont(1)
                                             : (char32_t(lead & 0x0F) << 12) | (cont(1) << 6) | cont(2);
                if (is_white_space(cp)) {
                    out.put_folded_space();
                } else {
                    out.put(data + i, len);
                }
                i += len;
                break;
            }
            case REFERENCE:
                i = expand_reference(text, i, out);
                break;
            default:  // TAG
                if (const auto element_end = element_end_at(text, i)) {
                    out.put_folded_space();
                    i = *element_end;
                } else {
                    i = skip_tag(text, i, out);
                }
                break;
        }
    }
    while (windows.checked() < n) {
        if (!windows.advance(text, n, out.end, out.limit)) return false;
    }
    return true;
}

// The loop in two builds: for AVX2, with everything it calls compiled into
// it, so that the block copy works on the scan's position and output
// cursor in registers; and portable.
#if defined(__x86_64__)
__attribute__((target("avx2"), flatten)) bool convert_html_avx2(std::string_view text, TextOutput& out) noexcept {
    return convert_html_with<true>(text, out);
}
#endif

bool convert_html_portable(std::string_view text, TextOutput& out) noexcept {
    return convert_html_with<false>(text, out);
}

bool convert_html(std::string_view text, TextOutput& out, bool avx2) noexcept {
#if defined(__x86_64__)
    if (avx2) return convert_html_avx2(text, out);
#endif
    return convert_html_portable(text, out);
}

ExtractResult html_text(ByteView bytes, ScanPath path) {
    const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    bool valid = true;
    // Pages of the buffer that the output never reaches are never touched.
    const bool avx2 = scan_with_avx2(path);
    text.resize_and_overwrite(input.size(), [input, avx2, &valid](char* buffer, std::size_t) -> std::size_t {
        TextOutput out{buffer, buffer, buffer + input.size()};
        valid = convert_html(input, out, avx2);
        if (!valid) return 0;
        const std::string_view kept = trim_white_space(std::string_view(buffer, out.end - buffer));
        DOCSIFT_CHECK(kept.data() == buffer);  // nothing white is ever written first
        return kept.size();
    });
    if (!valid) {
        // The first fault of the whole input, as a check before the scan
        // would have found it.
        const auto fault = validate_utf8(input);
        DOCSIFT_CHECK(fault.has_value());
        return Unexpected(ExtractError{"html: invalid utf-8: " + fault->describe()});
    }
    if (text.size() > HTML_MAX_OUTPUT_BYTES) {
        return Unexpected(ExtractError{"html: extracted text exceeds size cap"});
    }
    return text;
}

}  // namespace

// Returns the text of an HTML document, or an error when the bytes are not
// UTF-8 ("html: invalid utf-8: ...") or the trimmed text is longer than
// SERVICE_MAX_OUTPUT_BYTES. Never returns partial text; needs one buffer the
// size of the input, whatever the markup.
ExtractResult extract_html(ByteView bytes) { return extract_html_using(bytes, ScanPath::FASTEST); }

ExtractResult extract_html_using(ByteView bytes, ScanPath path) {
    return out_of_memory_as_error<ExtractResult>([&] { return html_text(bytes, path); });
}

}  // namespace docsift
