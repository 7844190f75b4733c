/*
 * Prints a failed check's place and condition to standard error, then aborts; compiled only when
 * DOCSIFT_CHECKS is set.
 */
#include "common/checks.h"

#if defined(DOCSIFT_CHECKS) && DOCSIFT_CHECKS

#include <cstdio>
#include <cstdlib>

namespace docsift {

void check_failed(const char* condition, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: docsift check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace docsift

#endif
