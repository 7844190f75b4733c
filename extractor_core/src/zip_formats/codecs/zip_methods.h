// The zip compression methods that the decoders of zip_decoders.h read.
//
// Kept apart from the decoders so that the container can refuse an entry of
// another method without depending on how any method is decoded.
#pragma once

#include <cstdint>

namespace docsift {

// Zip compression method numbers we decompress.
enum ZipMethod : std::uint16_t {
    ZIP_STORED = 0,
    ZIP_DEFLATE = 8,
    ZIP_DEFLATE64 = 9,
    ZIP_BZIP2 = 12,
    ZIP_LZMA = 14,
    ZIP_ZSTD = 93,
    ZIP_XZ = 95,
    ZIP_PPMD = 98,
};

// True for the methods listed in ZipMethod.
constexpr bool is_supported_zip_method(std::uint16_t method) noexcept {
    switch (method) {
        case ZIP_STORED:
        case ZIP_DEFLATE:
        case ZIP_DEFLATE64:
        case ZIP_BZIP2:
        case ZIP_LZMA:
        case ZIP_ZSTD:
        case ZIP_XZ:
        case ZIP_PPMD:
            return true;
        default:
            return false;
    }
}

}  // namespace docsift
