// Notebook extractor: the sources of a Jupyter notebook's markdown cells as
// written and of its code cells inside code fences, joined by blank lines.
//
// The notebook is read in one pass by a strict JSON scanner of our own that
// builds no tree: it keeps only what the text needs (the current cell's type
// and source, and the pieces so far) and gives the same result as reading
// the document into a value tree first, where the last of several members
// with one key wins. We wrote the scanner instead of using nlohmann/json or
// simdjson because both reject numbers outside the range of a double (such as
// 1e999999 or a 400-digit integer), which are valid JSON and which we never
// read; nlohmann/json also skips a byte-order mark, and simdjson's errors say
// nothing of where the fault is. The scanner also needs no recursion: its
// stack of open containers has a fixed size, the nesting limit.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/buffer_memory.h"
#include "common/byte_scan.h"
#include "common/out_of_memory.h"
#include "common/utf8.h"
#include "docsift/expected.h"
#include "docsift/extract.h"
#include "html_ipynb/single_file_scans.h"

namespace docsift {

namespace {

constexpr std::uint64_t IPYNB_MAX_OUTPUT_BYTES = SERVICE_MAX_OUTPUT_BYTES;
// Arrays and objects nest at most this deep; one more opening bracket is an
// error.
constexpr std::size_t MAX_JSON_DEPTH = 127;
constexpr std::string_view CODE_FENCE = "```";
constexpr std::string_view PIECE_SEPARATOR = "\n\n";

// ---------------------------------------------------------------------------
// Notebook semantics.

// Where a value sits in the notebook, which decides what is kept of it.
enum class Slot : std::uint8_t {
    IGNORED,      // nothing of it is read
    ROOT,         // the document itself
    CELLS,        // the root's "cells" member
    CELL,         // an element of the cells array
    CELL_TYPE,    // a cell's "cell_type" member
    SOURCE,       // a cell's "source" member
    SOURCE_PART,  // an element of a cell's "source" array
};

// Whether `text` is the string `literal`. The length is tested first and
// the bytes are then compared in a fixed size, inline: keys and cell types
// are compared many times per cell, and a comparison through std::string's
// operator== calls memcmp whatever the lengths.
template <std::size_t N>
bool is_literal(std::string_view text, const char (&literal)[N]) noexcept {
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// What an open array or object is to the notebook.
enum class Role : std::uint8_t { OTHER, ROOT_OBJECT, CELLS_ARRAY, CELL_OBJECT, SOURCE_ARRAY };

enum class NotebookCellKind : std::uint8_t { SKIPPED, CODE, MARKDOWN };

// Collects the text of the notebook from what the scanner reports. Each
// report concerns the latest member or element, so a later "cells",
// "cell_type" or "source" member replaces an earlier one, as in a map.
class NotebookText {
public:
    // The text is never longer than the document it comes from (a piece
    // and its separator take fewer bytes than the cell that gives them), so
    // room for that much, up to the cap, is reserved once; pages that are
    // never written are never touched.
    explicit NotebookText(std::size_t document_size) {
        text_.reserve(std::min<std::uint64_t>(document_size, IPYNB_MAX_OUTPUT_BYTES));
    }

    // The root's "cells" member begins; `is_array` tells whether it is an
    // array. Whatever an earlier "cells" member gave is dropped.
    void begin_cells(bool is_array) {
        cells_is_array_ = is_array;
        text_.clear();
        piece_total_ = 0;
        piece_count_ = 0;
        over_cap_ = false;
    }

    void begin_cell() {
        kind_ = NotebookCellKind::SKIPPED;
        source_state_ = SourceState::ABSENT;
        source_.clear();
    }

    // The buffer that receives the decoded "cell_type" string.
    std::string& cell_type_buffer() {
        cell_type_.clear();
        return cell_type_;
    }
    void set_cell_type_from_buffer() {
        kind_ = is_literal(cell_type_, "code") ? NotebookCellKind::CODE
                : is_literal(cell_type_, "markdown") ? NotebookCellKind::MARKDOWN
                                           : NotebookCellKind::SKIPPED;
    }
    // A "cell_type" that is not a string counts as the empty string.
    void set_cell_type_not_string() { kind_ = NotebookCellKind::SKIPPED; }

    // A "source" string or array begins: its strings are appended to the
    // returned buffer.
    std::string& begin_source_text() {
        source_state_ = SourceState::TEXT;
        source_.clear();
        return source_;
    }
    // A "source" array element that is a string is appended here.
    std::string& source_buffer() { return source_; }
    // A "source" of any other type skips the cell.
    void set_source_unusable() {
        source_state_ = SourceState::UNUSABLE;
        source_.clear();
    }

    // Turns the cell that just ended into a piece. Once the pieces pass the
    // cap nothing more is kept: the cap error stands unless a later "cells"
    // member replaces this one.
    void end_cell() {
        if (source_state_ != SourceState::TEXT || source_.empty() || kind_ == NotebookCellKind::SKIPPED ||
            over_cap_) {
            return;
        }
        std::string_view body = source_;
        std::uint64_t piece_len = body.size();
        if (kind_ == NotebookCellKind::CODE) {
            while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
            piece_len = 2 * CODE_FENCE.size() + 2 + body.size();
        }
        piece_total_ += piece_len;
        if (piece_total_ > IPYNB_MAX_OUTPUT_BYTES) {
            over_cap_ = true;
            text_.clear();
            text_.shrink_to_fit();
            return;
        }
        ask_for_pages(PIECE_SEPARATOR.size() + static_cast<std::size_t>(piece_len));
        if (piece_count_++ > 0) text_ += PIECE_SEPARATOR;
        if (kind_ == NotebookCellKind::CODE) {
            text_ += CODE_FENCE;
            text_ += '\n';
            text_ += body;
            text_ += '\n';
            text_ += CODE_FENCE;
        } else {
            text_ += body;
        }
    }

    // The text, or the error the notebook's structure or size gives, once
    // the whole document has been scanned.
    ExtractResult finish(bool root_is_object) {
        if (!root_is_object || !cells_is_array_) {
            return Unexpected(ExtractError{"ipynb: missing 'cells' array"});
        }
        if (over_cap_) return Unexpected(ExtractError{"ipynb: extracted text exceeds size cap"});
        return std::move(text_);
    }

private:
    enum class SourceState : std::uint8_t { ABSENT, TEXT, UNUSABLE };

    // Before `extra` bytes are appended within the reserved room: the pages
    // of the room a window past them are asked of the kernel in one call,
    // instead of one page fault each as the appends first write them.
    void ask_for_pages(std::size_t extra) noexcept {
        char* const data = text_.data();
        if (data != pages_of_) {  // a new buffer
            pages_of_ = data;
            pages_.restart(data);
        }
        pages_.before_writing(data + text_.size(), extra, data + text_.capacity());
    }

    bool cells_is_array_ = false;
    std::string text_;
    // The buffer of text_ whose pages were asked for, and how far.
    const char* pages_of_ = nullptr;
    PagesAhead pages_;
    std::uint64_t piece_total_ = 0;
    std::size_t piece_count_ = 0;
    bool over_cap_ = false;

    NotebookCellKind kind_ = NotebookCellKind::SKIPPED;
    SourceState source_state_ = SourceState::ABSENT;
    std::string source_;
    std::string cell_type_;
};

// ---------------------------------------------------------------------------
// JSON scanning.

// A syntax error: what is wrong, and the byte offset where it was found.
//
// No fault (what is null) tests false. The scanner's steps return one by
// value in two registers; an optional would go through memory at every
// step, and its bytes would be written and read back in pieces of
// different sizes, which stalls the loads.
struct JsonFault {
    const char* what = nullptr;
    std::size_t offset = 0;

    explicit operator bool() const noexcept { return what != nullptr; }
};

// "{what} at line {L} column {C}": lines counted from 1 by line feeds,
// columns from 1 in bytes.
std::string describe_fault(std::string_view json, const JsonFault& fault) {
    const std::string_view before = json.substr(0, fault.offset);
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t at = before.find('\n'); at != std::string_view::npos; at = before.find('\n', at + 1)) {
        ++line;
        line_start = at + 1;
    }
    return std::string(fault.what) + " at line " + std::to_string(line) + " column " +
           std::to_string(fault.offset - line_start + 1);
}

constexpr ByteSet JSON_SPACE{{' ', '\n', '\r', '\t'}};

constexpr bool is_json_space(unsigned char b) noexcept {
    return b == ' ' || b == '\n' || b == '\r' || b == '\t';
}

// The bytes that end a plain stretch of string text.
constexpr ByteSet STRING_STOPS{{'"', '\\'}, {{0x00, 0x1F}}};

// High bits where a byte of `word` is one of STRING_STOPS.
constexpr std::uint64_t string_stops_in(std::uint64_t word) noexcept {
    return swar_bytes_equal(word, '"') | swar_bytes_equal(word, '\\') | swar_zero_bytes(word & (0xE0 * SWAR_ONES));
}

// High bits where a byte of `word` is not JSON white space.
constexpr std::uint64_t non_space_in(std::uint64_t word) noexcept {
    const std::uint64_t space = swar_bytes_equal(word, ' ') | swar_bytes_equal(word, '\n') |
                                swar_bytes_equal(word, '\r') | swar_bytes_equal(word, '\t');
    return ~space & SWAR_HIGHS;
}

// The plain stretch at the start of a string's remaining text: its length
// (up to the first of STRING_STOPS, or all of it), and whether it is ASCII,
// which needs no UTF-8 check.
struct PlainStretch {
    std::size_t length;
    bool ascii;
};

// The stretch from data[pos] on, `high` holding the high bits seen before,
// eight bytes at a time for at most `words` words (then the stretch is
// known to be longer; `words` 0 means no limit), then byte by byte.
inline std::optional<PlainStretch> plain_stretch_by_words(const char* data, std::size_t size, std::size_t& pos,
                                                         std::uint64_t& high, unsigned words) noexcept {
    for (unsigned k = 0; (words == 0 || k < words) && pos + 8 <= size; ++k) {
        const std::uint64_t word = swar_load(data + pos);
        const std::uint64_t stops = string_stops_in(word);
        if (stops != 0) {
            const std::size_t k = swar_first(stops);
            high |= word & SWAR_HIGHS & ((std::uint64_t{1} << (8 * k)) - 1);
            return PlainStretch{pos + k, high == 0};
        }
        high |= word & SWAR_HIGHS;
        pos += 8;
    }
    if (words != 0 && pos + 8 <= size) return std::nullopt;
    while (pos < size && !STRING_STOPS.contains(static_cast<unsigned char>(data[pos]))) {
        high |= static_cast<unsigned char>(data[pos]) & 0x80u;
        ++pos;
    }
    return PlainStretch{pos, high == 0};
}

#if defined(__x86_64__)

// The same, 32 bytes at a time, noting bytes of 0x80 and above on the way.
__attribute__((target("avx2"))) PlainStretch plain_stretch_avx2(const char* data, std::size_t size) noexcept {
    const ByteSetVectors stops = byte_set_vectors(STRING_STOPS);
    std::uint32_t high = 0;
    std::size_t pos = 0;
    for (; pos + 32 <= size; pos += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + pos));
        const std::uint32_t hits = byte_set_mask(stops, block);
        const auto highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
        if (hits != 0) {
            const int k = __builtin_ctz(hits);
            high |= highs & ((std::uint32_t{1} << k) - 1);
            return {pos + static_cast<std::size_t>(k), high == 0};
        }
        high |= highs;
    }
    std::uint64_t tail_high = 0;
    const PlainStretch tail = *plain_stretch_by_words(data, size, pos, tail_high, 0);
    return {tail.length, high == 0 && tail.ascii};
}

