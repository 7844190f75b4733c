// PPMd variant I, revision 1: the context model, its sub-allocator and the
// symbol decoder.
//
// Outline. Each context is a string of up to max_order preceding bytes with
// the symbols seen after it and their frequencies. A symbol is coded in the
// longest context that has been seen (MinContext); if it is not there an
// escape is coded and the search goes on in the suffix context, with the
// symbols already ruled out masked. After each symbol the contexts visited
// learn it (update_model), new longer contexts are created lazily from the
// text area, and frequencies are halved when they grow too big (rescale).
// Escape frequencies come from secondary estimation tables (SEE), and
// contexts with a single symbol use an adaptive binary probability
// (bin_summ_). When the arena is full the model either restarts or is cut
// back to its most useful part, depending on the restore method.
#include "zip_formats/codecs/ppmd_model.h"

#include <cstring>
#include <new>

#include "common/checks.h"

namespace docsift::ppmd {
namespace {

constexpr std::uint32_t UNIT_SIZE = 12;
constexpr unsigned MAX_FREQ = 124;
constexpr unsigned INT_BITS = 7;
constexpr unsigned PERIOD_BITS = 7;
constexpr unsigned BIN_SCALE = 1u << (INT_BITS + PERIOD_BITS);
constexpr std::uint32_t EMPTY_NODE = 0xFFFFFFFFu;
constexpr unsigned NUM_INDEXES = 38;

// Context flags.
constexpr std::uint8_t FLAG_RESCALED = 0x04;
constexpr std::uint8_t FLAG_PREV_HIGH = 0x10;

// 0x08 when `symbol` >= 0x40: a context records whether it holds such a
// symbol (bit 3) and whether it was entered through one (bit 4).
constexpr unsigned high_symbol_flag3(unsigned symbol) { return ((symbol + 0xC0) >> 5) & 0x08; }
constexpr unsigned high_symbol_flag4(unsigned symbol) { return ((symbol + 0xC0) >> 4) & 0x10; }

// Block sizes of the sub-allocator: 1-4 units in steps of 1, then steps of
// 2, 3 and finally 4 up to 128 units.
struct UnitTables {
    std::array<std::uint8_t, NUM_INDEXES> index_to_units{};
    std::array<std::uint8_t, 128> units_to_index{};
};

constexpr UnitTables make_unit_tables() {
    UnitTables t;
    unsigned k = 0;
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        for (; step > 0; --step) {
            t.units_to_index[k++] = static_cast<std::uint8_t>(i);
        }
        t.index_to_units[i] = static_cast<std::uint8_t>(k);
    }
    return t;
}

constexpr UnitTables UNITS = make_unit_tables();

constexpr unsigned index_to_units(unsigned index) { return UNITS.index_to_units[index]; }
constexpr unsigned units_to_index(unsigned units) { return UNITS.units_to_index[units - 1]; }
constexpr std::uint32_t units_to_bytes(unsigned units) { return units * UNIT_SIZE; }

// Buckets of symbol counts (and of binary-context frequencies) for the
// probability tables: exact below 5, then ever wider.
constexpr std::array<std::uint8_t, 260> make_count_buckets() {
    std::array<std::uint8_t, 260> t{};
    unsigned i = 0;
    for (; i < 5; ++i) {
        t[i] = static_cast<std::uint8_t>(i);
    }
    unsigned m = i;
    unsigned k = 1;
    for (; i < 260; ++i) {
        t[i] = static_cast<std::uint8_t>(m);
        if (--k == 0) {
            k = ++m - 4;
        }
    }
    return t;
}

constexpr std::array<std::uint8_t, 260> COUNT_BUCKET = make_count_buckets();

// Column offset into bin_summ_ by the suffix context's symbol count.
constexpr std::array<std::uint8_t, 256> make_suffix_columns() {
    std::array<std::uint8_t, 256> t{};
    t[0] = 0;
    t[1] = 2;
    for (unsigned i = 2; i < 11; ++i) {
        t[i] = 4;
    }
    for (unsigned i = 11; i < 256; ++i) {
        t[i] = 6;
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> SUFFIX_COLUMN = make_suffix_columns();

constexpr std::uint8_t EXP_ESCAPE[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t INIT_BIN_ESC[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr std::uint32_t STATE_SIZE = 6;

}  // namespace

Expected<std::unique_ptr<Model>, std::string> Model::create(unsigned max_order, std::uint32_t memory_size,
                                                                  RestoreMethod restore) {
    DOCSIFT_CHECK(max_order >= MIN_ORDER && max_order <= MAX_ORDER);
    DOCSIFT_CHECK(memory_size % 4 == 0 && memory_size >= 2048 && memory_size <= MAX_MEMORY);
    // Default-initialised on purpose: the model writes before it reads, so
    // the pages of a large arena stay untouched until the model needs them.
    std::unique_ptr<std::uint8_t[]> arena(new (std::nothrow) std::uint8_t[memory_size]);
    if (!arena) {
        return Unexpected("cannot allocate " + std::to_string(memory_size >> 20) + " MiB for the PPMd model");
    }
    std::unique_ptr<Model> model(new (std::nothrow) Model(max_order, memory_size, restore, std::move(arena)));
    if (!model) {
        return Unexpected(std::string("cannot allocate the PPMd model"));
    }
    return model;
}

Model::Model(unsigned max_order, std::uint32_t memory_size, RestoreMethod restore,
             std::unique_ptr<std::uint8_t[]> arena)
    : arena_(std::move(arena)), size_(memory_size), max_order_(max_order), restore_method_(restore) {
    restart();
}

// ---------------------------------------------------------------------------
// Arena access

std::uint16_t Model::load16(Ref at) const {
    std::uint16_t v;
    std::memcpy(&v, bytes(at, sizeof v), sizeof v);
    return v;
}

std::uint32_t Model::load32(Ref at) const {
    std::uint32_t v;
    std::memcpy(&v, bytes(at, sizeof v), sizeof v);
    return v;
}

void Model::store16(Ref at, std::uint16_t v) { std::memcpy(bytes(at, sizeof v), &v, sizeof v); }

void Model::store32(Ref at, std::uint32_t v) { std::memcpy(bytes(at, sizeof v), &v, sizeof v); }

void Model::move_bytes(Ref to, Ref from, std::uint32_t length) {
    std::memmove(bytes(to, length), bytes(from, length), length);
}

void Model::copy_state(Ref to, Ref from) { move_bytes(to, from, STATE_SIZE); }

void Model::swap_states(Ref a, Ref b) {
    std::uint8_t tmp[STATE_SIZE];
    std::memcpy(tmp, bytes(a, STATE_SIZE), STATE_SIZE);
    move_bytes(a, b, STATE_SIZE);
    std::memcpy(bytes(b, STATE_SIZE), tmp, STATE_SIZE);
}

// ---------------------------------------------------------------------------
// Sub-allocator
//
// Units are handed out from two ends of the free gap [lo_unit_, hi_unit_)
// (contexts from the top, state arrays from the bottom), then from free
// lists, one per block size. A free block starts with a node: a stamp
// (EMPTY_NODE, which no context or state array can start with), the next
// node of its list and its size in units. Every 8192 allocations that found
// their list empty, adjacent free blocks are merged and redistributed.

void Model::insert_node(Ref node, unsigned index) {
    store32(node, EMPTY_NODE);
    store32(node + 4, free_list_[index]);
    store32(node + 8, index_to_units(index));
    free_list_[index] = node;
    ++free_count_[index];
}

Model::Ref Model::remove_node(unsigned index) {
    const Ref node = free_list_[index];
    free_list_[index] = load32(node + 4);
    --free_count_[index];
    return node;
}

// Returns the tail of a block of `old_index` beyond its first `new_index`
// worth of units to the free lists.
void Model::split_block(Ref block, unsigned old_index, unsigned new_index) {
    const unsigned units = index_to_units(old_index) - index_to_units(new_index);
    const Ref tail = block + units_to_bytes(index_to_units(new_index));
    unsigned index = units_to_index(units);
    if (index_to_units(index) != units) {
        const unsigned fitting = index_to_units(--index);
        insert_node(tail + units_to_bytes(fitting), units - fitting - 1);
    }
    insert_node(tail, index);
}

void Model::glue_free_blocks() {
    glue_count_ = 1u << 13;
    free_count_.fill(0);

    // A zero stamp at lo_unit_ stops merging at the free gap.
    if (lo_unit_ != hi_unit_) {
        store32(lo_unit_, 0);
    }

    // Chain every free block into one list, list by list, merging each with
    // the free blocks that directly follow it. A block swallowed this way
    // gets size 0; if it is met later it is left out of the chain.
    Ref head = 0;
    Ref link_field = 0;  // where the next kept block is linked; 0 = head
    auto link = [&](Ref node) {
        if (link_field == 0) {
            head = node;
        } else {
            store32(link_field, node);
        }
    };
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        Ref next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0) {
            const Ref node = next;
            std::uint32_t units = load32(node + 8);
            link(node);
            next = load32(node + 4);
            if (units == 0) {
                continue;
            }
            link_field = node + 4;
            for (Ref after = node + units_to_bytes(units); load32(after) == EMPTY_NODE;
                 after = node + units_to_bytes(units)) {
                units += load32(after + 8);
                store32(after + 8, 0);
                store32(node + 8, units);
            }
        }
    }
    link(0);

    // Cut the merged blocks into the sizes the free lists hold.
    for (Ref n = head; n != 0;) {
        Ref node = n;
        std::uint32_t units = load32(node + 8);
        n = load32(node + 4);
        if (units == 0) {
            continue;
        }
        for (; units > 128; units -= 128, node += units_to_bytes(128)) {
            insert_node(node, NUM_INDEXES - 1);
        }
        unsigned index = units_to_index(units);
        if (index_to_units(index) != units) {
            const unsigned fitting = index_to_units(--index);
            insert_node(node + units_to_bytes(fitting), units - fitting - 1);
        }
        insert_node(node, index);
    }
}

Model::Ref Model::alloc_units_rare(unsigned index) {
    if (glue_count_ == 0) {
        glue_free_blocks();
        if (free_list_[index] != 0) {
            return remove_node(index);
        }
    }
    unsigned larger = index;
    do {
        if (++larger == NUM_INDEXES) {
            // Nothing free is big enough: take the units from the top of
            // the text area, if it can spare them.
            const std::uint32_t bytes = units_to_bytes(index_to_units(index));
            --glue_count_;
            if (units_start_ - text_ > bytes) {
                units_start_ -= bytes;
                return units_start_;
            }
            return 0;
        }
    } while (free_list_[larger] == 0);
    const Ref block = remove_node(larger);
    split_block(block, larger, index);
    return block;
}

Model::Ref Model::alloc_units(unsigned index) {
    if (free_list_[index] != 0) {
        return remove_node(index);
    }
    const std::uint32_t bytes = units_to_bytes(index_to_units(index));
    if (hi_unit_ - lo_unit_ >= bytes) {
        const Ref block = lo_unit_;
        lo_unit_ += bytes;
        return block;
    }
    return alloc_units_rare(index);
}

Model::Ref Model::alloc_context() {
    if (hi_unit_ != lo_unit_) {
        hi_unit_ -= UNIT_SIZE;
        return hi_unit_;
    }
    if (free_list_[0] != 0) {
        return remove_node(0);
    }
    return alloc_units_rare(0);
}

Model::Ref Model::shrink_units(Ref old_block, unsigned old_units, unsigned new_units) {
    const unsigned old_index = units_to_index(old_units);
    const unsigned new_index = units_to_index(new_units);
    if (old_index == new_index) {
        return old_block;
    }
    if (free_list_[new_index] != 0) {
        const Ref block = remove_node(new_index);
        move_bytes(block, old_block, units_to_bytes(new_units));
        insert_node(old_block, old_index);
        return block;
    }
    split_block(old_block, old_index, new_index);
    return old_block;
}

void Model::free_units(Ref block, unsigned units) { insert_node(block, units_to_index(units)); }

// A unit right at the bottom of the units area goes back to the text area
// instead of a free list.
void Model::special_free_unit(Ref unit) {
    if (unit != units_start_) {
        insert_node(unit, 0);
    } else {
        units_start_ += UNIT_SIZE;
    }
}

// Gives the free blocks at the bottom of the units area back to the text
// area, taking them off their free lists.
void Model::expand_text_area() {
    std::array<std::uint32_t, NUM_INDEXES> freed{};
    if (lo_unit_ != hi_unit_) {
        store32(lo_unit_, 0);
    }
    Ref node = units_start_;
    while (load32(node) == EMPTY_NODE) {
        const std::uint32_t units = load32(node + 8);
        store32(node, 0);
        ++freed[units_to_index(units)];
        node += units_to_bytes(units);
    }
    units_start_ = node;

    // The blocks given back now carry a zero stamp; unlink them.
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        std::uint32_t left = freed[i];
        if (left == 0) {
            continue;
        }
        free_count_[i] -= left;
        Ref link_field = 0;  // 0 = the list head
        Ref n = free_list_[i];
        for (;;) {
            const Ref current = n;
            n = load32(current + 4);
            if (load32(current) != 0) {
                link_field = current + 4;
                continue;
            }
            if (link_field == 0) {
                free_list_[i] = n;
            } else {
                store32(link_field, n);
            }
            if (--left == 0) {
                break;
            }
        }
    }
}

std::uint32_t Model::used_memory() const {
    std::uint32_t free_units = 0;
    for (unsigned i = 0; i < NUM_INDEXES; ++i) {
        free_units += free_count_[i] * index_to_units(i);
    }
    return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - units_to_bytes(free_units);
}

// ---------------------------------------------------------------------------
// Model maintenance

void Model::restart() {
    free_list_.fill(0);
    free_count_.fill(0);
    text_ = 0;
    hi_unit_ = size_;
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / UNIT_SIZE * 7 * UNIT_SIZE;
    glue_count_ = 0;

    order_fall_ = max_order_;
    init_run_length_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
    run_length_ = init_run_length_;
    prev_success_ = 0;

    // The order-0 context with all 256 symbols at frequency 1.
    hi_unit_ -= UNIT_SIZE;
    const Ref root = hi_unit_;
    const Ref states = lo_unit_;
    lo_unit_ += units_to_bytes(256 / 2);
    min_context_ = max_context_ = root;
    found_state_ = states;
    flags(root) = 0;
    num_stats(root) = 255;
    set_summ_freq(root, 256 + 1);
    set_stats(root, states);
    store32(root + 8, 0);
    for (unsigned i = 0; i < 256; ++i) {
        const Ref st = states + i * STATE_SIZE;
        symbol(st) = static_cast<std::uint8_t>(i);
        freq(st) = 1;
        set_successor(st, 0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (COUNT_BUCKET[i] == m) {
            ++i;
        }
        for (unsigned k = 0; k < 8; ++k) {
            const auto value = static_cast<std::uint16_t>(BIN_SCALE - INIT_BIN_ESC[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) {
                bin_summ_[m][k + r] = value;
            }
        }
    }

    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (COUNT_BUCKET[i + 3] == m + 3) {
            ++i;
        }
        const auto sum = static_cast<std::uint16_t>((2 * i + 5) << (PERIOD_BITS - 4));
        for (auto& see : see_[m]) {
            see = See{sum, PERIOD_BITS - 4, 7};
        }
    }
    dummy_see_ = See{0, PERIOD_BITS, 64};
}

// Called when an allocation failed (or the text area filled up) in the
// middle of update_model: undoes the symbols already added to the contexts
// from max_context_ down to `failed_context`, then restarts or cuts the
// model back.
void Model::restore(Ref failed_context) {
    text_ = 0;

    Ref c = max_context_;
    for (; c != failed_context; c = suffix(c)) {
        if (--num_stats(c) == 0) {
            const Ref st = stats(c);
            flags(c) = static_cast<std::uint8_t>((flags(c) & FLAG_PREV_HIGH) + high_symbol_flag3(symbol(st)));
            const Ref one = one_state(c);
            symbol(one) = symbol(st);
            freq(one) = static_cast<std::uint8_t>((freq(st) + 11u) >> 3);
            set_successor(one, successor(st));
            special_free_unit(st);
        } else {
            refresh(c, (num_stats(c) + 3u) >> 1, 0);
        }
    }
    for (; c != min_context_; c = suffix(c)) {
        if (num_stats(c) == 0) {
            const Ref one = one_state(c);
            freq(one) = static_cast<std::uint8_t>((freq(one) + 1u) >> 1);
        } else {
            set_summ_freq(c, summ_freq(c) + 4u);
            if (summ_freq(c) > 128u + 4u * num_stats(c)) {
                refresh(c, (num_stats(c) + 2u) >> 1, 1);
            }
        }
    }

    if (restore_method_ == RestoreMethod::restart || used_memory() < (size_ >> 1)) {
        restart();
    } else {
        while (suffix(max_context_) != 0) {
            max_context_ = suffix(max_context_);
        }
        do {
            cut_off(max_context_, 0);
            expand_text_area();
        } while (used_memory() > 3 * (size_ >> 2));
        glue_count_ = 0;
        order_fall_ = max_order_;
    }
    min_context_ = max_context_;
}

// Shrinks a context's state array to its current symbol count and divides
// the frequencies by 2^scale (scale 0 or 1), keeping the escape share.
void Model::refresh(Ref ctx, unsigned old_units, unsigned scale) {
    unsigned remaining = num_stats(ctx);
    Ref st = shrink_units(stats(ctx), old_units, (remaining + 2) >> 1);
    set_stats(ctx, st);

    // A total this large would hurt the range coder.
    scale |= summ_freq(ctx) >= 0x8000u ? 1u : 0u;

    unsigned high = symbol(st) + 0xC0u;
    unsigned f = freq(st);
    unsigned esc_freq = summ_freq(ctx) - f;
    f = (f + scale) >> scale;
    unsigned sum = f;
    freq(st) = static_cast<std::uint8_t>(f);
    do {
        st += STATE_SIZE;
        f = freq(st);
        esc_freq -= f;
        f = (f + scale) >> scale;
        sum += f;
        freq(st) = static_cast<std::uint8_t>(f);
        high |= symbol(st) + 0xC0u;
    } while (--remaining);

    set_summ_freq(ctx, sum + ((esc_freq + scale) >> scale));
    flags(ctx) = static_cast<std::uint8_t>((flags(ctx) & (FLAG_PREV_HIGH + FLAG_RESCALED * scale)) +
                                           ((high >> 5) & 0x08));
}

// Prunes the tree below `ctx` (at depth `order`): successors still pointing
// into the text area go, and so do contexts left without successors, except
// near the root. Returns the context, or 0 when it was freed.
Model::Ref Model::cut_off(Ref ctx, unsigned order) {
    int ns = num_stats(ctx);

    if (ns == 0) {
        const Ref one = one_state(ctx);
        Ref next = successor(one);
        if (next >= units_start_) {
            next = order < max_order_ ? cut_off(next, order + 1) : 0;
            set_successor(one, next);
            if (next != 0 || order <= 9) {
                return ctx;
            }
        }
        special_free_unit(ctx);
        return 0;
    }

    const unsigned units = (static_cast<unsigned>(ns) + 2) >> 1;
    Ref st = stats(ctx);
    {
        // Move an array lying near the bottom of the units area up into a
        // free block, so that the text area can grow over its old place.
        const unsigned index = units_to_index(units);
        if (st - units_start_ <= (1u << 14) && st <= free_list_[index]) {
            const Ref moved = remove_node(index);
            set_stats(ctx, moved);
            move_bytes(moved, st, units_to_bytes(units));
            if (st != units_start_) {
                insert_node(st, index);
            } else {
                units_start_ += units_to_bytes(index_to_units(index));
            }
            st = moved;
        }
    }

    for (int i = ns; i >= 0; --i) {
        const Ref s = st + static_cast<Ref>(i) * STATE_SIZE;
        const Ref next = successor(s);
        if (next < units_start_) {
            const Ref last = st + static_cast<Ref>(ns--) * STATE_SIZE;
            if (order != 0) {
                if (s != last) {
                    copy_state(s, last);
                }
            } else {
                swap_states(s, last);
                set_successor(last, 0);
            }
        } else {
            set_successor(s, order < max_order_ ? cut_off(next, order + 1) : 0);
        }
    }

    if (ns != num_stats(ctx) && order != 0) {
        if (ns < 0) {
            free_units(st, units);
            special_free_unit(ctx);
            return 0;
        }
        num_stats(ctx) = static_cast<std::uint8_t>(ns);
        if (ns == 0) {
            const unsigned sym = symbol(st);
            flags(ctx) = static_cast<std::uint8_t>((flags(ctx) & FLAG_PREV_HIGH) + high_symbol_flag3(sym));
            const Ref one = one_state(ctx);
            const Ref next = successor(st);
            const auto f = static_cast<std::uint8_t>((freq(st) + 11u) >> 3);
            symbol(one) = static_cast<std::uint8_t>(sym);
            freq(one) = f;
            set_successor(one, next);
            free_units(st, units);
        } else {
            refresh(ctx, units, summ_freq(ctx) > 16u * static_cast<unsigned>(ns) ? 1 : 0);
        }
    }
    return ctx;
}

// Builds the chain of contexts that the symbol just coded leads to, from the
// deepest existing one up to the order the model is now at. Each new
// context starts with the one symbol that followed it in the text area.
// Returns the deepest context, or 0 when memory ran out.
Model::Ref Model::create_successors(bool skip, Ref suffix_state, Ref ctx) {
    Ref up_branch = successor(found_state_);
    const unsigned found_symbol = symbol(found_state_);
    Ref pending[MAX_ORDER + 1];
    unsigned num_pending = 0;
    if (!skip) {
        pending[num_pending++] = found_state_;
    }

    while (suffix(ctx) != 0) {
        ctx = suffix(ctx);
        Ref s;
        if (suffix_state != 0) {
            s = suffix_state;
            suffix_state = 0;
        } else if (num_stats(ctx) != 0) {
            s = stats(ctx);
            while (symbol(s) != found_symbol) {
                s += STATE_SIZE;
            }
            if (freq(s) < MAX_FREQ - 9) {
                ++freq(s);
                set_summ_freq(ctx, summ_freq(ctx) + 1u);
            }
        } else {
            s = one_state(ctx);
            if (num_stats(suffix(ctx)) == 0 && freq(s) < 24) {
                ++freq(s);
            }
        }
        const Ref next = successor(s);
        if (next != up_branch) {
            ctx = next;
            if (num_pending == 0) {
                return ctx;
            }
            break;
        }
        if (num_pending > MAX_ORDER) {
            return 0;  // deeper than any model goes; handled as memory running out
        }
        pending[num_pending++] = s;
    }

    const unsigned new_symbol = *bytes(up_branch, 1);
    ++up_branch;
    const auto new_flags = static_cast<std::uint8_t>(high_symbol_flag4(found_symbol) + high_symbol_flag3(new_symbol));
    unsigned new_freq;
    if (num_stats(ctx) == 0) {
        new_freq = freq(one_state(ctx));
    } else {
        Ref s = stats(ctx);
        while (symbol(s) != new_symbol) {
            s += STATE_SIZE;
        }
        const unsigned cf = freq(s) - 1u;
        const unsigned s0 = summ_freq(ctx) - num_stats(ctx) - cf;
        if (2 * cf <= s0) {
            new_freq = 1 + (5 * cf > s0 ? 1 : 0);
        } else {
            new_freq = 1 + (s0 != 0 ? (cf + 2 * s0 - 3) / s0 : 0);
        }
    }

    do {
        const Ref c1 = alloc_context();
        if (c1 == 0) {
            return 0;
        }
        flags(c1) = new_flags;
        num_stats(c1) = 0;
        const Ref one = one_state(c1);
        symbol(one) = static_cast<std::uint8_t>(new_symbol);
        freq(one) = static_cast<std::uint8_t>(new_freq);
        set_successor(one, up_branch);
        store32(c1 + 8, ctx);
        set_successor(pending[--num_pending], c1);
        ctx = c1;
    } while (num_pending != 0);
    return ctx;
}

// The found state's successor is missing: walk down the suffixes pointing
// their states at the current text position until one has a successor,
// then make sure that one is a real context. Returns it, or 0 on failure.
Model::Ref Model::reduce_order(Ref suffix_state, Ref ctx) {
    const Ref start_context = ctx;
    const Ref up_branch = text_;
    const unsigned found_symbol = symbol(found_state_);
    Ref s = 0;

    set_successor(found_state_, up_branch);
    ++order_fall_;

    for (;;) {
        if (suffix_state != 0) {
            ctx = suffix(ctx);
            s = suffix_state;
            suffix_state = 0;
        } else {
            if (suffix(ctx) == 0) {
                return ctx;
            }
            ctx = suffix(ctx);
            if (num_stats(ctx) != 0) {
                s = stats(ctx);
                while (symbol(s) != found_symbol) {
                    s += STATE_SIZE;
                }
                if (freq(s) < MAX_FREQ - 9) {
                    freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
                    set_summ_freq(ctx, summ_freq(ctx) + 2u);
                }
            } else {
                s = one_state(ctx);
                if (freq(s) < 32) {
                    ++freq(s);
                }
            }
        }
        if (successor(s) != 0) {
            break;
        }
        set_successor(s, up_branch);
        ++order_fall_;
    }

    if (successor(s) <= up_branch) {
        const Ref saved = found_state_;
        found_state_ = s;
        set_successor(s, create_successors(false, 0, ctx));
        found_state_ = saved;
    }

    const Ref next = successor(s);
    if (order_fall_ == 1 && start_context == max_context_) {
        set_successor(found_state_, next);
        --text_;
    }
    return next;
}

// Teaches the symbol just coded (found_state_ in min_context_) to the
// contexts from max_context_ down to min_context_, creating the successor
// context, and moves to it.
void Model::update_model() {
    const unsigned found_freq = freq(found_state_);
    const unsigned found_symbol = symbol(found_state_);
    Ref min_successor = successor(found_state_);
    Ref suffix_state = 0;

    // The suffix context learns the symbol too, a little.
    if (found_freq < MAX_FREQ / 4 && suffix(min_context_) != 0) {
        const Ref c = suffix(min_context_);
        if (num_stats(c) == 0) {
            suffix_state = one_state(c);
            if (freq(suffix_state) < 32) {
                ++freq(suffix_state);
            }
        } else {
            Ref s = stats(c);
            if (symbol(s) != found_symbol) {
                do {
                    s += STATE_SIZE;
                } while (symbol(s) != found_symbol);
                if (freq(s) >= freq(s - STATE_SIZE)) {
                    swap_states(s, s - STATE_SIZE);
                    s -= STATE_SIZE;
                }
            }
            if (freq(s) < MAX_FREQ - 9) {
                freq(s) = static_cast<std::uint8_t>(freq(s) + 2);
                set_summ_freq(c, summ_freq(c) + 2u);
            }
            suffix_state = s;
        }
    }

    Ref c = max_context_;
    if (order_fall_ == 0 && min_successor != 0) {
        const Ref next = create_successors(true, suffix_state, min_context_);
        if (next == 0) {
            set_successor(found_state_, 0);
            restore(c);
            return;
        }
        set_successor(found_state_, next);
        min_context_ = max_context_ = next;
        return;
    }

    *bytes(text_++, 1) = static_cast<std::uint8_t>(found_symbol);
    if (text_ >= units_start_) {
        restore(c);
        return;
    }
    Ref max_successor = text_;

    if (min_successor == 0) {
        const Ref next = reduce_order(suffix_state, min_context_);
        if (next == 0) {
            restore(c);
            return;
        }
        min_successor = next;
    } else if (min_successor < units_start_) {
        const Ref next = create_successors(false, suffix_state, min_context_);
        if (next == 0) {
            restore(c);
            return;
        }
        min_successor = next;
    }

    if (--order_fall_ == 0) {
        max_successor = min_successor;
        if (max_context_ != min_context_) {
            --text_;
        }
    }

    const unsigned flag = high_symbol_flag3(found_symbol);
    const unsigned ns = num_stats(min_context_);
    const unsigned s0 = summ_freq(min_context_) - ns - found_freq;

    for (; c != min_context_; c = suffix(c)) {
        const unsigned ns1 = num_stats(c);
        std::uint32_t sum;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // The array is full: grow it by one unit.
                const unsigned old_units = (ns1 + 1) >> 1;
                const unsigned index = units_to_index(old_units);
                if (index != units_to_index(old_units + 1)) {
                    const Ref block = alloc_units(index + 1);
                    if (block == 0) {
                        restore(c);
                        return;
                    }
                    const Ref old_block = stats(c);
                    move_bytes(block, old_block, units_to_bytes(old_units));
                    insert_node(old_block, index);
                    set_stats(c, block);
                }
            }
            sum = summ_freq(c);
            sum += (3 * ns1 + 1 < ns) ? 1 : 0;
        } else {
            // A binary context becomes a context with a state array.
            const Ref s = alloc_units(0);
            if (s == 0) {
                restore(c);
                return;
            }
            const Ref one = one_state(c);
            unsigned f = freq(one);
            symbol(s) = symbol(one);
            set_successor(s, successor(one));
            set_stats(c, s);
            f = f < MAX_FREQ / 4 - 1 ? f * 2 : MAX_FREQ - 4;
            freq(s) = static_cast<std::uint8_t>(f);
            sum = f + init_esc_ + (ns > 2 ? 1 : 0);
        }

        const Ref s = stats(c) + (ns1 + 1) * STATE_SIZE;
        std::uint32_t cf = 2 * (sum + 6) * found_freq;
        const std::uint32_t sf = s0 + sum;
        symbol(s) = static_cast<std::uint8_t>(found_symbol);
        num_stats(c) = static_cast<std::uint8_t>(ns1 + 1);
        set_successor(s, max_successor);
        flags(c) = static_cast<std::uint8_t>(flags(c) | flag);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            sum += 4;
        } else {
            cf = 4 + (cf > 9 * sf ? 1 : 0) + (cf > 12 * sf ? 1 : 0) + (cf > 15 * sf ? 1 : 0);
            sum += cf;
        }
        set_summ_freq(c, sum);
        freq(s) = static_cast<std::uint8_t>(cf);
    }
    max_context_ = min_context_ = min_successor;
}

