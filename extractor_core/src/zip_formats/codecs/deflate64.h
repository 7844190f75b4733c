// Deflate64 ("enhanced deflate", zip method 9) decoder.
//
// Written here because no Debian-packaged library decodes Deflate64. The
// format is deflate with a 64 KiB window, length code 285 carrying 16 extra
// bits (lengths 3 to 65538) and distance codes 30 and 31 (up to 65536).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "docsift/expected.h"

namespace docsift {

class Deflate64Decoder {
public:
    // Decodes the raw Deflate64 stream `compressed`, which must outlive the
    // decoder.
    explicit Deflate64Decoder(std::span<const std::uint8_t> compressed);
    ~Deflate64Decoder();
    Deflate64Decoder(Deflate64Decoder&&) noexcept;
    Deflate64Decoder& operator=(Deflate64Decoder&&) noexcept;

    // Writes up to out.size() further bytes of decompressed data and returns
    // how many; 0 once the final block has ended (or when out is empty). A
    // corrupt or truncated stream fails with a description. Memory use is
    // fixed (window and tables), whatever the input declares.
    Expected<std::size_t, std::string> read(std::span<std::uint8_t> out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace docsift