#endif

// Most strings of a notebook are short: their first sixteen bytes are
// looked at inline, longer ones go on 32 bytes at a time where the CPU has
// AVX2.
PlainStretch plain_stretch(const char* data, std::size_t size, bool avx2) noexcept {
    std::size_t pos = 0;
    std::uint64_t high = 0;
    if (const auto stretch = plain_stretch_by_words(data, size, pos, high, 2)) return *stretch;
#if defined(__x86_64__)
    if (avx2) {
        const PlainStretch rest = plain_stretch_avx2(data + pos, size - pos);
        return {pos + rest.length, high == 0 && rest.ascii};
    }
#else
    (void)avx2;
#endif
    return *plain_stretch_by_words(data, size, pos, high, 0);
}

#if defined(__x86_64__)

// Where the plain stretches of strings end in a window of the document,
// found for the whole window at once: bit k of the map is set when byte
// base + k is one of STRING_STOPS. A stretch's end is then a look-up in the
// map, which does not wait for the stretch's bytes to be loaded and tested.
class StringStopMap {
public:
    static constexpr std::size_t SPAN = 64 * 1024;

    // The length of the plain stretch at data[at], where data holds `size`
    // bytes; the window is mapped first when it does not hold data[at].
    __attribute__((target("avx2"))) std::size_t stretch(const char* data, std::size_t size,
                                                        std::size_t at) noexcept {
        if (at - base_ >= covered_) map(data, size, at);
        std::size_t p = at;
        while (true) {
            const std::size_t offset = p - base_;
            if (offset >= covered_) return p - at + plain_stretch_avx2(data + p, size - p).length;
            const std::uint64_t ahead = bits_[offset / 64] >> (offset % 64);
            if (ahead != 0) return p - at + static_cast<std::size_t>(std::countr_zero(ahead));
            p += 64 - offset % 64;
        }
    }

private:
    // Maps data[from, from + SPAN), as far as whole 64-byte blocks of
    // data[0, size) reach.
    __attribute__((target("avx2"))) void map(const char* data, std::size_t size, std::size_t from) noexcept {
        const ByteSetVectors stops = byte_set_vectors(STRING_STOPS);
        base_ = from;
        covered_ = std::min(SPAN, size - from) & ~std::size_t{63};
        for (std::size_t k = 0; k < covered_; k += 64) {
            const auto* block = reinterpret_cast<const __m256i*>(data + from + k);
            bits_[k / 64] = std::uint64_t{byte_set_mask(stops, _mm256_loadu_si256(block))} |
                            std::uint64_t{byte_set_mask(stops, _mm256_loadu_si256(block + 1))} << 32;
        }
    }

