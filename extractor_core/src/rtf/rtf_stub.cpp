// Placeholder until the rtf extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_rtf(ByteView) { return std::unexpected(ExtractError{"rtf: format not supported yet"}); }

}  // namespace docsift
