#include "common/checks.h"

#include <gtest/gtest.h>

namespace docsift {
namespace {

// The sanitizer and fuzz builds define DOCSIFT_CHECKS: there a broken
// invariant must stop the program, naming the check.
TEST(Checks, AFailedCheckStopsTheProgramWhereChecksAreOn) {
#if defined(DOCSIFT_CHECKS) && DOCSIFT_CHECKS
    int evaluated = 0;
    DOCSIFT_CHECK(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
    EXPECT_DEATH(DOCSIFT_CHECK(evaluated == 2), "docsift check failed: evaluated == 2");
#else
    int evaluated = 0;
    DOCSIFT_CHECK(++evaluated == 2);
    EXPECT_EQ(evaluated, 0) << "a check is not even evaluated where checks are off";
#endif
}

}  // namespace
}  // namespace docsift