    std::size_t base_ = 0;
    std::size_t covered_ = 0;
    std::array<std::uint64_t, SPAN / 64> bits_;
};

#endif

// One pass over a JSON document that checks it strictly (RFC 8259, UTF-8,
// nesting at most MAX_JSON_DEPTH deep, nothing but SPACE, TAB, LF and CR
// around the one value) and reports to NotebookText what lies in the
// notebook's slots. Numbers are checked for form only and never converted,
// so any number of any length is accepted.
class NotebookScanner {
public:
    NotebookScanner(std::string_view json, NotebookText& notebook, bool avx2)
        : json_(json), notebook_(notebook), avx2_(avx2) {}

    // Scans the whole document; returns the first syntax error, if any.
    JsonFault scan();

    bool root_is_object() const noexcept { return root_is_object_; }

private:
    struct Frame {
        bool is_object;
        Role role;
    };

    unsigned char byte_at(std::size_t at) const noexcept { return static_cast<unsigned char>(json_[at]); }
    // Most values follow nothing, one SPACE, or a line feed and a short
    // indentation: up to sixteen bytes are looked at inline.
    void skip_space() noexcept {
        const std::size_t n = json_.size();
        if (pos_ < n && !is_json_space(byte_at(pos_))) return;
        for (int k = 0; k < 2 && pos_ + 8 <= n; ++k) {
            const std::uint64_t others = non_space_in(swar_load(json_.data() + pos_));
            if (others != 0) {
                pos_ += swar_first(others);
                return;
            }
            pos_ += 8;
        }
        if (avx2_) {
            pos_ += find_first_not_of_set(JSON_SPACE, json_.data() + pos_, n - pos_);
            return;
        }
        while (pos_ < n && is_json_space(byte_at(pos_))) ++pos_;
    }
    bool at_end() const noexcept { return pos_ >= json_.size(); }

