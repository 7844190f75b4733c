// Placeholder until the epub extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_epub(ByteView, const ExtractLimits&) { return std::unexpected(ExtractError{"epub: format not supported yet"}); }

}  // namespace docsift
