// DOCSIFT_API marks the declarations the shared library exports. The library
// is built with hidden visibility, so nothing else leaves it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define DOCSIFT_API __attribute__((visibility("default")))
#else
#define DOCSIFT_API
#endif
