// DOCSIFT_CHECK(condition): a bounds or invariant check that runs in the
// builds configured with DOCSIFT_CHECKS (the sanitizer and fuzz builds) and
// costs nothing elsewhere, whatever NDEBUG says. A failed check names itself
// on standard error and aborts, so that a fuzzer or a test stops right at
// the broken invariant instead of at some later symptom.
//
// Checks state what the code already guarantees; they never replace the
// handling of hostile input, which must be correct with checks off.
#pragma once

#if defined(DOCSIFT_CHECKS) && DOCSIFT_CHECKS

namespace docsift {
[[noreturn]] void check_failed(const char* condition, const char* file, int line) noexcept;
}  // namespace docsift

#define DOCSIFT_CHECK(condition) \
    ((condition) ? static_cast<void>(0) : ::docsift::check_failed(#condition, __FILE__, __LINE__))

#else

// The condition is not evaluated, but it still has to compile.
#define DOCSIFT_CHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))

#endif
