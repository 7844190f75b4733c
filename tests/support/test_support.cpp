/*
 * Runs child processes and collects their output, and gives tests scratch directories, file lists
 * and a shared check on extraction results. run_docsift puts the binary's path in front of its
 * arguments and hands over to run_program, which spawns the child, drains its pipes and then reaps
 * it, in that order. The public corpus listing is files_under applied to one fixed folder.
 * Failures to set up a pipe, a process or a temporary directory surface as std::runtime_error.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/utf8.h"

extern char** environ;

namespace docsift::test {

RunResult run_docsift(const std::vector<std::string>& args, const std::string& stdout_path) {
    std::vector<std::string> argv{DOCSIFT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, stdout_path);
}

RunResult run_program(const std::vector<std::string>& program_argv, const std::string& stdout_path) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the child; the copies that dup2
    // makes at 1 and 2 lose the flag and survive the exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_path.empty()) {
        posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    // The exec interface wants mutable char pointers, so argv points into these copies, which must
    // stay alive and unmodified until the spawn returns.
    std::vector<std::string> copies = program_argv;
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The write ends are closed here in the parent, since while it held one, read would never
    // report end of file and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");

    RunResult result;
    // Both pipes are polled together: reading one to its end first could deadlock with a child
    // blocked on the other, full one. With stdout sent to a file, the out pipe has no writer left
    // and ends at once.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    char buf[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so a finished pipe stays in its slot and
                // sinks[i] keeps matching fds[i].
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by signal 11 is reported as 139, as a shell would.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "docsift-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, std::string_view content) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
}

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder,
                                               std::initializer_list<std::string_view> extensions) {
    std::vector<std::filesystem::path> found;
    // Iterating a missing folder would throw, so it is answered with an empty list first.
    if (!std::filesystem::is_directory(folder)) return found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const std::string extension = entry.path().extension().string();
        for (const std::string_view wanted : extensions) {
            if (extension == wanted) found.push_back(entry.path());
        }
    }
    // Directory iteration order is unspecified; sorting makes runs comparable.
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::filesystem::path> public_corpus_files(std::initializer_list<std::string_view> extensions) {
    return files_under(public_corpus(), extensions);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

void expect_text_or_clean_error(const ExtractResult& result, const std::filesystem::path& path,
                                std::initializer_list<std::string_view> prefixes) {
    if (result) {
        EXPECT_TRUE(is_valid_utf8(*result)) << path;
        return;
    }
    const std::string& message = result.error().message;
    const bool known = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](std::string_view prefix) { return message.starts_with(prefix); });
    EXPECT_TRUE(known) << path << ": " << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << path << ": " << message;
}

}  // namespace docsift::test
