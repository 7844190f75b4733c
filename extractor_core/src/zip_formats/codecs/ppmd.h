// PPMd (zip method 98) decoder: PPMd variant I revision 1 as zip stores it.
//
// Written here because no Debian-packaged library offers a PPMd decoder on
// its own. libarchive's zip reader decodes method 98, but only as part of
// its own reading of whole archives, which we cannot use: it has no
// Deflate64, it decodes through its own read callbacks rather than from a
// span we hold, it starts decompressing before our caps can be checked
// against the entry's declared sizes, and its messages are not ours.
//
// The stream starts with a two-byte little-endian word: bits 0-3 model
// order minus 1, bits 4-11 memory size in MiB minus 1, bits 12-15
// restoration method; a range-coded PPMd8 stream follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "docsift/expected.h"

namespace docsift {

class PpmdDecoder {
public:
    // Decodes `compressed` (header included), which must outlive the
    // decoder, producing at most `declared_size` bytes: zip gives PPMd no
    // reliable end of its own besides the entry's uncompressed size and an
    // optional end marker.
    PpmdDecoder(std::span<const std::uint8_t> compressed, std::uint64_t declared_size);
    ~PpmdDecoder();
    PpmdDecoder(PpmdDecoder&&) noexcept;
    PpmdDecoder& operator=(PpmdDecoder&&) noexcept;

    // Writes up to out.size() further bytes and returns how many; 0 at the
    // end of the data (declared size reached or end marker). A bad header,
    // corrupt data or input that ends early fails with a description. The
    // model memory is what the header asks for (at most 256 MiB), allocated
    // once and touched only as the model grows.
    Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace docsift
