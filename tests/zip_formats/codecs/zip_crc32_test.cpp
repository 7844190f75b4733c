// Each folded form of the CRC-32 the processor has agrees with zlib's for
// every length and alignment around its block sizes, and when a buffer is
// checked in pieces.
#include "zip_formats/codecs/zip_crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace docsift {
namespace {

class ZipCrc32 : public ::testing::TestWithParam<Crc32Fold> {};

TEST_P(ZipCrc32, AgreesWithZlib) {
    const Crc32Fold fold = GetParam();
    std::string data(70000, '\0');
    std::uint32_t state = 7;
    for (char& c : data) {
        state = state * 1103515245 + 12345;
        c = static_cast<char>(state >> 23);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::size_t offset = 0; offset < 16; ++offset) {
        // One by one over the first sizes that fold and every remainder of
        // the wide form's 128-byte steps, then sparsely.
        for (std::size_t size = 0; size < 1200; size += size < 420 ? 1 : 13) {
            ASSERT_EQ(update_crc32(0, bytes + offset, size, fold), crc32_z(0, bytes + offset, size))
                << offset << " " << size;
            ASSERT_EQ(update_crc32(0xDEADBEEF, bytes + offset, size, fold), crc32_z(0xDEADBEEF, bytes + offset, size))
                << offset << " " << size;
        }
    }
    // In pieces of awkward sizes, as the entry reader feeds it.
    std::uint32_t crc = 0;
    for (std::size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 % 4099 + 1) {
        crc = update_crc32(crc, bytes + at, std::min(piece, data.size() - at), fold);
    }
    EXPECT_EQ(crc, crc32_z(0, bytes, data.size()));
    EXPECT_EQ(crc32_z(0, bytes, data.size()), update_crc32(0, bytes, data.size(), fold));
    EXPECT_EQ(update_crc32(0, reinterpret_cast<const std::uint8_t*>("123456789"), 9, fold), 0xCBF43926u);
}

INSTANTIATE_TEST_SUITE_P(Folds, ZipCrc32, ::testing::Values(Crc32Fold::WIDEST, Crc32Fold::SSE, Crc32Fold::NONE),
                         [](const ::testing::TestParamInfo<Crc32Fold>& info) {
                             switch (info.param) {
                                 case Crc32Fold::WIDEST:
                                     return "Widest";
                                 case Crc32Fold::SSE:
                                     return "Sse";
                                 case Crc32Fold::NONE:
                                     break;
                             }
                             return "None";
                         });

}  // namespace
}  // namespace docsift
