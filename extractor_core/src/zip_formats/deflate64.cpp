// Deflate64 decoder (placeholder until the real decoder lands).
#include "zip_formats/deflate64.h"

namespace docsift {

// Keeps a view of the compressed bytes behind a pointer; reads decode nothing and fail unless the
// output span is empty.
struct Deflate64Decoder::State {
    // Not owned: the bytes must outlive the decoder.
    std::span<const std::uint8_t> compressed;
};

Deflate64Decoder::Deflate64Decoder(std::span<const std::uint8_t> compressed)
    : state_(std::make_unique<State>(State{compressed})) {}

// Defaulted here because deleting State through its unique_ptr needs the complete type.
Deflate64Decoder::~Deflate64Decoder() = default;
Deflate64Decoder::Deflate64Decoder(Deflate64Decoder&&) noexcept = default;
Deflate64Decoder& Deflate64Decoder::operator=(Deflate64Decoder&&) noexcept = default;

std::expected<std::size_t, std::string> Deflate64Decoder::read(std::span<std::uint8_t> out) {
    // An empty span yields 0, not the error.
    if (out.empty()) return 0;
    return std::unexpected(std::string("Deflate64 decoder not available"));
}

}  // namespace docsift