    // Checks the document as UTF-8 a window at a time, past `at` if it
    // can: a string's stretch that lies in what is known to be valid needs
    // no check of its own. A window with a fault stops this; the stretches
    // past it are then checked one by one, which finds the fault where a
    // string holds it.
    void check_utf8_past(std::size_t at) noexcept {
        while (!utf8_stalled_ && utf8_.checked() < at) {
            if (!utf8_.extend(json_, at)) utf8_stalled_ = true;
        }
    }

    JsonFault scan_string(std::string* sink);
    JsonFault scan_escape(std::string* sink);
    JsonFault scan_number();
    JsonFault scan_literal();
    JsonFault open_container(Slot slot, bool is_object);
    JsonFault scan_scalar(Slot slot);
    Slot member_slot(Role role) const noexcept;

    // The grammar's three states, one step of scan() each.
    enum class Expect : std::uint8_t { VALUE, KEY, AFTER_VALUE };
    JsonFault expect_value();
    JsonFault expect_key();
    JsonFault after_value();

    std::string_view json_;
    NotebookText& notebook_;
    bool avx2_;
    std::size_t pos_ = 0;
#if defined(__x86_64__)
    StringStopMap stop_map_;
#endif
    // The part of the document known to be valid UTF-8 from its start.
    Utf8Prefix utf8_;
    bool utf8_stalled_ = false;
    std::array<Frame, MAX_JSON_DEPTH> stack_{};
    std::size_t depth_ = 0;
    bool root_is_object_ = false;
    std::string key_;
    Expect expect_ = Expect::VALUE;
    // What the value expected next means to the notebook.
    Slot slot_ = Slot::ROOT;
    // The value or key expected next follows a comma.
    bool after_comma_ = false;
};