// Halves the frequencies of min_context_ (found_state_ having just passed
// MAX_FREQ), keeps the array sorted by frequency, drops symbols that fall
// to zero.
void Model::rescale() {
    const Ref mc = min_context_;
    const Ref first = stats(mc);

    // Move the found state to the front.
    Ref s = found_state_;
    if (s != first) {
        std::uint8_t tmp[STATE_SIZE];
        std::memcpy(tmp, bytes(s, STATE_SIZE), STATE_SIZE);
        move_bytes(first + STATE_SIZE, first, s - first);
        std::memcpy(bytes(first, STATE_SIZE), tmp, STATE_SIZE);
        s = first;
    }

    unsigned sum = freq(s);
    unsigned esc_freq = summ_freq(mc) - sum;
    const unsigned adder = order_fall_ != 0 ? 1 : 0;
    sum = (sum + 4 + adder) >> 1;
    freq(s) = static_cast<std::uint8_t>(sum);

    for (unsigned i = num_stats(mc); i > 0; --i) {
        s += STATE_SIZE;
        unsigned f = freq(s);
        esc_freq -= f;
        f = (f + adder) >> 1;
        sum += f;
        freq(s) = static_cast<std::uint8_t>(f);
        if (f > freq(s - STATE_SIZE)) {
            // Insertion step: slide the state up past the lower ones.
            Ref to = s - STATE_SIZE;
            while (to != first && f > freq(to - STATE_SIZE)) {
                to -= STATE_SIZE;
            }
            std::uint8_t tmp[STATE_SIZE];
            std::memcpy(tmp, bytes(s, STATE_SIZE), STATE_SIZE);
            move_bytes(to + STATE_SIZE, to, s - to);
            std::memcpy(bytes(to, STATE_SIZE), tmp, STATE_SIZE);
        }
    }

    if (freq(s) == 0) {
        unsigned zeros = 0;
        do {
            ++zeros;
            s -= STATE_SIZE;
        } while (freq(s) == 0);
        esc_freq += zeros;
        const unsigned old_count = num_stats(mc);
        const unsigned new_count = old_count - zeros;
        num_stats(mc) = static_cast<std::uint8_t>(new_count);
        const unsigned old_units = (old_count + 2) >> 1;

        if (new_count == 0) {
            unsigned f = (2 * freq(first) + esc_freq - 1) / esc_freq;
            if (f > MAX_FREQ / 3) {
                f = MAX_FREQ / 3;
            }
            flags(mc) = static_cast<std::uint8_t>((flags(mc) & FLAG_PREV_HIGH) + high_symbol_flag3(symbol(first)));
            const Ref one = one_state(mc);
            copy_state(one, first);
            freq(one) = static_cast<std::uint8_t>(f);
            found_state_ = one;
            insert_node(first, units_to_index(old_units));
            return;
        }
        const unsigned new_units = (new_count + 2) >> 1;
        if (old_units != new_units) {
            set_stats(mc, shrink_units(first, old_units, new_units));
        }
    }

    set_summ_freq(mc, sum + esc_freq - (esc_freq >> 1));
    flags(mc) = static_cast<std::uint8_t>(flags(mc) | FLAG_RESCALED);
    found_state_ = stats(mc);
}

