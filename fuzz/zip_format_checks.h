// What every zip-format harness checks of an extraction, and the byte view
// the harnesses hand to the extractors.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "docsift/extract.h"

namespace fuzz_checks {

inline docsift::ByteView bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An extraction gives valid UTF-8 text of at most `max_text_bytes`, or one
// non-empty line of error text; anything else aborts.
inline void check_extraction(const docsift::ExtractResult& result, std::uint64_t max_text_bytes) {
    if (result) {
        if (result->size() > max_text_bytes) std::abort();
        if (!docsift::is_valid_utf8(*result)) std::abort();
    } else {
        const std::string& message = result.error().message;
        if (message.empty() || message.find('\n') != std::string::npos) std::abort();
    }
}

}  // namespace fuzz_checks