// Scans the string whose opening quotation mark is at pos_, appending its
// decoded text to `sink` unless that is null. Plain stretches are found
// many bytes at a time and checked as UTF-8 in one go.
JsonFault NotebookScanner::scan_string(std::string* sink) {
    const std::size_t n = json_.size();
    const char* const data = json_.data();
    ++pos_;
    while (true) {
        const std::size_t stretch_start = pos_;
#if defined(__x86_64__)
        // Through the map, the stretch's bytes are not looked at, so it is
        // taken as not known to be ASCII.
        const PlainStretch plain = avx2_ ? PlainStretch{stop_map_.stretch(data, n, pos_), false}
                                         : plain_stretch(data + pos_, n - pos_, false);
#else
        const PlainStretch plain = plain_stretch(data + pos_, n - pos_, false);
#endif
        pos_ += plain.length;
        const std::string_view stretch(data + stretch_start, plain.length);
        if (!plain.ascii && pos_ > utf8_.checked()) {
            // Past the windows checked so far: the next one, and where
            // that stops short of the stretch's end, the stretch itself.
            check_utf8_past(pos_);
            if (pos_ > utf8_.checked()) {
                if (const auto fault = validate_utf8(stretch)) {
                    return JsonFault{"invalid utf-8 in string", stretch_start + fault->valid_up_to};
                }
            }
        }
        if (sink != nullptr) sink->append(stretch);
        if (pos_ >= n) return JsonFault{"EOF while parsing a string", pos_};
        const auto b = byte_at(pos_);
        if (b == '"') {
            ++pos_;
            return {};
        }
        if (b != '\\') return JsonFault{"control character in string", pos_};
        if (const auto fault = scan_escape(sink)) return fault;
    }
}