void Model::next_context() {
    const Ref next = successor(found_state_);
    if (order_fall_ == 0 && next >= units_start_) {
        max_context_ = min_context_ = next;
    } else {
        update_model();
    }
}

// The symbol was the first (most probable) of a multi-symbol context.
void Model::update_first() {
    const Ref s = found_state_;
    const Ref mc = min_context_;
    unsigned f = freq(s);
    const unsigned total = summ_freq(mc);
    prev_success_ = 2 * f >= total ? 1 : 0;
    run_length_ += static_cast<std::int32_t>(prev_success_);
    set_summ_freq(mc, total + 4);
    f += 4;
    freq(s) = static_cast<std::uint8_t>(f);
    if (f > MAX_FREQ) {
        rescale();
    }
    next_context();
}

// The symbol was found further down the same context's array.
void Model::update_later() {
    Ref s = found_state_;
    const unsigned f = freq(s) + 4u;
    set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
    freq(s) = static_cast<std::uint8_t>(f);
    if (f > freq(s - STATE_SIZE)) {
        swap_states(s, s - STATE_SIZE);
        found_state_ = s -= STATE_SIZE;
        if (f > MAX_FREQ) {
            rescale();
        }
    }
    next_context();
}

// The symbol was found after one or more escapes.
void Model::update_after_escape() {
    const Ref s = found_state_;
    const unsigned f = freq(s) + 4u;
    run_length_ = init_run_length_;
    set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
    freq(s) = static_cast<std::uint8_t>(f);
    if (f > MAX_FREQ) {
        rescale();
    }
    update_model();
}

