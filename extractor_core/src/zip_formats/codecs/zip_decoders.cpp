/*
 * Turns one zip entry's compressed bytes into plain bytes, whichever supported method packed them.
 * create() picks a source struct for the method, sets up its library state and keeps it in a
 * heap-allocated variant, to which read() and consumed() dispatch. The zlib, bzip2, liblzma and
 * Zstandard sources share one loop: refill the input from an InputFeeder, run the library once,
 * and return as soon as there is output, an end or an error. In those sources a result of 0 for a
 * non-empty buffer means the end of the data, while a short count does not, so callers keep
 * reading until 0 or an error. Errors travel as text meant for display.
 */
#include "zip_formats/codecs/zip_decoders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <variant>

#include "zip_formats/codecs/deflate64.h"
#include "zip_formats/codecs/isal_inflate.h"
#include "zip_formats/codecs/ppmd.h"

namespace docsift {

namespace {

using DecodeResult = Expected<std::size_t, std::string>;

// The libraries count their buffers in 32-bit units; larger spans are fed
// to them in pieces of this size.
constexpr std::size_t MAX_LIBRARY_CHUNK = std::size_t{1} << 30;

// Bit 1 of the general purpose flags: the LZMA data ends with an end marker.
constexpr std::uint16_t FLAG_LZMA_END_MARKER = 0x0002;
// Zstandard frames asking for a larger window than 2^27 bytes are refused.
constexpr int ZSTD_MAX_WINDOW_LOG = 27;
// An XZ stream may ask for at most this much decoder memory.
constexpr std::uint64_t XZ_MEMORY_LIMIT = std::uint64_t{256} << 20;
// LZMA properties: one byte of lc/lp/pb, four of dictionary size.
constexpr std::size_t LZMA_PROPERTIES_SIZE = 5;

// Used when input runs out before the format's own end, as opposed to corrupt(), which covers data
// the decoder rejects.
Unexpected<std::string> ends_early(std::string_view format) {
    return Unexpected("unexpected end of " + std::string(format) + " data");
}
// Builds one message shape for every format: "zstd" with detail "bad block" gives "corrupt zstd
// data: bad block".
Unexpected<std::string> corrupt(std::string_view format, std::string_view detail) {
    return Unexpected("corrupt " + std::string(format) + " data: " + std::string(detail));
}

// Feeds `input` to a library stream in pieces the library can count.
class InputFeeder {
public:
    explicit InputFeeder(ByteView input) : input_(input) {}
    // True once the last piece has been handed out, even if the library has not used it yet, so
    // the sources also check their own remaining input before declaring a truncated stream. Empty
    // input is exhausted from the start.
    bool exhausted() const noexcept { return fed_ == input_.size(); }
    // Counts bytes handed out, not bytes decoded; each source subtracts what its library still
    // holds to get the real position.
    std::size_t fed() const noexcept { return fed_; }
    // The next piece, at most MAX_LIBRARY_CHUNK bytes.
    ByteView next() noexcept {
        // An input of 2.5 GiB comes out as pieces of 1, 1 and 0.5 GiB. After that n is 0 and the
        // piece is empty. The piece is a view into the input, so that memory must stay valid while
        // the library reads from it.
        const std::size_t n = std::min(input_.size() - fed_, MAX_LIBRARY_CHUNK);
        const ByteView piece = input_.subspan(fed_, n);
        fed_ += n;
        return piece;
    }

private:
    ByteView input_;
    std::size_t fed_ = 0;
};

// Copies data through unchanged. It has no end mark of its own, so a cut-off entry looks just like
// a complete one; hence the `truncated` flag, which create() passes to this source alone.
struct StoredSource {
    ByteView data;
    bool truncated = false;
    std::size_t pos = 0;

    std::optional<std::uint64_t> consumed() const noexcept { return pos; }