// Scans the escape sequence whose backslash is at pos_. A \u escape of a
// surrogate must be one half of a pair.
JsonFault NotebookScanner::scan_escape(std::string* sink) {
    const std::size_t n = json_.size();
    const std::size_t start = pos_;
    if (pos_ + 1 >= n) return JsonFault{"EOF while parsing a string", n};
    const auto kind = byte_at(pos_ + 1);
    char simple = 0;
    switch (kind) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: return JsonFault{"invalid escape", start};
    }
    if (simple != 0) {
        if (sink != nullptr) sink->push_back(simple);
        pos_ += 2;
        return {};
    }
    // The four hex digits of the \u escape whose backslash is at `at`, or
    // the fault that stops them.
    const auto read_unit = [&](std::size_t at) -> Expected<char32_t, JsonFault> {
        char32_t value = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            if (k >= n) return Unexpected(JsonFault{"EOF while parsing a string", n});
            const int digit = hex_digit_value(byte_at(k));
            if (digit < 0) return Unexpected(JsonFault{"invalid \\u escape", at});
            value = value * 16 + static_cast<char32_t>(digit);
        }
        return value;
    };
    const auto unit = read_unit(start);
    if (!unit) return unit.error();
    char32_t cp = *unit;
    pos_ += 6;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return JsonFault{"lone trailing surrogate in \\u escape", start};
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (pos_ + 1 >= n || byte_at(pos_) != '\\' || byte_at(pos_ + 1) != 'u') {
            return JsonFault{"lone leading surrogate in \\u escape", start};
        }
        const auto low = read_unit(pos_);
        if (!low) return low.error();
        if (*low < 0xDC00 || *low > 0xDFFF) return JsonFault{"lone leading surrogate in \\u escape", start};
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        pos_ += 6;
    }
    if (sink != nullptr) append_utf8(*sink, cp);
    return {};
}

// Checks the form of the number at pos_: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
JsonFault NotebookScanner::scan_number() {
    const std::size_t n = json_.size();
    const auto digits = [&] {
        const std::size_t start = pos_;
        while (pos_ < n && is_ascii_digit(byte_at(pos_))) ++pos_;
        return pos_ > start;
    };
    const auto fault_here = [&] {
        return JsonFault{pos_ >= n ? "EOF while parsing a number" : "invalid number", pos_};
    };
    if (byte_at(pos_) == '-') ++pos_;
    if (pos_ < n && byte_at(pos_) == '0') {
        ++pos_;
    } else if (!digits()) {
        return fault_here();
    }
    if (pos_ < n && byte_at(pos_) == '.') {
        ++pos_;
        if (!digits()) return fault_here();
    }
    if (pos_ < n && (byte_at(pos_) == 'e' || byte_at(pos_) == 'E')) {
        ++pos_;
        if (pos_ < n && (byte_at(pos_) == '+' || byte_at(pos_) == '-')) ++pos_;
        if (!digits()) return fault_here();
    }
    return {};
}

// Checks the literal true, false or null at pos_.
JsonFault NotebookScanner::scan_literal() {
    for (const std::string_view literal : {"true", "false", "null"}) {
        if (literal[0] != json_[pos_]) continue;
        const std::string_view rest = json_.substr(pos_);
        if (rest.starts_with(literal)) {
            pos_ += literal.size();
            return {};
        }
        if (literal.starts_with(rest)) return JsonFault{"EOF while parsing a value", json_.size()};
        return JsonFault{"invalid literal", pos_};
    }
    return JsonFault{"expected value", pos_};
}

// The slot of the value after the key just read (in key_) in an object of
// this role.
Slot NotebookScanner::member_slot(Role role) const noexcept {
    if (role == Role::ROOT_OBJECT) return is_literal(key_, "cells") ? Slot::CELLS : Slot::IGNORED;
    if (role == Role::CELL_OBJECT) {
        if (is_literal(key_, "cell_type")) return Slot::CELL_TYPE;
        if (is_literal(key_, "source")) return Slot::SOURCE;
    }
    return Slot::IGNORED;
}

