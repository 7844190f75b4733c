// Fuzzes every decoder through the entry reader: the input, after a
// four-byte prefix, becomes the compressed data of one entry inside a valid
// package, once per compression method (stored, deflate, Deflate64, bzip2,
// LZMA, Zstandard, XZ, PPMd). The prefix gives the general purpose flags'
// LZMA end-marker bit and the declared uncompressed size (below the cap, so
// that the caps admit it). Property: every read ends, never crashes, and
// either fails with one "zip: failed to read '...': " line (or a checksum
// mismatch, reported the same way) or returns at most the cap's number of
// bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zip_formats/package/zip_entry_reader.h"

namespace {

constexpr std::uint64_t MAX_ENTRY_BYTES = 1 << 20;

void check(bool condition) {
    if (!condition) std::abort();
}

void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A package holding one entry named "e" whose stored bytes are `data`.
std::string package_of(std::string_view data, std::uint16_t method, std::uint16_t flags, std::uint32_t declared) {
    std::string out;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put32(out, 0);  // time and date
    put32(out, 0);  // CRC-32: the fuzzer rarely matches it, which tests the mismatch path
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, declared);
    put16(out, 1);
    put16(out, 0);
    out += 'e';
    out += data;
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    put32(out, 0x02014b50);
    put16(out, 20);
    put16(out, 20);
    put16(out, flags);
    put16(out, method);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(data.size()));
    put32(out, declared);
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, 0);  // local header offset
    out += 'e';
    const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_at);
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, 1);
    put16(out, 1);
    put32(out, directory_size);
    put32(out, directory_at);
    put16(out, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint16_t flags = (data[0] & 1) != 0 ? 0x0002 : 0;
    const std::uint32_t declared =
        (static_cast<std::uint32_t>(data[1]) | (static_cast<std::uint32_t>(data[2]) << 8) |
         (static_cast<std::uint32_t>(data[3]) << 16)) %
        (MAX_ENTRY_BYTES + 1);
    const std::string_view compressed(reinterpret_cast<const char*>(data + 4), size - 4);
    // The declared size never exceeds the output cap, so the ratio check
    // passes too.
    const docsift::ExtractLimits limits{MAX_ENTRY_BYTES, 200, MAX_ENTRY_BYTES};
    for (const std::uint16_t method : {0, 8, 9, 12, 14, 93, 95, 98}) {
        const std::string package = package_of(compressed, method, flags, declared);
        const auto bytes = docsift::read_entry_bytes(
            docsift::ByteView(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), "e", limits);
        if (bytes) {
            check(bytes->size() <= MAX_ENTRY_BYTES);
        } else {
            // The caps admit the entry and the container is valid: only the
            // data can fail.
            check(bytes.error().message.starts_with("zip: failed to read 'e': "));
            check(bytes.error().message.find('\n') == std::string::npos);
        }
    }
    return 0;
}
