// The RTF extractor with its byte scans chosen by the caller: the fastest
// form the CPU has (what extract_rtf uses) or the portable one, so that
// tests can hold the two against each other on any input.
#pragma once

#include "common/byte_scan.h"
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_rtf_using(ByteView bytes, ScanPath path);

}  // namespace docsift