// Picks the SEE context for escaping from min_context_ with `num_masked`
// + 1 symbols already excluded, and the escape frequency it estimates.
Model::See& Model::escape_see(unsigned num_masked, std::uint32_t& esc_freq) {
    const Ref mc = min_context_;
    const unsigned ns = num_stats(mc);
    if (ns == 0xFF) {
        esc_freq = 1;
        return dummy_see_;
    }
    const unsigned column = (summ_freq(mc) > 11 * (ns + 1) ? 1u : 0u) +
                            (2 * ns < num_stats(suffix(mc)) + num_masked ? 2u : 0u) + flags(mc);
    DOCSIFT_CHECK(column < 32);
    See& see = see_[COUNT_BUCKET[ns + 2] - 3][column];
    const unsigned r = see.sum >> see.shift;
    see.sum = static_cast<std::uint16_t>(see.sum - r);
    esc_freq = r + (r == 0 ? 1 : 0);
    return see;
}

// ---------------------------------------------------------------------------
// Symbol decoding

int Model::decode_symbol(RangeDecoder& rc) {
    // 0xFF for symbols still possible, 0 for those ruled out by escapes.
    std::array<std::uint8_t, 256> mask;

    if (num_stats(min_context_) != 0) {
        const Ref mc = min_context_;
        Ref s = stats(mc);
        std::uint32_t total = summ_freq(mc);
        if (total > rc.range()) {
            total = rc.range();
        }
        if (total == 0) {
            return DATA_ERROR;
        }
        const std::uint32_t count = rc.threshold(total);
        std::uint32_t high = freq(s);
        if (count < high) {
            rc.decode(0, high);
            found_state_ = s;
            const int sym = symbol(s);
            update_first();
            return sym;
        }
        prev_success_ = 0;
        for (unsigned i = num_stats(mc); i > 0; --i) {
            s += STATE_SIZE;
            const unsigned f = freq(s);
            high += f;
            if (count < high) {
                rc.decode(high - f, f);
                found_state_ = s;
                const int sym = symbol(s);
                update_later();
                return sym;
            }
        }
        if (count >= total) {
            return DATA_ERROR;
        }
        rc.decode(high, total - high);
        mask.fill(0xFF);
        for (Ref m = stats(mc); m <= s; m += STATE_SIZE) {
            mask[symbol(m)] = 0;
        }
    } else {
        const Ref mc = min_context_;
        const Ref s = one_state(mc);
        const unsigned column = prev_success_ + ((run_length_ >> 26) & 0x20) +
                                SUFFIX_COLUMN[num_stats(suffix(mc))] + flags(mc);
        DOCSIFT_CHECK(column < 64);
        std::uint16_t& prob = bin_summ_[COUNT_BUCKET[freq(s) - 1]][column];
        const std::uint32_t p = prob;
        const std::uint32_t bound = rc.binary_split(p);
        // Adaptive probability: move 1/128 of the way towards the outcome.
        const std::uint32_t lowered = p - ((p + (1u << (PERIOD_BITS - 2))) >> PERIOD_BITS);
        if (rc.code_below(bound)) {
            prob = static_cast<std::uint16_t>(lowered + (1u << INT_BITS));
            rc.take_low_part(bound);
            const unsigned f = freq(s);
            found_state_ = s;
            prev_success_ = 1;
            ++run_length_;
            freq(s) = static_cast<std::uint8_t>(f + (f < 196 ? 1 : 0));
            const int sym = symbol(s);
            next_context();
            return sym;
        }
        prob = static_cast<std::uint16_t>(lowered);
        init_esc_ = EXP_ESCAPE[lowered >> 10];
        rc.take_high_part(bound);
        mask.fill(0xFF);
        mask[symbol(s)] = 0;
        prev_success_ = 0;
    }

    for (;;) {
        Ref mc = min_context_;
        const unsigned num_masked = num_stats(mc);
        do {
            ++order_fall_;
            if (suffix(mc) == 0) {
                return END_MARKER;
            }
            mc = suffix(mc);
        } while (num_stats(mc) == num_masked);
        min_context_ = mc;

        const Ref first = stats(mc);
        const Ref end = first + (num_stats(mc) + 1u) * STATE_SIZE;
        std::uint32_t high = 0;
        for (Ref s = first; s != end; s += STATE_SIZE) {
            high += freq(s) & mask[symbol(s)];
        }

        std::uint32_t esc_freq;
        See& see = escape_see(num_masked, esc_freq);
        const std::uint32_t full_total = esc_freq + high;
        std::uint32_t total = full_total;
        if (total > rc.range()) {
            total = rc.range();
        }
        const std::uint32_t count = rc.threshold(total);

        if (count < high) {
            std::uint32_t cumulative = 0;
            Ref s = first;
            for (;; s += STATE_SIZE) {
                cumulative += freq(s) & mask[symbol(s)];
                if (cumulative > count) {
                    break;
                }
            }
            const unsigned f = freq(s);
            rc.decode(cumulative - f, f);
            if (see.shift < PERIOD_BITS && --see.count == 0) {
                see.sum = static_cast<std::uint16_t>(see.sum << 1);
                see.count = static_cast<std::uint8_t>(3u << see.shift++);
            }
            found_state_ = s;
            const int sym = symbol(s);
            update_after_escape();
            return sym;
        }
        if (count >= total) {
            return DATA_ERROR;
        }
        rc.decode(high, total - high);
        see.sum = static_cast<std::uint16_t>(see.sum + full_total);
        for (Ref s = first; s != end; s += STATE_SIZE) {
            mask[symbol(s)] = 0;
        }
    }
}

}  // namespace docsift::ppmd
