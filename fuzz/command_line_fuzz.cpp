// Fuzzes the command-line parser with arbitrary argument vectors (the input
// split at NUL bytes): it must never crash, and it either yields arguments
// that satisfy the documented constraints or ends with status 0 (help,
// version) or 2 (usage error).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "command_line.h"
#include "format_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"docsift"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(current);
    if (words.size() > 16) return 0;
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());

    const auto parsed = docsift::parse_command_line(static_cast<int>(argv.size()), argv.data());
    if (const auto* exit_now = std::get_if<docsift::ExitNow>(&parsed)) {
        if (exit_now->status != 0 && exit_now->status != 2) std::abort();
        return 0;
    }
    const auto& args = std::get<docsift::Args>(parsed);
    if (args.format && !docsift::format_from_name(*args.format)) std::abort();
    return 0;
}
