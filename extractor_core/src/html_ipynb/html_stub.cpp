// Placeholder until the html extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_html(ByteView) { return std::unexpected(ExtractError{"html: format not supported yet"}); }

}  // namespace docsift