    DecodeResult read(std::span<std::uint8_t> out) {
        // `pos` never passes data.size(), so the subtraction cannot wrap. With 10 bytes left and
        // room for 4, successive reads return 4, 4, 2 and then 0.
        const std::size_t n = std::min(out.size(), data.size() - pos);
        // The bytes that are present are delivered first; the error comes only on the read that
        // finds nothing left. An empty `out` is not treated as the end and returns 0.
        if (n == 0 && !out.empty() && truncated) return ends_early("stored");
        std::memcpy(out.data(), data.data() + pos, n);
        pos += n;
        return n;
    }
};

// Decodes deflate with zlib. Copying is disabled because zlib's internal state points back at the
// z_stream and checks that address, so a copied struct would not work.
struct InflateSource {
    z_stream zs{};
    InputFeeder feeder;
    bool ended = false;

    explicit InflateSource(ByteView input) : feeder(input) {}
    InflateSource(const InflateSource&) = delete;
    InflateSource& operator=(const InflateSource&) = delete;
    // Also runs when init() failed or was never called: the stream is zero-initialised, and
    // inflateEnd on a stream without state merely returns an error code.
    ~InflateSource() { inflateEnd(&zs); }

    // Bytes handed to zlib less those it has not used. With 1000 bytes fed and 10 still in
    // avail_in, the deflate stream ended after 990.
    std::optional<std::uint64_t> consumed() const noexcept { return feeder.fed() - zs.avail_in; }

    Expected<void, std::string> init() {
        // Negative window bits select raw deflate, which is how zip stores it: no zlib header or
        // trailing checksum. 15 allows the full 32 KiB window.
        if (inflateInit2(&zs, -15) != Z_OK) return Unexpected(std::string("out of memory"));
        return {};
    }

    DecodeResult read(std::span<std::uint8_t> out) {
        if (ended || out.empty()) return 0;
        // The cap makes the cast to zlib's 32-bit count lossless. A larger `out` is only partly
        // filled, and the caller's next read continues from there.
        const auto room = static_cast<uInt>(std::min(out.size(), MAX_LIBRARY_CHUNK));
        zs.next_out = out.data();
        zs.avail_out = room;
        for (;;) {
            // Refilling only at zero keeps the unread tail of the previous piece, which replacing
            // next_in would lose.
            if (zs.avail_in == 0 && !feeder.exhausted()) {
                const ByteView piece = feeder.next();
                // zlib's next_in is not const by default, but inflate only reads through it.
                zs.next_in = const_cast<Bytef*>(piece.data());
                zs.avail_in = static_cast<uInt>(piece.size());
            }
            const uInt in_before = zs.avail_in;
            // Z_BUF_ERROR is deliberately absent from the checks below: it only means no progress
            // was possible, which the input check at the bottom of the loop sorts out.
            const int ret = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = room - zs.avail_out;
            if (ret == Z_STREAM_END) {
                ended = true;
                return produced;
            }
            // An error takes precedence over output: bytes written to `out` in this same call are
            // not reported, though those from earlier reads were already returned.
            if (ret == Z_DATA_ERROR || ret == Z_NEED_DICT || ret == Z_STREAM_ERROR) {
                return corrupt("deflate", zs.msg != nullptr ? zs.msg : "invalid stream");
            }
            if (ret == Z_MEM_ERROR) return Unexpected(std::string("out of memory"));
            if (produced > 0) return produced;
            // With room for output, zlib stops without output only when
            // it has consumed all the input it was given.
            if (zs.avail_in == in_before && feeder.exhausted()) return ends_early("deflate");
        }
    }
};

// Decodes deflate with ISA-L. It keeps the compressed input besides the inflater so that a failed
// stream can be decoded again from the start to find zlib's description of the fault.
struct IsalSource {
    IsalInflater inflater;
    ByteView compressed;

    std::optional<std::uint64_t> consumed() const noexcept { return inflater.consumed(); }

    DecodeResult read(std::span<std::uint8_t> out) {
        auto got = inflater.read(out);
        if (got) return *got;
        const IsalInflater::Failure failure = got.error();
        // Handled before the second decode, since running short of memory says nothing about the
        // data.
        if (failure.fault == IsalInflater::Fault::NO_MEMORY) return Unexpected(std::string("out of memory"));
        // Both decoders read the same valid prefix, so when zlib fails too
        // it names the same fault, in the words it has always used.
        if (auto described = zlib_deflate_fault(compressed, inflater.produced())) {
            return Unexpected(std::move(*described));
        }
        // Reached when zlib could not start, finished the stream or found no fault within its
        // margin; the failure still stands and is reported in ISA-L's own terms.
        if (failure.fault == IsalInflater::Fault::ENDS_EARLY) return ends_early("deflate");
        return corrupt("deflate", failure.reason);
    }
};

// Decodes a single bzip2 stream with the same loop as InflateSource. Input behind the end of that
// stream is left unread and shows up as a smaller consumed().
struct Bzip2Source {
    bz_stream bs{};
    InputFeeder feeder;
    bool initialized = false;
    bool ended = false;

