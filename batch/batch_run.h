// A whole docsift-batch run: list the documents, extract them on a pool of
// workers, write the results in input order, report progress and a summary.
#pragma once

#include "batch_options.h"

namespace docsift {

// Runs the batch and returns the exit status: 0 when every document was
// extracted (or skipped), 1 when any failed or the results could not be
// written.
int run_batch(const BatchArgs& args);

}  // namespace docsift
