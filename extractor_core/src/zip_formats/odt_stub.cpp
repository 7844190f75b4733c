// Placeholder until the odt extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_odt(ByteView, const ExtractLimits&) { return std::unexpected(ExtractError{"odt: format not supported yet"}); }

}  // namespace docsift