// Pushes the array or object opening at pos_ and tells the notebook what it
// means in `slot`.
JsonFault NotebookScanner::open_container(Slot slot, bool is_object) {
    if (depth_ == MAX_JSON_DEPTH) return JsonFault{"nesting deeper than 127 levels", pos_};
    Role role = Role::OTHER;
    switch (slot) {
        case Slot::ROOT:
            root_is_object_ = is_object;
            if (is_object) role = Role::ROOT_OBJECT;
            break;
        case Slot::CELLS:
            notebook_.begin_cells(!is_object);
            if (!is_object) role = Role::CELLS_ARRAY;
            break;
        case Slot::CELL:
            if (is_object) {
                notebook_.begin_cell();
                role = Role::CELL_OBJECT;
            }
            break;
        case Slot::CELL_TYPE:
            notebook_.set_cell_type_not_string();
            break;
        case Slot::SOURCE:
            if (is_object) {
                notebook_.set_source_unusable();
            } else {
                notebook_.begin_source_text();
                role = Role::SOURCE_ARRAY;
            }
            break;
        case Slot::SOURCE_PART:
        case Slot::IGNORED:
            break;
    }
    stack_[depth_++] = Frame{is_object, role};
    ++pos_;
    return {};
}

// Scans the string, number or literal at pos_ and tells the notebook what
// it means in `slot`.
JsonFault NotebookScanner::scan_scalar(Slot slot) {
    if (byte_at(pos_) == '"') {
        switch (slot) {
            case Slot::CELL_TYPE: {
                auto fault = scan_string(&notebook_.cell_type_buffer());
                if (!fault) notebook_.set_cell_type_from_buffer();
                return fault;
            }
            case Slot::SOURCE:
                return scan_string(&notebook_.begin_source_text());
            case Slot::SOURCE_PART:
                return scan_string(&notebook_.source_buffer());
            case Slot::CELLS:
                notebook_.begin_cells(false);
                return scan_string(nullptr);
            default:
                return scan_string(nullptr);
        }
    }
    switch (slot) {
        case Slot::CELLS: notebook_.begin_cells(false); break;
        case Slot::CELL_TYPE: notebook_.set_cell_type_not_string(); break;
        case Slot::SOURCE: notebook_.set_source_unusable(); break;
        default: break;
    }
    const auto b = byte_at(pos_);
    if (b == '-' || is_ascii_digit(b)) return scan_number();
    return scan_literal();
}

// The slot of the elements of an array of this role.
constexpr Slot element_slot(Role role) noexcept {
    return role == Role::CELLS_ARRAY ? Slot::CELL : role == Role::SOURCE_ARRAY ? Slot::SOURCE_PART : Slot::IGNORED;
}

// The grammar as a loop over three states, with the open containers on
// stack_: a value is expected, a member's key is expected, or a value has
// just ended.
JsonFault NotebookScanner::scan() {
    constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
    if (json_.starts_with(BYTE_ORDER_MARK)) return JsonFault{"byte-order mark before the value", 0};
    while (true) {
        skip_space();
        JsonFault fault;
        switch (expect_) {
            case Expect::VALUE:
                fault = expect_value();
                break;
            case Expect::KEY:
                fault = expect_key();
                break;
            case Expect::AFTER_VALUE:
                if (depth_ == 0) {
                    if (!at_end()) return JsonFault{"trailing characters", pos_};
                    return {};
                }
                fault = after_value();
                break;
        }
        if (fault) return fault;
    }
}