    explicit Bzip2Source(ByteView input) : feeder(input) {}
    Bzip2Source(const Bzip2Source&) = delete;
    Bzip2Source& operator=(const Bzip2Source&) = delete;
    ~Bzip2Source() {
        if (initialized) BZ2_bzDecompressEnd(&bs);
    }

    std::optional<std::uint64_t> consumed() const noexcept { return feeder.fed() - bs.avail_in; }

    Expected<void, std::string> init() {
        // The two zeros ask for no diagnostic output and for the normal decoder rather than the
        // slower one that saves memory.
        if (BZ2_bzDecompressInit(&bs, 0, 0) != BZ_OK) return Unexpected(std::string("out of memory"));
        initialized = true;
        return {};
    }

    DecodeResult read(std::span<std::uint8_t> out) {
        if (ended || out.empty()) return 0;
        const auto room = static_cast<unsigned>(std::min(out.size(), MAX_LIBRARY_CHUNK));
        bs.next_out = reinterpret_cast<char*>(out.data());
        bs.avail_out = room;
        for (;;) {
            if (bs.avail_in == 0 && !feeder.exhausted()) {
                const ByteView piece = feeder.next();
                bs.next_in = const_cast<char*>(reinterpret_cast<const char*>(piece.data()));
                bs.avail_in = static_cast<unsigned>(piece.size());
            }
            const unsigned in_before = bs.avail_in;
            const int ret = BZ2_bzDecompress(&bs);
            const std::size_t produced = room - bs.avail_out;
            if (ret == BZ_STREAM_END) {
                ended = true;
                return produced;
            }
            // BZ_OK covers a call without progress as well, so it cannot by itself tell a
            // truncated stream from one awaiting its next piece; the checks after the switch do
            // that.
            switch (ret) {
                case BZ_OK:
                    break;
                case BZ_DATA_ERROR_MAGIC:
                    return corrupt("bzip2", "not a bzip2 stream");
                case BZ_MEM_ERROR:
                    return Unexpected(std::string("out of memory"));
                default:
                    return corrupt("bzip2", "invalid stream");
            }
            if (produced > 0) return produced;
            if (bs.avail_in == in_before && feeder.exhausted()) return ends_early("bzip2");
        }
    }
};

// The returned strings are literals, so the pointer stays valid without an owner.
const char* lzma_error_text(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "needs more memory than allowed";
        case LZMA_FORMAT_ERROR:
            return "unknown format";
        case LZMA_OPTIONS_ERROR:
            return "unsupported options";
        case LZMA_DATA_ERROR:
            return "invalid stream";
        case LZMA_BUF_ERROR:
            return "no progress possible";
        default:
            return "decoder error";
    }
}

// LZMA as zip stores it (a raw LZMA1 stream behind a small header) and XZ
// share liblzma's stream machinery.
struct LzmaSource {
    lzma_stream ls = LZMA_STREAM_INIT;
    InputFeeder feeder;
    const char* format;
    // For LZMA without an end marker: the declared size, which ends the
    // data whatever the range coder holds beyond it.
    std::uint64_t size_ends_data = UINT64_MAX;
    bool ended = false;

    LzmaSource(ByteView input, const char* format_name) : feeder(input), format(format_name) {}
    LzmaSource(const LzmaSource&) = delete;
    LzmaSource& operator=(const LzmaSource&) = delete;
    ~LzmaSource() { lzma_end(&ls); }

    std::optional<std::uint64_t> consumed() const noexcept { return feeder.fed() - ls.avail_in; }

