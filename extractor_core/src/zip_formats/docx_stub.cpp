// Placeholder until the docx extractor lands.
#include "docsift/extract.h"

namespace docsift {

ExtractResult extract_docx(ByteView, const ExtractLimits&) { return std::unexpected(ExtractError{"docx: format not supported yet"}); }

}  // namespace docsift