// A value starts at pos_: a container is opened, a scalar scanned.
JsonFault NotebookScanner::expect_value() {
    if (at_end()) return JsonFault{"EOF while parsing a value", pos_};
    const auto b = byte_at(pos_);
    if (b == '{' || b == '[') {
        const bool is_object = b == '{';
        if (auto fault = open_container(slot_, is_object)) return fault;
        skip_space();
        if (at_end()) return JsonFault{is_object ? "EOF while parsing an object" : "EOF while parsing a list", pos_};
        if (byte_at(pos_) == (is_object ? '}' : ']')) {
            expect_ = Expect::AFTER_VALUE;  // the closing bracket is handled there
        } else if (is_object) {
            expect_ = Expect::KEY;
            after_comma_ = false;
        } else {
            slot_ = element_slot(stack_[depth_ - 1].role);
            after_comma_ = false;
        }
        return {};
    }
    if (after_comma_ && b == ']') return JsonFault{"trailing comma", pos_};
    if (auto fault = scan_scalar(slot_)) return fault;
    expect_ = Expect::AFTER_VALUE;
    return {};
}

// A member's key and its colon start at pos_.
JsonFault NotebookScanner::expect_key() {
    if (at_end()) return JsonFault{"EOF while parsing an object", pos_};
    if (byte_at(pos_) != '"') {
        return JsonFault{after_comma_ && byte_at(pos_) == '}' ? "trailing comma" : "key must be a string", pos_};
    }
    const Role role = stack_[depth_ - 1].role;
    const bool keep_key = role == Role::ROOT_OBJECT || role == Role::CELL_OBJECT;
    key_.clear();
    if (auto fault = scan_string(keep_key ? &key_ : nullptr)) return fault;
    skip_space();
    if (at_end()) return JsonFault{"EOF while parsing an object", pos_};
    if (byte_at(pos_) != ':') return JsonFault{"expected ':'", pos_};
    ++pos_;
    slot_ = keep_key ? member_slot(role) : Slot::IGNORED;
    expect_ = Expect::VALUE;
    after_comma_ = false;
    return {};
}

// A value inside the innermost open container has ended: a comma or the
// container's closing bracket follows at pos_.
JsonFault NotebookScanner::after_value() {
    const Frame frame = stack_[depth_ - 1];
    if (at_end()) return JsonFault{frame.is_object ? "EOF while parsing an object" : "EOF while parsing a list", pos_};
    const auto b = byte_at(pos_);
    if (b == ',') {
        ++pos_;
        after_comma_ = true;
        if (frame.is_object) {
            expect_ = Expect::KEY;
        } else {
            slot_ = element_slot(frame.role);
            expect_ = Expect::VALUE;
        }
        return {};
    }
    if (b == (frame.is_object ? '}' : ']')) {
        ++pos_;
        --depth_;
        if (frame.role == Role::CELL_OBJECT) notebook_.end_cell();
        return {};
    }
    return JsonFault{frame.is_object ? "expected ',' or '}'" : "expected ',' or ']'", pos_};
}

ExtractResult ipynb_text(ByteView bytes, ScanPath path) {
    const std::string_view json(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    NotebookText notebook(json.size());
    NotebookScanner scanner(json, notebook, scan_with_avx2(path));
    if (const JsonFault fault = scanner.scan()) {
        return Unexpected(ExtractError{"ipynb: invalid json: " + describe_fault(json, fault)});
    }
    return notebook.finish(scanner.root_is_object());
}

}  // namespace

// Returns the text of a Jupyter notebook, or an error when the bytes are not
// one well-formed JSON value ("ipynb: invalid json: ..." with the line and
// column of the fault), when the root has no "cells" array, or when the
// pieces pass SERVICE_MAX_OUTPUT_BYTES. Never returns partial text; never
// recurses, whatever the nesting; holds at most one cell's source besides
// the text.
ExtractResult extract_ipynb(ByteView bytes) { return extract_ipynb_using(bytes, ScanPath::FASTEST); }

ExtractResult extract_ipynb_using(ByteView bytes, ScanPath path) {
    return out_of_memory_as_error<ExtractResult>([&] { return ipynb_text(bytes, path); });
}

}  // namespace docsift