    DecodeResult read(std::span<std::uint8_t> out) {
        if (ended || out.empty()) return 0;
        // No cast is needed, as liblzma counts in size_t, but the cap keeps reads the same size as
        // in the other sources.
        const std::size_t room = std::min(out.size(), MAX_LIBRARY_CHUNK);
        ls.next_out = out.data();
        ls.avail_out = room;
        for (;;) {
            if (ls.avail_in == 0 && !feeder.exhausted()) {
                const ByteView piece = feeder.next();
                ls.next_in = piece.data();
                ls.avail_in = piece.size();
            }
            const std::size_t in_before = ls.avail_in;
            const lzma_ret ret = lzma_code(&ls, LZMA_RUN);
            const std::size_t produced = room - ls.avail_out;
            // liblzma checks that the range coder is finished once the
            // declared size is reached; a zip entry ends there regardless
            // (its checksum then says whether the data was right).
            const bool at_declared_end = ret == LZMA_DATA_ERROR && ls.total_out == size_ends_data;
            // Either way the last bytes are returned now, and `ended` makes the next read return
            // 0. When size_ends_data is UINT64_MAX, as for XZ and for LZMA with an end marker,
            // only LZMA_STREAM_END gets here.
            if (ret == LZMA_STREAM_END || at_declared_end) {
                ended = true;
                return produced;
            }
            if (ret != LZMA_OK) {
                if (ret == LZMA_MEM_ERROR) return Unexpected(std::string("out of memory"));
                return corrupt(format, lzma_error_text(ret));
            }
            if (produced > 0) return produced;
            if (ls.avail_in == in_before && feeder.exhausted()) return ends_early(format);
        }
    }
};

// Parses the zip LZMA header and starts a raw decoder on what follows it. The source arrives with
// an empty feeder, which is replaced once the decoder is ready. An early return leaves the stream
// in a state that lzma_end accepts.
Expected<void, std::string> init_zip_lzma(LzmaSource& source, const ZipDecoderInput& input) {
    // Header: version (2 bytes), properties size (2 bytes), properties.
    const ByteView data = input.compressed;
    if (data.size() < 4) return ends_early("lzma");
    // Little-endian: bytes 05 00 give 5, the only size accepted. Header and properties then take 9
    // bytes, and the LZMA data starts at offset 9.
    const std::size_t props_size = data[2] | (data[3] << 8);
    if (props_size != LZMA_PROPERTIES_SIZE) return corrupt("lzma", "invalid header");
    if (data.size() < 4 + props_size) return ends_early("lzma");

    lzma_filter probe{LZMA_FILTER_LZMA1, nullptr};
    if (lzma_properties_decode(&probe, nullptr, data.data() + 4, props_size) != LZMA_OK) {
        return corrupt("lzma", "invalid properties");
    }
    // liblzma allocates the options with malloc when given no allocator, so they are copied to the
    // stack and freed at once; the returns below then have nothing to release.
    lzma_options_lzma options = *static_cast<lzma_options_lzma*>(probe.options);
    std::free(probe.options);

    // No valid stream that stays within what we will read refers further
    // back than that, so a larger dictionary would only waste memory.
    const bool has_end_marker = (input.flags & FLAG_LZMA_END_MARKER) != 0;
    // With an end marker the declared size does not bound the stream, so only the output limit
    // counts. For example, a 64 MiB dictionary with 10000 bytes declared shrinks to 10000, and
    // with 100 declared it becomes liblzma's minimum of 4096.
    std::uint64_t needed = input.output_limit;
    if (!has_end_marker) needed = std::min(needed, input.declared_size);
    options.dict_size = static_cast<std::uint32_t>(
        std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min<std::uint64_t>(options.dict_size, needed)));
    // Without the end-marker flag the size ends the stream; a marker right
    // at that size is accepted too, as some writers add one regardless.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // UINT64_MAX tells liblzma that the size is unknown and the end marker must finish the stream.
    // The value is passed in two halves: 0x100000005 becomes low 5 and high 1.
    const std::uint64_t size = has_end_marker ? UINT64_MAX : input.declared_size;
    options.ext_size_low = static_cast<std::uint32_t>(size);
    options.ext_size_high = static_cast<std::uint32_t>(size >> 32);

    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    const lzma_ret ret = lzma_raw_decoder(&source.ls, filters);
    if (ret != LZMA_OK) return corrupt("lzma", lzma_error_text(ret));
    source.feeder = InputFeeder(data.subspan(4 + props_size));
    source.size_ends_data = size;
    return {};
}

