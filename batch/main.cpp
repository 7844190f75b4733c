// docsift-batch: extract the text of many documents on every core.
#include <csignal>
#include <variant>

#include "batch_options.h"
#include "batch_run.h"

int main(int argc, char** argv) {
    // A reader that goes away early must surface as EPIPE from write(), which
    // ends the run quietly, not as a fatal signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = docsift::parse_batch_command_line(argc, argv);
    if (auto* exit_now = std::get_if<docsift::ExitNow>(&parsed)) return exit_now->status;
    return docsift::run_batch(std::get<docsift::BatchArgs>(parsed));
}
