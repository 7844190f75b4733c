// Zip entry reader against the bare codec libraries.
//
// Each method's entry is read through read_entry_bytes (directory parse,
// caps, decoder, CRC-32, growing buffer) and, where a library exists, the
// same compressed bytes are decoded by the library alone into a buffer of
// the known size (no checksum, no growth): the gap is our overhead. Data is
// text-like and generated at start-up: ~100 MB for deflate, 16 MB for the
// slower codecs. Deflate64 and PPMd archives are made with 7zz when it is on
// PATH. The last benchmarks time opening a 20000-entry directory and one
// lookup in it, and the peak memory of one read (in a child process).
//
// BM_Inflate_* compare the two deflate engines on three kinds of text
// (prose, WordprocessingML-like markup, spreadsheet cells), each read
// through our decoder as the entry reader reads it (1 MiB per call) and by
// the bare library in one call.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <lzma.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if DOCSIFT_BENCH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "support/zip_builder.h"
#include "zip_formats/codecs/isal_inflate.h"
#include "zip_formats/codecs/zip_decoders.h"
#include "zip_formats/package/zip_entry_reader.h"
#include "zip_formats/zip/zip_archive.h"

namespace {

using docsift::ByteView;
using docsift::test::ZipBuilder;

// Presents a string's chars as the unsigned bytes that the zip code takes.
ByteView view(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Lines of words from a fixed vocabulary, with a skewed word frequency, so
// that codecs see something like document text.
std::string text_like(std::size_t size) {
    std::vector<std::string> vocabulary;
    // A xorshift generator with a fixed seed, so each call with the same size gives the same text.
    // The state must not start at zero, because shifts and exclusive-ors would keep it there.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 4000; ++i) {
        std::string word;
        // Words have 2 to 10 lower-case letters. Repeats may occur, which does no harm here.
        const int length = 2 + static_cast<int>(next() % 9);
        for (int j = 0; j < length; ++j) word.push_back(static_cast<char>('a' + next() % 26));
        vocabulary.push_back(word);
    }
    std::string out;
    out.reserve(size + 100);
    while (out.size() < size) {
        const int words = 5 + static_cast<int>(next() % 15);
        for (int w = 0; w < words; ++w) {
            // Squaring favours the first words of the vocabulary.
            const std::uint64_t r = next() % 4000;
            // A draw of 1000 picks word 250 and one of 2000 picks word 1000, so half the draws
            // land in the first quarter of the vocabulary. The largest draw, 3999, gives 3998,
            // which stays in range.
            out += vocabulary[(r * r) / 4000];
            out.push_back(w + 1 == words ? '\n' : ' ');
        }
    }
    // The last line usually runs past the target and is cut to give exactly `size` bytes.
    out.resize(size);
    return out;
}

std::uint32_t crc_of(const std::string& s) {
    // crc32_z takes a size_t length, where crc32 takes a 32-bit one. The 0 is the starting value
    // of a new checksum.
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

std::string raw_deflate(const std::string& data) {
    z_stream zs{};
    // Negative window bits ask for raw deflate, without zlib's header and checksum, which is how
    // zip stores it. The 15 means a 32 KiB window, and the decoders below pass the same -15.
    deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream.
    std::string out(deflateBound(&zs, data.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // zlib counts the available bytes in 32 bits, so `data` has to stay below 4 GiB; the largest
    // input here is 100 MiB.
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string bzip2_of(const std::string& data) {
    // The room libbz2 asks for in the worst case: the input plus one percent plus 600 bytes.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    auto length = static_cast<unsigned>(out.size());
    // `length` goes in as the capacity of the buffer and comes back as the number of bytes
    // written. The 9 selects the largest block size, 900 kB.
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()),
                             9, 0, 0);
    out.resize(length);
    return out;
}

std::string zstd_of(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    // The buffer starts at the worst-case bound and shrinks to the size that ZSTD_compress
    // returns.
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

std::string xz_of(const std::string& data) {
    std::string out(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t pos = 0;
    // `pos` advances by what was written. A failure aborts the program, as the benchmarks would
    // have nothing valid to decode.
    if (lzma_easy_buffer_encode(3, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                                data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
        std::abort();
    }
    out.resize(pos);
    return out;
}

// Zip's LZMA: version, properties size, properties, then a raw LZMA1
// stream with an end marker (flag bit 1 is set in the records).
std::string zip_lzma_of(const std::string& data, std::string* raw_stream, lzma_options_lzma* options_out) {
    lzma_options_lzma options;
    // The options are also handed to the caller, because a raw LZMA stream does not describe its
    // own settings and the bare decoder needs the same ones.
    lzma_lzma_preset(&options, 3);
    *options_out = options;
    // liblzma finds the end of a filter chain by the LZMA_VLI_UNKNOWN entry.
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // One and a half times the input plus 1 KiB, with no exact bound computed. If it were too
    // small, the encoder would fail and the program would abort.
    std::string out(data.size() + data.size() / 2 + 1024, '\0');
    std::size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK) {
        std::abort();
    }
    // Trimmed before it is copied to `raw_stream`, which therefore gets the stream alone, without
    // the zip header built below.
    out.resize(pos);
    *raw_stream = out;
    std::uint8_t props[5];
    lzma_filter probe{LZMA_FILTER_LZMA1, &options};
    if (lzma_properties_encode(&probe, props) != LZMA_OK) std::abort();
    // Two version bytes, then the properties size 5 in little-endian order. The braces keep the
    // final zero byte, at which a string built from a plain literal would end. With the 5 property
    // bytes the header comes to 9 bytes.
    std::string header = {9, 20, 5, 0};
    header.append(reinterpret_cast<const char*>(props), 5);
    return header + out;
}

// An archive made by 7zz with `method`, or empty when 7zz is unavailable.
std::string seven_zip(const std::string& data, const char* method) {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("zip_reader_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the data is on file before
    // 7zz reads it.
    std::ofstream(dir / "data.txt", std::ios::binary) << data;
    const std::string command = "7zz a -tzip -mm=" + std::string(method) + " " + (dir / "out.zip").string() + " " +
                                (dir / "data.txt").string() + " >/dev/null 2>&1";
    std::string result;
    // A missing 7zz and one that fails both give a non-zero status, which leaves `result` empty
    // and makes the benchmark skip itself.
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(dir / "out.zip", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        result = ss.str();
    }
    std::filesystem::remove_all(dir);
    return result;
}

// Holds the texts, their compressed forms and the archives around them, all built in the
// constructor. Members are initialised in the order they are declared, and later ones read earlier
// ones, so the order matters. In particular `lzma_raw` and `lzma_options` must stand before
// `zip_lzma`, whose initialiser writes to them through pointers; declared after it, they would be
// written before their own initialisation.
struct Fixtures {
    std::string big_text = text_like(100u << 20);
    std::string small_text = text_like(16u << 20);
    std::string deflated = raw_deflate(big_text);
    std::string bzip2 = bzip2_of(small_text);
    std::string zstd = zstd_of(small_text);
    std::string xz = xz_of(small_text);
    std::string lzma_raw;
    lzma_options_lzma lzma_options{};
    std::string zip_lzma = zip_lzma_of(small_text, &lzma_raw, &lzma_options);
    // The number after the data is the zip compression method recorded for the entry: 8 for
    // deflate here, and one per codec in the package below. add_raw gets data that is already
    // compressed, with the checksum and size of the plain text beside it.
    std::string deflate_package =
        ZipBuilder().add_raw("big.txt", deflated, 8, crc_of(big_text), big_text.size()).build();
    std::string other_package = ZipBuilder()
                                    .add_raw("bzip2", bzip2, 12, crc_of(small_text), small_text.size())
                                    .add_raw("zstd", zstd, 93, crc_of(small_text), small_text.size())
                                    .add_raw("xz", xz, 95, crc_of(small_text), small_text.size())
                                    .add_raw("stored", small_text, 0, crc_of(small_text), small_text.size())
                                    .build();
    std::string lzma_package = [this] {
        ZipBuilder::EntryOptions options;
        options.flags = 0x0802;  // bit 1: the stream ends with an end marker
        return ZipBuilder().add_raw("lzma", zip_lzma, 14, crc_of(small_text), small_text.size(), options).build();
    }();
    std::string deflate64_package = seven_zip(small_text, "Deflate64");
    std::string ppmd_package = seven_zip(small_text, "PPMd");
    // 20000 stored entries of a few bytes each, so the time goes into the directory and not into
    // the data.
    std::string directory_package = [] {
        ZipBuilder builder;
        for (int i = 0; i < 20000; ++i) {
            const std::string data = "<p>" + std::to_string(i) + "</p>";
            builder.add_raw("OEBPS/Text/chapter" + std::to_string(i) + ".xhtml", data, 0, crc_of(data), data.size());
        }
        return builder.build();
    }();
};

// Everything is built on the first call, which the benchmarks make before their timing loop. The
// BM_Inflate_* group uses inflate_input instead, so running that group alone avoids this cost.
const Fixtures& fixtures() {
    static const Fixtures f;
    return f;
}

// About 64 MB of text of one kind, and its raw deflate stream.
struct InflateInput {
    std::string text;
    std::string deflated;
};

const InflateInput& inflate_input(std::int64_t kind) {
    // All three kinds are made together on the first call, whichever is asked for.
    static const std::map<std::int64_t, InflateInput> inputs = [] {
        const std::string prose = text_like(64u << 20);
        std::string markup;
        std::string cells;
        std::size_t at = 0;
        for (int i = 0; markup.size() < (64u << 20); ++i) {
            // Each paragraph takes the next 40 to 129 bytes of prose: the first 0 to 40, the
            // second 40 to 81. When the prose runs out, `at` goes back to 0. The prose is
            // lower-case letters, spaces and line feeds, so nothing needs escaping.
            const std::size_t end = std::min(prose.size(), at + 40 + i % 90);
            markup += "<w:p w:rsidR=\"00A1B2C3\"><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">";
            markup.append(prose, at, end - at);
            markup += "</w:t></w:r></w:p>";
            at = end >= prose.size() ? 0 : end;
        }
        // Cell references fill 26 columns before moving to the next row: A1 to Z1, then A2.
        for (int i = 0; cells.size() < (64u << 20); ++i) {
            cells += "<c r=\"" + std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i / 26 + 1) +
                     "\" t=\"n\"><v>" + std::to_string((i * 7919) % 1000003) + "</v></c>";
        }
        std::map<std::int64_t, InflateInput> m;
        // The kinds are numbered 0 prose, 1 markup and 2 cells; kind_label and the registered
        // argument ranges rely on the same numbers.
        for (std::int64_t k = 0; k < 3; ++k) {
            std::string text = k == 0 ? prose : k == 1 ? markup : cells;
            std::string deflated = raw_deflate(text);
            m.emplace(k, InflateInput{std::move(text), std::move(deflated)});
        }
        return m;
    }();
    // at() throws for a kind outside 0 to 2 instead of adding an empty entry.
    return inputs.at(kind);
}

const char* kind_label(std::int64_t kind) { return kind == 0 ? "prose" : kind == 1 ? "markup" : "cells"; }

// Through ZipEntryDecoder with the engine of range(1) (0 zlib, 1 ISA-L),
// 1 MiB per read, as the entry reader calls it.
void BM_Inflate_Decoder(benchmark::State& state) {
    // Fetched before the loop, so building the inputs is not timed.
    const InflateInput& input = inflate_input(state.range(0));
    const auto engine = state.range(1) == 0 ? docsift::InflateEngine::ZLIB : docsift::InflateEngine::ISAL;
    // Skipping keeps the ISA-L rows in the report, marked as not run, in a build without that
    // library.
    if (engine == docsift::InflateEngine::ISAL && !docsift::isal_inflate_available()) {
        return state.SkipWithError("built without ISA-L");
    }
    std::string out(input.text.size(), '\0');
    for (auto _ : state) {
        // A decoder reads its stream once, so each iteration creates one and its set-up is part of
        // the time. The output limit of 1 GiB is far above the roughly 64 MiB decoded here.
        auto decoder = docsift::ZipEntryDecoder::create({.method = docsift::ZIP_DEFLATE,
                                                         .compressed = view(input.deflated),
                                                         .output_limit = std::uint64_t{1} << 30,
                                                         .inflate_engine = engine});
        std::size_t filled = 0;
        for (;;) {
            auto* at = reinterpret_cast<std::uint8_t*>(out.data()) + filled;
            // Asks for 1 MiB or what is left of the buffer, whichever is less, so a read cannot
            // pass its end. Once the buffer is full, the request is for 0 bytes.
            const auto got = decoder->read({at, std::min<std::size_t>(out.size() - filled, 1 << 20)});
            // An error and the end of the data both stop the loop; the length check after it
            // catches a read that stopped early.
            if (!got || *got == 0) break;
            filled += *got;
        }
        if (filled != input.text.size()) state.SkipWithError("short read");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(kind_label(state.range(0))) + (state.range(1) == 0 ? " zlib" : " isa-l"));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
}

// The bare libraries, one call into a buffer of the known size.
void BM_Inflate_BareZlib(benchmark::State& state) {
    const InflateInput& input = inflate_input(state.range(0));
    std::string out(input.text.size(), '\0');
    for (auto _ : state) {
        z_stream zs{};
        // The state is set up and freed on each pass, as it is for the decoder above, so both
        // timings include it.
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.deflated.data()));
        zs.avail_in = static_cast<uInt>(input.deflated.size());
        zs.next_out = reinterpret_cast<Bytef*>(out.data());
        zs.avail_out = static_cast<uInt>(out.size());
        // Z_FINISH tells zlib that the whole output fits in the buffer, so one call can decode it
        // all. Success is judged by the number of bytes produced.
        inflate(&zs, Z_FINISH);
        if (zs.total_out != input.text.size()) state.SkipWithError("short read");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kind_label(state.range(0)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
}

void BM_Inflate_BareIsal(benchmark::State& state) {
#if DOCSIFT_BENCH_ISAL
    const InflateInput& input = inflate_input(state.range(0));
    std::string out(input.text.size(), '\0');
    // The state is a large struct that contains its own history buffer, so it is kept off the
    // stack. One allocation serves all iterations, and isal_inflate_init resets it each time.
    auto stream = std::make_unique<inflate_state>();
    for (auto _ : state) {
        isal_inflate_init(stream.get());
        stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(input.deflated.data()));
        stream->avail_in = static_cast<std::uint32_t>(input.deflated.size());
        stream->next_out = reinterpret_cast<std::uint8_t*>(out.data());
        stream->avail_out = static_cast<std::uint32_t>(out.size());
        isal_inflate(stream.get());
        if (stream->total_out != input.text.size()) state.SkipWithError("short read");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kind_label(state.range(0)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.text.size()));
#else
    state.SkipWithError("built without ISA-L");
#endif
}

void read_through_zip(benchmark::State& state, const std::string& package, const char* name, std::size_t size) {
    const docsift::ExtractLimits limits = docsift::ExtractLimits::defaults();
    for (auto _ : state) {
        // Each iteration starts again from the package bytes, so parsing the directory and growing
        // the output buffer are measured along with the decoding.
        auto bytes = docsift::read_entry_bytes(view(package), name, limits);
        // The message tells a read that failed from one that returned the wrong number of bytes.
        if (!bytes || bytes->size() != size) state.SkipWithError(bytes ? "wrong size" : bytes.error().message.c_str());
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Decodes with `decode(buffer, size)` into a fresh buffer of the known size.
template <class Decode>
void read_bare(benchmark::State& state, std::size_t size, Decode decode) {
    for (auto _ : state) {
        std::string out;
        // resize_and_overwrite hands out the storage without filling it with zeros first, which
        // would add to the time of the bare library. The count `decode` returns becomes the length
        // of the string and must not exceed `size`.
        out.resize_and_overwrite(size, [&](char* p, std::size_t) { return decode(p, size); });
        if (out.size() != size) state.SkipWithError("bare decode failed");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Deflate_ZipReader(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_through_zip(state, f.deflate_package, "big.txt", f.big_text.size());
}
void BM_Deflate_BareZlib(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_bare(state, f.big_text.size(), [&](char* p, std::size_t size) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(f.deflated.data()));
        zs.avail_in = static_cast<uInt>(f.deflated.size());
        zs.next_out = reinterpret_cast<Bytef*>(p);
        zs.avail_out = static_cast<uInt>(size);
        inflate(&zs, Z_FINISH);
        // Read before inflateEnd, while the stream's state is still valid, and returned as the
        // length of the string.
        const std::size_t produced = zs.total_out;
        inflateEnd(&zs);
        return produced;
    });
}

void BM_Bzip2_ZipReader(benchmark::State& state) {
    // The codecs share one package, and the entry name selects which of them is measured.
    read_through_zip(state, fixtures().other_package, "bzip2", fixtures().small_text.size());
}
void BM_Bzip2_BareLibbz2(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_bare(state, f.small_text.size(), [&](char* p, std::size_t size) {
        auto length = static_cast<unsigned>(size);
        BZ2_bzBuffToBuffDecompress(p, &length, const_cast<char*>(f.bzip2.data()), static_cast<unsigned>(f.bzip2.size()),
                                   0, 0);
        return static_cast<std::size_t>(length);
    });
}

void BM_Zstd_ZipReader(benchmark::State& state) {
    read_through_zip(state, fixtures().other_package, "zstd", fixtures().small_text.size());
}
void BM_Zstd_BareLibzstd(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_bare(state, f.small_text.size(), [&](char* p, std::size_t size) {
        return ZSTD_decompress(p, size, f.zstd.data(), f.zstd.size());
    });
}

void BM_Xz_ZipReader(benchmark::State& state) {
    read_through_zip(state, fixtures().other_package, "xz", fixtures().small_text.size());
}
void BM_Xz_BareLiblzma(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_bare(state, f.small_text.size(), [&](char* p, std::size_t size) {
        // The largest value switches off liblzma's memory limit for the decoder.
        std::uint64_t memlimit = UINT64_MAX;
        std::size_t in_pos = 0, out_pos = 0;
        const lzma_ret ret =
            lzma_stream_buffer_decode(&memlimit, 0, nullptr, reinterpret_cast<const std::uint8_t*>(f.xz.data()),
                                      &in_pos, f.xz.size(), reinterpret_cast<std::uint8_t*>(p), &out_pos, size);
        // A failure is turned into length 0, which read_bare reports as a failed decode.
        return ret == LZMA_OK ? out_pos : 0;
    });
}

void BM_Lzma_ZipReader(benchmark::State& state) {
    read_through_zip(state, fixtures().lzma_package, "lzma", fixtures().small_text.size());
}
void BM_Lzma_BareLiblzma(benchmark::State& state) {
    const Fixtures& f = fixtures();
    read_bare(state, f.small_text.size(), [&](char* p, std::size_t size) {
        // The fixtures are const and the filter takes a non-const pointer, so the options are
        // copied first.
        lzma_options_lzma options = f.lzma_options;
        const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
        std::size_t in_pos = 0, out_pos = 0;
        // Decodes `lzma_raw`, the stream without zip's 9-byte header; the settings that header
        // would carry come from the filter.
        const lzma_ret ret =
            lzma_raw_buffer_decode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(f.lzma_raw.data()),
                                   &in_pos, f.lzma_raw.size(), reinterpret_cast<std::uint8_t*>(p), &out_pos, size);
        return ret == LZMA_OK ? out_pos : 0;
    });
}

// The CRC-32 that every zip read computes and the bare decoders above do
// not: the floor of our overhead for the fastest codecs.
void BM_Crc32_Zlib(benchmark::State& state) {
    const std::string& text = fixtures().small_text;
    for (auto _ : state) benchmark::DoNotOptimize(crc_of(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Stored_ZipReader(benchmark::State& state) {
    read_through_zip(state, fixtures().other_package, "stored", fixtures().small_text.size());
}

void BM_Deflate64_ZipReader(benchmark::State& state) {
    if (fixtures().deflate64_package.empty()) return state.SkipWithError("7zz not available");
    // "data.txt" is the name seven_zip gave the file it packed, so the two must change together.
    read_through_zip(state, fixtures().deflate64_package, "data.txt", fixtures().small_text.size());
}
void BM_Ppmd_ZipReader(benchmark::State& state) {
    if (fixtures().ppmd_package.empty()) return state.SkipWithError("7zz not available");
    read_through_zip(state, fixtures().ppmd_package, "data.txt", fixtures().small_text.size());
}

void BM_Directory_Open20000(benchmark::State& state) {
    const std::string& package = fixtures().directory_package;
    for (auto _ : state) {
        auto archive = docsift::ZipArchive::open(view(package));
        benchmark::DoNotOptimize(archive);
    }
    // Items are directory entries, so the report shows entries per second and not archives.
    state.SetItemsProcessed(state.iterations() * 20000);
}

void BM_Directory_Lookup20000(benchmark::State& state) {
    // Opened once before the loop, so only the lookups are timed.
    const auto archive = docsift::ZipArchive::open(view(fixtures().directory_package));
    std::vector<std::string> names;
    // Every seventh name, 2858 in all, so that successive lookups ask for different entries. The
    // names must match those built for `directory_package`.
    for (int i = 0; i < 20000; i += 7) names.push_back("OEBPS/Text/chapter" + std::to_string(i) + ".xhtml");
    std::size_t i = 0;
    for (auto _ : state) {
        auto found = archive->find(names[i]);
        benchmark::DoNotOptimize(found);
        // Wraps to the first name by comparing, which costs less than a division when the timed
        // step is this short.
        i = i + 1 == names.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

// One stateless read of a small entry: dominated by parsing the directory.
void BM_Directory_StatelessRead20000(benchmark::State& state) {
    const std::string& package = fixtures().directory_package;
    const docsift::ExtractLimits limits = docsift::ExtractLimits::service();
    for (auto _ : state) {
        auto bytes = docsift::read_entry_text(view(package), "OEBPS/Text/chapter12345.xhtml", limits);
        benchmark::DoNotOptimize(bytes);
    }
}

// Reads the peak resident memory of the calling process, in KiB, from Linux's /proc. The number
// starts after the 6 characters of "VmHWM:", and strtoull skips the blanks before it. The result
// is 0 when the line is not found.
std::uint64_t high_water_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Peak memory of reading the 100 MB deflated entry, measured in a child
// process so that earlier benchmarks do not count: the extra resident memory
// at the high-water mark, against the entry's size.
void BM_Deflate_PeakMemory(benchmark::State& state) {
    // The fixtures must exist before the fork. The child then inherits them, and building them
    // does not count towards the growth it measures.
    const Fixtures& f = fixtures();
    std::uint64_t extra_kib = 0;
    for (auto _ : state) {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0) return state.SkipWithError("pipe failed");
        const pid_t child = fork();
        if (child == 0) {
            const std::uint64_t before = high_water_kib();
            auto bytes = docsift::read_entry_bytes(view(f.deflate_package), "big.txt", docsift::ExtractLimits::defaults());
            benchmark::DoNotOptimize(bytes);
            // Taken while `bytes` is still alive, though the mark would not fall if it were freed,
            // since it records a peak.
            const std::uint64_t grown = high_water_kib() - before;
            if (write(pipe_fds[1], &grown, sizeof grown) != sizeof grown) _exit(1);
            // _exit ends the child without running exit handlers or flushing the output buffers it
            // inherited, which could print the parent's pending output twice.
            _exit(0);
        }
        // With the parent's copy of the write end closed, the read below sees end of file if the
        // child dies without writing. Left open, it would wait for ever.
        close(pipe_fds[1]);
        if (read(pipe_fds[0], &extra_kib, sizeof extra_kib) != sizeof extra_kib) state.SkipWithError("no result");
        close(pipe_fds[0]);
        // Collects the child, so that it does not stay behind as a zombie.
        waitpid(child, nullptr, 0);
    }
    // Both counters are in MiB, the entry's from bytes and the peak's from KiB, so they can be
    // compared directly. An extra peak close to the entry size means little memory was needed
    // beyond the result.
    state.counters["entry_MiB"] = static_cast<double>(f.big_text.size()) / (1 << 20);
    state.counters["peak_extra_MiB"] = static_cast<double>(extra_kib) / 1024;
}

}  // namespace

BENCHMARK(BM_Deflate_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate_BareZlib)->Unit(benchmark::kMillisecond);
// Six runs: each of the three kinds of text with each of the two engines.
BENCHMARK(BM_Inflate_Decoder)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_BareZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate_BareIsal)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bzip2_BareLibbz2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zstd_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zstd_BareLibzstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xz_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Xz_BareLiblzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzma_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lzma_BareLiblzma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Zlib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stored_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Deflate64_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ppmd_ZipReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Directory_Open20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Directory_Lookup20000);
BENCHMARK(BM_Directory_StatelessRead20000)->Unit(benchmark::kMicrosecond);
// One pass is enough, as this reports a memory figure and not a time, and each pass would
// overwrite the figure before it.
BENCHMARK(BM_Deflate_PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
