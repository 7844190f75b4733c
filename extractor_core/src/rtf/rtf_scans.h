// The RTF extractor with its byte scans chosen by the caller: the fastest
// form the CPU has (what extract_rtf uses) or the portable one, and hidden
// text (the groups that destinations and \* hide) passed over by a scan of
// its special bytes (what extract_rtf does) or read token by token like the
// rest, so that tests can hold each form against the other on any input.
#pragma once

#include <cstdint>

#include "common/byte_scan.h"
#include "docsift/extract.h"

namespace docsift {

enum class HiddenText : std::uint8_t { PASSED_OVER, READ_THROUGH };

ExtractResult extract_rtf_using(ByteView bytes, ScanPath path, HiddenText hidden = HiddenText::PASSED_OVER);

}  // namespace docsift
