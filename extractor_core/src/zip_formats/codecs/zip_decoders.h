// Streaming decompression of one zip entry's data, for every method we read
// (zip_methods.h lists them).
//
// Stored, deflate (ISA-L or zlib), bzip2 (libbz2), LZMA and XZ (liblzma) and
// Zstandard (libzstd) are glue around the libraries; Deflate64 and PPMd use
// our own decoders (deflate64.h, ppmd.h). Every decoder pulls from a span
// already in memory, keeps a fixed amount of state (its window and tables,
// never enlarged by a size the entry declares; an LZMA dictionary is only cut
// down, see ZipDecoderInput) and reports truncated or corrupt data as an
// error rather than stalling: a call that can make no progress fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/types.h"
#include "zip_formats/codecs/zip_methods.h"

namespace docsift {

// Which library inflates deflate data (method 8). FASTEST is ISA-L where
// the build has it and the entry is read no further than ISA-L can count
// (ISAL_MAX_OUTPUT, isal_inflate.h), zlib otherwise; ISAL falls back to
// zlib in the same cases. Both give the same bytes, and the same errors.
enum class InflateEngine : std::uint8_t { FASTEST, ZLIB, ISAL };

// What a decoder needs to know about its entry.
struct ZipDecoderInput {
    std::uint16_t method = ZIP_STORED;
    std::uint16_t flags = 0;  // general purpose flags; bit 1 marks an LZMA end marker
    ByteView compressed;
    // The entry's data was cut short by the end of the package.
    bool truncated = false;
    // Used only where the format has no end of its own: LZMA without an
    // end marker and PPMd stop after this many bytes.
    std::uint64_t declared_size = 0;
    // The caller never reads more than this; an LZMA dictionary larger than
    // it is never needed, so it is cut down to it.
    std::uint64_t output_limit = UINT64_MAX;
    InflateEngine inflate_engine = InflateEngine::FASTEST;
};

class ZipEntryDecoder {
public:
    // A decoder for `input`, whose bytes must outlive it. Fails with a
    // description when the method is not supported, the method's own
    // header is malformed or a library cannot set up its state.
    static Expected<ZipEntryDecoder, std::string> create(const ZipDecoderInput& input);

    ~ZipEntryDecoder();
    ZipEntryDecoder(ZipEntryDecoder&&) noexcept;
    ZipEntryDecoder& operator=(ZipEntryDecoder&&) noexcept;

    // Writes up to out.size() further bytes of decompressed data and
    // returns how many (at least one while data remains and out is not
    // empty); 0 once the data has ended. Corrupt or truncated data fails
    // with a description. Does not check the CRC-32.
    Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

    // How many bytes of the compressed data the decoder has taken so far,
    // when it can tell (Deflate64 and PPMd cannot).
    std::optional<std::uint64_t> consumed() const noexcept;

private:
    struct State;
    explicit ZipEntryDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// How zlib describes the fault in the raw deflate stream `compressed`, read
// until `produced` bytes (and a block's worth more) have come out, or
// nothing when zlib finds none by then or reaches the stream's end. ISA-L
// fails without saying much, and reads on through an incomplete Huffman
// code that zlib refuses, so its failures and the wrong checksums of what
// it read are described by zlib, in the words deflate errors always had.
// Only a failing read pays for this second decoding: its output goes to a
// small scratch buffer.
std::optional<std::string> zlib_deflate_fault(ByteView compressed, std::uint64_t produced);

}  // namespace docsift
