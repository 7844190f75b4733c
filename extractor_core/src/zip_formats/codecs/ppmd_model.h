// The PPMd variant I (revision 1) context model and the range decoder that
// reads symbols through it; PpmdDecoder in ppmd.h frames these for zip.
//
// The model must evolve exactly as the encoder's did, down to the
// sub-allocator: when memory runs out, which allocation fails decides when
// the model is restarted or cut back, so the allocator's layout and free
// lists are part of the format. Everything lives in one arena addressed by
// 32-bit offsets (0 standing for "none"): the text area at the bottom, where
// recent symbols are kept, and 12-byte units above it holding contexts,
// symbol-state arrays and free-list nodes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/checks.h"
#include "docsift/expected.h"

namespace docsift::ppmd {

// The carry-less range decoder of PPMd variant I. Past the end of its input
// it reads zero bytes and counts them, so that the caller can tell that a
// symbol was decoded from bytes that were not there.
class RangeDecoder {
public:
    explicit RangeDecoder(std::span<const std::uint8_t> input) : input_(input) {}

    // Loads the first four bytes of the code value. False when they are
    // missing, or when the value is one no encoder produces.
    bool start() {
        for (int i = 0; i < 4; ++i) {
            code_ = (code_ << 8) | next_byte();
        }
        return overrun_ == 0 && code_ != 0xFFFFFFFFu;
    }

    // Scales the range to `total` and returns where the code value falls in
    // [0, total); values at or past `total` mean corrupt data.
    std::uint32_t threshold(std::uint32_t total) {
        range_ /= total;
        return code_ / range_;
    }

    // Narrows to [start, start + size) of the scale set by threshold().
    void decode(std::uint32_t start, std::uint32_t size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        normalize();
    }

    // The two halves of a binary decision whose first half has weight
    // `weight` out of 2^14.
    std::uint32_t binary_split(std::uint32_t weight) const { return (range_ >> 14) * weight; }
    bool code_below(std::uint32_t bound) const { return code_ < bound; }
    void take_low_part(std::uint32_t bound) {
        range_ = bound;
        normalize();
    }
    void take_high_part(std::uint32_t bound) {
        low_ += bound;
        code_ -= bound;
        range_ = (range_ & ~0x3FFFu) - bound;
        normalize();
    }

    std::uint32_t range() const { return range_; }
    std::uint32_t low() const { return low_; }
    // Bytes taken from the input so far, the four initial ones included.
    std::size_t consumed() const { return pos_; }
    // Zero bytes supplied past the end of the input.
    std::size_t overrun() const { return overrun_; }

private:
    static constexpr std::uint32_t TOP = 1u << 24;
    static constexpr std::uint32_t BOTTOM = 1u << 15;

    std::uint32_t next_byte() {
        if (pos_ < input_.size()) {
            return input_[pos_++];
        }
        ++overrun_;
        return 0;
    }

    // Shifts out top bytes once they can no longer change; when the range
    // has become too small while straddling a byte boundary, it is cut
    // down to the part below the boundary (this is what makes the coder
    // carry-less).
    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= TOP) {
                if (range_ >= BOTTOM) {
                    return;
                }
                range_ = (0u - low_) & (BOTTOM - 1);
            }
            code_ = (code_ << 8) | next_byte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    std::span<const std::uint8_t> input_;
    std::size_t pos_ = 0;
    std::size_t overrun_ = 0;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0xFFFFFFFFu;
    std::uint32_t code_ = 0;
};

// What the model does when its memory is full.
enum class RestoreMethod : std::uint8_t {
    restart,  // forget everything and start again from order 0
    cut_off,  // drop the contexts least likely to matter and go on
};

inline constexpr unsigned MIN_ORDER = 2;
inline constexpr unsigned MAX_ORDER = 16;
inline constexpr std::uint32_t MAX_MEMORY = 256u << 20;

inline constexpr int END_MARKER = -1;
inline constexpr int DATA_ERROR = -2;

class Model {
public:
    // A model of `max_order` (MIN_ORDER..MAX_ORDER) in `memory_size` bytes
    // (a multiple of 4, at least 2 KiB and at most MAX_MEMORY). The arena is
    // allocated here, once, and not cleared: pages are touched only as the
    // model grows into them. Fails only when the allocation does.
    static Expected<std::unique_ptr<Model>, std::string> create(
        unsigned max_order, std::uint32_t memory_size, RestoreMethod restore);

    // Decodes one symbol: a byte value, END_MARKER when the stream says it
    // is over, or DATA_ERROR when the code value lies outside every
    // interval. After DATA_ERROR the model is out of step with the encoder
    // and must not be used again. Never reads outside the arena, whatever
    // the input.
    int decode_symbol(RangeDecoder& rc);

private:
    using Ref = std::uint32_t;

