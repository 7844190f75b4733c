// Placeholder until the ipynb extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_ipynb(ByteView) { return std::unexpected(ExtractError{"ipynb: format not supported yet"}); }

}  // namespace docsift
