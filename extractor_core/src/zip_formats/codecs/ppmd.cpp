// PPMd (zip method 98): the two-byte parameter word, then symbols decoded
// through the model until the declared size or the end marker.
#include "zip_formats/codecs/ppmd.h"

#include <utility>

#include "zip_formats/codecs/ppmd_model.h"

namespace docsift {

namespace {

struct Parameters {
    unsigned order;
    std::uint32_t memory_size;
    ppmd::RestoreMethod restore;
};

Expected<Parameters, std::string> parse_parameters(std::span<const std::uint8_t> compressed) {
    if (compressed.size() < 2) {
        return Unexpected(std::string("PPMd data too short for its parameter word"));
    }
    const unsigned word = compressed[0] | (compressed[1] << 8);
    const unsigned order = (word & 0xF) + 1;
    const std::uint32_t memory_mib = ((word >> 4) & 0xFF) + 1;
    const unsigned restore = word >> 12;
    if (order < ppmd::MIN_ORDER) {
        return Unexpected("PPMd model order " + std::to_string(order) + " is below the minimum of 2");
    }
    if (restore > 1) {
        return Unexpected("PPMd restoration method " + std::to_string(restore) + " is not supported");
    }
    return Parameters{order, memory_mib << 20,
                      restore == 0 ? ppmd::RestoreMethod::restart : ppmd::RestoreMethod::cut_off};
}

}  // namespace

struct PpmdDecoder::State {
    State(std::span<const std::uint8_t> data, std::uint64_t size)
        : compressed(data), declared_size(size), rc(data.size() >= 2 ? data.subspan(2) : data.subspan(0, 0)) {}

    // Parses the parameters and sets up the model: done on the first read
    // so that a decoder that is never read allocates nothing.
    Expected<void, std::string> start() {
        auto params = parse_parameters(compressed);
        if (!params) {
            return Unexpected(std::move(params.error()));
        }
        if (declared_size == 0) {
            return {};
        }
        if (!rc.start()) {
            return Unexpected(std::string(rc.overrun() != 0 ? "PPMd data ends before its first code bytes"
                                                                  : "PPMd data is corrupt at its start"));
        }
        auto created = ppmd::Model::create(params->order, params->memory_size, params->restore);
        if (!created) {
            return Unexpected(std::move(created.error()));
        }
        model = std::move(*created);
        return {};
    }

    std::span<const std::uint8_t> compressed;
    std::uint64_t declared_size;
    std::uint64_t produced = 0;
    ppmd::RangeDecoder rc;
    std::unique_ptr<ppmd::Model> model;
    bool started = false;
    bool finished = false;
    std::string error;  // set once decoding has failed; every later read repeats it
};

PpmdDecoder::PpmdDecoder(std::span<const std::uint8_t> compressed, std::uint64_t declared_size)
    : state_(std::make_unique<State>(compressed, declared_size)) {}

PpmdDecoder::~PpmdDecoder() = default;
PpmdDecoder::PpmdDecoder(PpmdDecoder&&) noexcept = default;
PpmdDecoder& PpmdDecoder::operator=(PpmdDecoder&&) noexcept = default;

Expected<std::size_t, std::string> PpmdDecoder::read(std::span<std::uint8_t> out) {
    State& st = *state_;
    if (!st.error.empty()) {
        return Unexpected(st.error);
    }
    if (!st.started) {
        st.started = true;
        if (auto started = st.start(); !started) {
            st.error = std::move(started.error());
            return Unexpected(st.error);
        }
    }
    if (st.finished || st.produced == st.declared_size) {
        return 0;
    }

    const std::uint64_t remaining = st.declared_size - st.produced;
    const std::size_t wanted = remaining < out.size() ? static_cast<std::size_t>(remaining) : out.size();
    std::size_t n = 0;
    while (n < wanted) {
        const int symbol = st.model->decode_symbol(st.rc);
        // A symbol decoded from bytes past the end of the input is a guess:
        // the data was cut short. The encoder flushes four bytes after the
        // last symbol, so complete data never gets here.
        if (st.rc.overrun() != 0) {
            st.error = "PPMd data ends early after " + std::to_string(st.produced + n) + " of " +
                       std::to_string(st.declared_size) + " bytes";
            break;
        }
        if (symbol < 0) {
            if (symbol == ppmd::END_MARKER) {
                st.finished = true;
            } else {
                st.error = "PPMd data is corrupt after " + std::to_string(st.produced + n) + " bytes";
            }
            break;
        }
        out[n++] = static_cast<std::uint8_t>(symbol);
    }
    st.produced += n;
    if (n == 0 && !st.error.empty()) {
        return Unexpected(st.error);
    }
    // Any error is reported by the next read, after these bytes.
    return n;
}

}  // namespace docsift