// Decodes one or more Zstandard frames placed back to back as one run of output, so the end is the
// end of the input, not the end of the first frame.
struct ZstdSource {
    ZSTD_DCtx* dctx = nullptr;
    ZSTD_inBuffer in{};
    InputFeeder feeder;
    bool ended = false;

    explicit ZstdSource(ByteView input) : feeder(input) {}
    ZstdSource(const ZstdSource&) = delete;
    ZstdSource& operator=(const ZstdSource&) = delete;
    ~ZstdSource() { ZSTD_freeDCtx(dctx); }

    // in.size - in.pos is the unread part of the current piece; both are 0 before the first
    // refill.
    std::optional<std::uint64_t> consumed() const noexcept { return feeder.fed() - (in.size - in.pos); }

    Expected<void, std::string> init() {
        dctx = ZSTD_createDCtx();
        if (dctx == nullptr) return Unexpected(std::string("out of memory"));
        ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZSTD_MAX_WINDOW_LOG);
        return {};
    }

    DecodeResult read(std::span<std::uint8_t> out) {
        if (ended || out.empty()) return 0;
        // Zstandard counts in size_t, so the whole of `out` is offered, without the cap used by
        // the other libraries.
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        for (;;) {
            if (in.pos == in.size && !feeder.exhausted()) {
                const ByteView piece = feeder.next();
                in = ZSTD_inBuffer{piece.data(), piece.size(), 0};
            }
            const std::size_t in_before = in.pos;
            const std::size_t ret = ZSTD_decompressStream(dctx, &ob, &in);
            if (ZSTD_isError(ret)) return corrupt("zstd", ZSTD_getErrorName(ret));
            // Pieces not yet fed count as input too. If a frame ends at byte 500 of 900, ret is 0
            // but input is left, so decoding goes on with the next frame.
            const bool input_left = in.pos < in.size || !feeder.exhausted();
            if (ret == 0 && !input_left) {
                // The last frame is complete and fully flushed.
                ended = true;
                return ob.pos;
            }
            if (ob.pos > 0) return ob.pos;
            // A non-zero ret means the current frame is unfinished. Together with no input used,
            // no output and nothing left to feed, it can never complete; without this test the
            // loop would spin.
            if (ret != 0 && in.pos == in_before && !input_left) return ends_early("zstd");
        }
    }
};

// Our own decoders do not report how much input they have used.
struct Deflate64Source {
    Deflate64Decoder decoder;
    std::optional<std::uint64_t> consumed() const noexcept { return std::nullopt; }
    DecodeResult read(std::span<std::uint8_t> out) { return decoder.read(out); }
};

struct PpmdSource {
    PpmdDecoder decoder;
    std::optional<std::uint64_t> consumed() const noexcept { return std::nullopt; }
    DecodeResult read(std::span<std::uint8_t> out) { return decoder.read(out); }
};

}  // namespace

// Decodes again from the beginning with zlib, throwing the output away, and returns its error
// text. The result is empty if zlib cannot start, reaches the end, or gets past the margin without
// a fault. The cost is a second pass over the data up to the fault, paid only for failing entries.
std::optional<std::string> zlib_deflate_fault(ByteView compressed, std::uint64_t produced) {
    // ISA-L stops at the faulty symbol, zlib within the same block.
    constexpr std::uint64_t MARGIN = 1 << 16;
    InflateSource zlib(compressed);
    if (!zlib.init()) return std::nullopt;
    std::array<std::uint8_t, 1 << 15> scratch;
    std::uint64_t total = 0;
    // The margin bounds the work: with 100000 bytes produced, decoding stops once the total
    // exceeds 165536.
    while (total <= produced + MARGIN) {
        const auto got = zlib.read(scratch);
        if (!got) return got.error();
        if (*got == 0) return std::nullopt;
        total += *got;
    }
    return std::nullopt;
}

struct ZipEntryDecoder::State {
    // The libraries' stream structures must not move once initialised; the
    // State lives on the heap and its alternative is built in place.
    std::variant<StoredSource, InflateSource, IsalSource, Bzip2Source, LzmaSource, ZstdSource, Deflate64Source,
                 PpmdSource>
        source;
};