    struct See {
        std::uint16_t sum;
        std::uint8_t shift;
        std::uint8_t count;
    };

    Model(unsigned max_order, std::uint32_t memory_size, RestoreMethod restore,
          std::unique_ptr<std::uint8_t[]> arena);

    // Arena access. Every access goes through bytes(), which checks (in
    // builds with DOCSIFT_CHECKS) that it stays inside the arena. Records are
    // unaligned or overlap each other (a context with one symbol keeps that
    // symbol's state inside itself), so every field goes through memcpy.
    std::uint8_t* bytes(Ref at, std::uint32_t length) const {
        DOCSIFT_CHECK(at <= size_ && length <= size_ - at);
        return arena_.get() + at;
    }
    std::uint16_t load16(Ref at) const;
    std::uint32_t load32(Ref at) const;
    void store16(Ref at, std::uint16_t v);
    void store32(Ref at, std::uint32_t v);
    void move_bytes(Ref to, Ref from, std::uint32_t length);

    // A context: symbol count minus one, flags, frequency total (escape
    // included), the state array and the suffix context (one symbol
    // shorter). With one symbol, the frequency total and the array
    // reference are replaced by that symbol's state.
    std::uint8_t& num_stats(Ref ctx) { return *bytes(ctx, 1); }
    std::uint8_t& flags(Ref ctx) { return *bytes(ctx + 1, 1); }
    std::uint16_t summ_freq(Ref ctx) const { return load16(ctx + 2); }
    void set_summ_freq(Ref ctx, std::uint32_t v) { store16(ctx + 2, static_cast<std::uint16_t>(v)); }
    Ref stats(Ref ctx) const { return load32(ctx + 4); }
    void set_stats(Ref ctx, Ref v) { store32(ctx + 4, v); }
    Ref suffix(Ref ctx) const { return load32(ctx + 8); }
    static Ref one_state(Ref ctx) { return ctx + 2; }

    // A symbol state: symbol, frequency, successor (the context that
    // follows, or a position in the text area while there is none yet).
    std::uint8_t& symbol(Ref st) { return *bytes(st, 1); }
    std::uint8_t& freq(Ref st) { return *bytes(st + 1, 1); }
    Ref successor(Ref st) const { return load32(st + 2); }
    void set_successor(Ref st, Ref v) { store32(st + 2, v); }
    void copy_state(Ref to, Ref from);
    void swap_states(Ref a, Ref b);

    // Sub-allocator over 12-byte units.
    void insert_node(Ref node, unsigned index);
    Ref remove_node(unsigned index);
    void split_block(Ref block, unsigned old_index, unsigned new_index);
    void glue_free_blocks();
    Ref alloc_units_rare(unsigned index);
    Ref alloc_units(unsigned index);
    Ref alloc_context();
    Ref shrink_units(Ref old_block, unsigned old_units, unsigned new_units);
    void free_units(Ref block, unsigned units);
    void special_free_unit(Ref unit);
    void expand_text_area();
    std::uint32_t used_memory() const;

    // Model maintenance.
    void restart();
    void restore(Ref failed_context);
    void refresh(Ref ctx, unsigned old_units, unsigned scale);
    Ref cut_off(Ref ctx, unsigned order);
    Ref create_successors(bool skip, Ref suffix_state, Ref ctx);
    Ref reduce_order(Ref suffix_state, Ref ctx);
    void update_model();
    void rescale();
    void next_context();
    void update_first();
    void update_later();
    void update_after_escape();
    See& escape_see(unsigned num_masked, std::uint32_t& esc_freq);

    std::unique_ptr<std::uint8_t[]> arena_;
    std::uint32_t size_;
    unsigned max_order_;
    RestoreMethod restore_method_;

    Ref min_context_ = 0;
    Ref max_context_ = 0;
    Ref found_state_ = 0;
    unsigned order_fall_ = 0;
    unsigned init_esc_ = 0;
    unsigned prev_success_ = 0;
    std::int32_t run_length_ = 0;
    std::int32_t init_run_length_ = 0;

    std::uint32_t glue_count_ = 0;
    Ref text_ = 0;
    Ref units_start_ = 0;
    Ref lo_unit_ = 0;
    Ref hi_unit_ = 0;
    static constexpr unsigned NUM_INDEXES = 38;
    std::array<Ref, NUM_INDEXES> free_list_{};
    std::array<std::uint32_t, NUM_INDEXES> free_count_{};

    See dummy_see_{};
    See see_[24][32]{};
    std::uint16_t bin_summ_[25][64]{};
};

}  // namespace docsift::ppmd
