// PPMd (zip method 98) decoder. Placeholder until the model is in place.
#include "zip_formats/ppmd.h"

namespace docsift {

struct PpmdDecoder::State {
    // A view, not a copy: the compressed bytes must outlive the decoder.
    std::span<const std::uint8_t> compressed;
    std::uint64_t declared_size = 0;
};

PpmdDecoder::PpmdDecoder(std::span<const std::uint8_t> compressed, std::uint64_t declared_size)
    : state_(std::make_unique<State>(State{compressed, declared_size})) {}

// Defaulted here, where State is complete, because destroying or move-assigning the owning pointer
// needs the full type to delete it.
PpmdDecoder::~PpmdDecoder() = default;
PpmdDecoder::PpmdDecoder(PpmdDecoder&&) noexcept = default;
PpmdDecoder& PpmdDecoder::operator=(PpmdDecoder&&) noexcept = default;

std::expected<std::size_t, std::string> PpmdDecoder::read(std::span<std::uint8_t>) {
    return std::unexpected(std::string("PPMd decoder not available"));
}

}  // namespace docsift
