#include "zip_formats/codecs/isal_inflate.h"

#include <algorithm>
#include <new>
#include <utility>

#if DOCSIFT_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

namespace docsift {

#if DOCSIFT_WITH_ISAL

namespace {

// ISA-L counts its buffers in 32-bit units; larger spans go in pieces.
constexpr std::size_t MAX_PIECE = std::size_t{1} << 30;

}  // namespace

bool isal_inflate_available() noexcept { return true; }

struct IsalInflater::State {
    // About 85 KiB: the Huffman tables and a window of recent output, which
    // ISA-L keeps itself, so the caller may hand a new buffer to each read.
    inflate_state stream;
    ByteView input;
    std::size_t fed = 0;
    bool ended = false;
    std::optional<Failure> failed;
};

namespace {

const char* isal_reason(int ret) {
    switch (ret) {
        case ISAL_INVALID_BLOCK:
            return "invalid block header";
        case ISAL_INVALID_SYMBOL:
            return "invalid literal/length or distance code";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance too far back";
        default:
            return "invalid stream";
    }
}

}  // namespace

Expected<IsalInflater, IsalInflater::Failure> IsalInflater::create(ByteView input) {
    std::unique_ptr<State> state(new (std::nothrow) State);
    if (!state) return Unexpected(Failure{Fault::NO_MEMORY, "out of memory"});
    isal_inflate_init(&state->stream);
    state->stream.crc_flag = ISAL_DEFLATE;  // raw deflate; the zip reader checks the CRC-32
    state->stream.hist_bits = 0;            // the full 32 KiB window
    state->input = input;
    return IsalInflater(std::move(state));
}

Expected<std::size_t, IsalInflater::Failure> IsalInflater::read(std::span<std::uint8_t> out) {
    State& s = *state_;
    if (s.failed) return Unexpected(*s.failed);
    if (s.ended || out.empty()) return 0;
    inflate_state& st = s.stream;
    const auto room = static_cast<std::uint32_t>(std::min(out.size(), MAX_PIECE));
    st.next_out = out.data();
    st.avail_out = room;
    for (;;) {
        if (st.avail_in == 0 && s.fed < s.input.size()) {
            const std::size_t n = std::min(s.input.size() - s.fed, MAX_PIECE);
            st.next_in = const_cast<std::uint8_t*>(s.input.data() + s.fed);
            st.avail_in = static_cast<std::uint32_t>(n);
            s.fed += n;
        }
        const std::uint32_t in_before = st.avail_in;
        const int ret = isal_inflate(&st);
        const std::size_t produced = room - st.avail_out;
        if (ret != ISAL_DECOMP_OK) {
            s.failed = Failure{Fault::CORRUPT, isal_reason(ret)};
            return Unexpected(*s.failed);
        }
        if (st.block_state == ISAL_BLOCK_FINISH) {
            s.ended = true;
            return produced;
        }
        if (produced > 0) return produced;
        if (st.avail_in == in_before) {
            // With room for output, ISA-L stops without output only once
            // it has taken all the input it was given; a call that takes
            // nothing either had nothing left or is stuck.
            s.failed = s.fed == s.input.size() && st.avail_in == 0
                           ? Failure{Fault::ENDS_EARLY, "unexpected end"}
                           : Failure{Fault::CORRUPT, "invalid stream"};
            return Unexpected(*s.failed);
        }
    }
}

std::uint64_t IsalInflater::consumed() const noexcept { return state_->fed - state_->stream.avail_in; }
std::uint64_t IsalInflater::produced() const noexcept { return state_->stream.total_out; }

#else  // without ISA-L

bool isal_inflate_available() noexcept { return false; }

struct IsalInflater::State {};

Expected<IsalInflater, IsalInflater::Failure> IsalInflater::create(ByteView) {
    return Unexpected(Failure{Fault::CORRUPT, "built without ISA-L"});
}
Expected<std::size_t, IsalInflater::Failure> IsalInflater::read(std::span<std::uint8_t>) {
    return Unexpected(Failure{Fault::CORRUPT, "built without ISA-L"});
}
std::uint64_t IsalInflater::consumed() const noexcept { return 0; }
std::uint64_t IsalInflater::produced() const noexcept { return 0; }

#endif

IsalInflater::IsalInflater(std::unique_ptr<State> state) : state_(std::move(state)) {}
IsalInflater::~IsalInflater() = default;
IsalInflater::IsalInflater(IsalInflater&&) noexcept = default;
IsalInflater& IsalInflater::operator=(IsalInflater&&) noexcept = default;

}  // namespace docsift
