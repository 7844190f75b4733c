// The types that every layer of the library shares, without the extractor
// API: the view through which documents and entry data are read, and (from
// docsift/expected.h) the result type.
//
// Code below the extractors (the text helpers, the codecs, the zip container,
// the XML reader) includes this header and never docsift/extract.h, which the
// build does not let it see.
#pragma once

#include <cstdint>
#include <span>

#include "docsift/expected.h"

namespace docsift {

// Bytes borrowed read-only for the duration of a call; the same type as the
// public docsift::ByteView, which is declared alike.
using ByteView = std::span<const std::uint8_t>;

}  // namespace docsift
