// Placeholder until the xlsx extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_xlsx(ByteView, const ExtractLimits&) { return std::unexpected(ExtractError{"xlsx: format not supported yet"}); }

}  // namespace docsift
