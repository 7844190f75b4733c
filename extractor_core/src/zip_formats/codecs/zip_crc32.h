// CRC-32 (the zip and gzip polynomial, reflected 0xEDB88320) over buffers.
//
// Every zip entry's data is checked against its CRC-32, and for the fast
// codecs (Zstandard, stored data) zlib's table-driven crc32 costs as much as
// the decoding. Where the processor has carry-less multiplication (PCLMULQDQ)
// we fold 64 bytes per step instead, several times faster, or 128 where it
// multiplies two lanes of a 256-bit register at once (VPCLMULQDQ, which pays
// even for the few kilobytes of a small part); elsewhere, and
// for short buffers and tails, zlib's crc32 does the work. Results are
// identical to zlib's crc32.
#pragma once

#include <cstddef>
#include <cstdint>

namespace docsift {

// The CRC-32 of `size` bytes at `data`, continuing from `crc` (the value
// returned for the bytes before, 0 to start), exactly as zlib's crc32_z
// computes it. Never fails. `widest` caps the folding used, so that tests can
// compare each form the processor has with zlib's.
enum class Crc32Fold : std::uint8_t { WIDEST, SSE, NONE };
std::uint32_t update_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size,
                           Crc32Fold widest = Crc32Fold::WIDEST) noexcept;

}  // namespace docsift
