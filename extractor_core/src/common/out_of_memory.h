// Running out of memory as an error value, at the library's boundary.
#pragma once

#include <new>
#include <stdexcept>
#include <utility>

#include "docsift/expected.h"

namespace docsift {

// Returns what `extract` returns, or the error "out of memory" (the error
// type of `Result` built from that text) when it runs out of memory:
// std::bad_alloc, or std::length_error for a size no buffer can have. These
// are the only exceptions the extractors let happen, and no exception leaves
// the library.
template <class Result, class Extract>
Result out_of_memory_as_error(Extract&& extract) {
    try {
        return std::forward<Extract>(extract)();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return Unexpected(typename Result::error_type{"out of memory"});
}

}  // namespace docsift
