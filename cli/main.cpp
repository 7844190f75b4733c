// docsift: extract the text of one document and write it to stdout.
#include <csignal>
#include <variant>

#include "command_line.h"
#include "run_driver.h"

int main(int argc, char** argv) {
    // A reader that goes away early must surface as EPIPE from write(), which
    // the driver treats as a normal end, not as a fatal signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = docsift::parse_command_line(argc, argv);
    if (auto* exit_now = std::get_if<docsift::ExitNow>(&parsed)) return exit_now->status;
    return docsift::run(std::get<docsift::Args>(parsed));
}
