// Raw deflate (zip method 8) through Intel's ISA-L (libisal), which inflates
// text in about a third of the time zlib takes.
//
// Built only when the library is (the DOCSIFT_ISAL build option); otherwise
// isal_inflate_available() is false and every deflate entry goes through
// zlib. The decoder knows only what ISA-L tells it: on corrupt data it gives
// the library's error class, and ZipEntryDecoder then asks zlib to describe
// the fault in its own, more precise words (zip_decoders.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/types.h"

namespace docsift {

// True when this build inflates through ISA-L.
bool isal_inflate_available() noexcept;

// ISA-L counts its output in 32 bits, and its check of a match's distance
// against the output so far stops being right past 4 GiB; entries that may
// be read further than this go through zlib.
inline constexpr std::uint64_t ISAL_MAX_OUTPUT = UINT32_MAX;

class IsalInflater {
public:
    // What went wrong when read() fails.
    enum class Fault : std::uint8_t {
        ENDS_EARLY,  // the input ended inside the stream
        CORRUPT,     // an invalid block header, code or distance
        NO_MEMORY,
    };
    struct Failure {
        Fault fault;
        const char* reason;  // for CORRUPT: what ISA-L found wrong
    };

    // A decoder over `input`, which must outlive it. Fails only when ISA-L
    // is not built in or its state cannot be allocated.
    static Expected<IsalInflater, Failure> create(ByteView input);

    ~IsalInflater();
    IsalInflater(IsalInflater&&) noexcept;
    IsalInflater& operator=(IsalInflater&&) noexcept;

    // Writes up to out.size() further bytes and returns how many (at least
    // one while data remains and out is not empty); 0 once the final block
    // has ended. Bytes after the stream's end are ignored.
    Expected<std::size_t, Failure> read(std::span<std::uint8_t> out);

    // Compressed bytes taken so far (up to 8 of them may still sit in the
    // decoder's bit buffer).
    std::uint64_t consumed() const noexcept;
    // Decompressed bytes written so far.
    std::uint64_t produced() const noexcept;

private:
    struct State;
    explicit IsalInflater(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace docsift
