// The HTML and notebook extractors with their byte scans chosen by the
// caller: the fastest form the CPU has (what extract_html and extract_ipynb
// use) or the portable one, so that tests can hold the two against each
// other on any input.
#pragma once

#include "common/byte_scan.h"
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_html_using(ByteView bytes, ScanPath path);
ExtractResult extract_ipynb_using(ByteView bytes, ScanPath path);

}  // namespace docsift