// The special members are defined here because destroying the unique_ptr needs the complete State.
// A move transfers only the pointer, so the library streams keep their addresses. A moved-from
// decoder holds no State, and read() or consumed() must not be called on it.
ZipEntryDecoder::ZipEntryDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryDecoder::~ZipEntryDecoder() = default;
ZipEntryDecoder::ZipEntryDecoder(ZipEntryDecoder&&) noexcept = default;
ZipEntryDecoder& ZipEntryDecoder::operator=(ZipEntryDecoder&&) noexcept = default;

// Only setup problems are reported here, such as an unsupported method, lack of memory or a bad
// LZMA header. Faults in the compressed data itself come out of read().
Expected<ZipEntryDecoder, std::string> ZipEntryDecoder::create(const ZipDecoderInput& input) {
    auto state = std::make_unique<State>();
    // StoredSource is the starting alternative and stays in place for ZIP_STORED; the other
    // supported methods replace it.
    state->source.emplace<StoredSource>(StoredSource{input.compressed, input.truncated});
    Expected<void, std::string> ready;
    switch (input.method) {
        case ZIP_STORED:
            break;
        case ZIP_DEFLATE: {
            // ISA-L is used unless the caller asks for zlib, the processor or build lacks it, or
            // the output limit exceeds what it is allowed to produce; zlib then takes over.
            const bool isal = input.inflate_engine != InflateEngine::ZLIB && isal_inflate_available() &&
                              input.output_limit <= ISAL_MAX_OUTPUT;
            if (isal) {
                auto inflater = IsalInflater::create(input.compressed);
                if (!inflater) return Unexpected(std::string("out of memory"));
                state->source.emplace<IsalSource>(IsalSource{std::move(*inflater), input.compressed});
            } else {
                ready = state->source.emplace<InflateSource>(input.compressed).init();
            }
            break;
        }
        case ZIP_DEFLATE64:
            state->source.emplace<Deflate64Source>(Deflate64Source{Deflate64Decoder(input.compressed)});
            break;
        case ZIP_BZIP2:
            ready = state->source.emplace<Bzip2Source>(input.compressed).init();
            break;
        case ZIP_LZMA:
            // The feeder starts empty because the bytes at the front are zip's LZMA header, which
            // must not reach the raw decoder.
            ready = init_zip_lzma(state->source.emplace<LzmaSource>(ByteView{}, "lzma"), input);
            break;
        case ZIP_ZSTD:
            ready = state->source.emplace<ZstdSource>(input.compressed).init();
            break;
        case ZIP_XZ: {
            auto& source = state->source.emplace<LzmaSource>(input.compressed, "xz");
            // The memory limit is checked when decoding reaches the stream's headers, so exceeding
            // it is an error from read(), not from here. Flags of 0 make the decoder stop after
            // one XZ stream.
            const lzma_ret ret = lzma_stream_decoder(&source.ls, XZ_MEMORY_LIMIT, 0);
            if (ret != LZMA_OK) ready = corrupt("xz", lzma_error_text(ret));
            break;
        }
        case ZIP_PPMD:
            state->source.emplace<PpmdSource>(PpmdSource{PpmdDecoder(input.compressed, input.declared_size)});
            break;
        default:
            return Unexpected(std::string("unsupported Zip archive: Compression method not supported"));
    }
    // Returning drops the State, and the source's destructor releases whatever its library had
    // already allocated.
    if (!ready) return Unexpected(ready.error());
    return ZipEntryDecoder(std::move(state));
}

Expected<std::size_t, std::string> ZipEntryDecoder::read(std::span<std::uint8_t> out) {
    // The generic lambda is compiled for every alternative, so a new source must provide both
    // read() and a const consumed().
    return std::visit([out](auto& source) { return source.read(out); }, state_->source);
}

// An empty result means the position is unknown, not zero; the Deflate64 and PPMd sources give
// that answer at any point.
std::optional<std::uint64_t> ZipEntryDecoder::consumed() const noexcept {
    return std::visit([](const auto& source) { return source.consumed(); }, state_->source);
}

}  // namespace docsift
