// Placeholder until the pptx extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_pptx(ByteView, const ExtractLimits&) { return std::unexpected(ExtractError{"pptx: format not supported yet"}); }

}  // namespace docsift
