// Replays inputs through a harness's entry point without libFuzzer, so that
// every input that once found a fault, and the kept corpus, run again in the
// ordinary test builds:
//
//   NAME_replay PATH...
//
// Each PATH is a file, or a directory whose files (not recursively) are
// replayed in name order; a PATH that does not exist is skipped, since an
// empty directory is not kept in git. A harness aborts on a broken property
// and the sanitizers stop the process on a fault, so reaching the end is the
// pass. The input about to run is named on standard error if the process
// dies, so that a failing test says which input broke.
#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// The path of the input being replayed, kept where a signal handler may read
// it without allocating.
char current_input[4096];

void name_current_input() {
    static constexpr char prefix[] = "replay: failed on ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, current_input, std::strlen(current_input));
    (void)!write(STDERR_FILENO, "\n", 1);
}

void on_fatal_signal(int signal_number) {
    name_current_input();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::vector<std::filesystem::path> inputs_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) {
        inputs.push_back(path);
    } else if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file(error)) inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    }
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGABRT, on_fatal_signal);
    std::signal(SIGSEGV, on_fatal_signal);
    std::signal(SIGFPE, on_fatal_signal);
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_set_death_callback(name_current_input);
#endif
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& input : inputs_of(argv[i])) {
            std::ifstream file(input, std::ios::binary);
            const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            if (!file.eof() && file.fail()) {
                std::fprintf(stderr, "replay: cannot read %s\n", input.c_str());
                return 1;
            }
            const std::string name = input.string();
            const std::size_t length = std::min(name.size(), sizeof current_input - 1);
            std::memcpy(current_input, name.data(), length);
            current_input[length] = '\0';
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu inputs\n", replayed);
    return 0;
}
