#include "batch_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <oneapi/tbb/info.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "batch_record.h"
#include "document_list.h"
#include "ordered_window.h"
#include "progress.h"
#include "run_driver.h"

namespace docsift {

namespace {

// What a worker hands to the writer for one document.
struct Finished {
    std::optional<JsonLineParts> line;  // the JSON line to write, if any
    bool failed = false;
    bool skipped = false;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
};

// Finished results wait, in memory, for those before them to be written. A
// worker starts no new document while those waiting hold this much per
// worker (texts of the large benchmark inputs are up to 92 MB), nor
// while this many per worker wait.
constexpr std::uint64_t MAX_HELD_BYTES_PER_JOB = std::uint64_t{128} << 20;
constexpr std::size_t MAX_WAITING_PER_JOB = 256;
// Of this many documents per worker, the largest starts first.
constexpr std::size_t LOOKAHEAD_PER_JOB = 4;

bool newer_than(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// With --resume: the document's output exists and is newer than it.
bool already_done(const std::string& document, const std::string& output) {
    struct stat in {}, out {};
    return ::stat(output.c_str(), &out) == 0 && ::stat(document.c_str(), &in) == 0 && newer_than(out, in);
}

// Writes `text` to `path` through a temporary file beside it, renamed into
// place once whole, so that a run stopped midway leaves no partial output
// under the final name (a new run overwrites the temporary file). On
// failure, the "error: failed to write output: ..." line.
std::optional<std::string> write_output_file(const std::string& path, std::string_view text) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return write_failure_line(ec.value());
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return write_failure_line(errno);
    int error_number = 0;
    bool ok = write_all(fd, text, error_number) == WriteOutcome::Written;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error_number = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error_number = errno;
    }
    if (ok) return std::nullopt;
    ::unlink(temporary.c_str());
    return write_failure_line(error_number);
}

class BatchRunner {
public:
    BatchRunner(const BatchArgs& args, std::vector<BatchDocument> documents)
        : args_(args), limits_(limits_for(document_args(args, {}))), documents_(std::move(documents)) {
        counts_.total = documents_.size();
    }

    int run() {
        if (args_.out_dir && !open_error_list()) return 1;
        writer_.emplace(args_.out_dir ? errors_fd_ : STDOUT_FILENO);
        const unsigned jobs = args_.jobs != 0 ? args_.jobs : static_cast<unsigned>(tbb::info::default_concurrency());
        std::vector<std::uint64_t> sizes;
        sizes.reserve(documents_.size());
        for (const BatchDocument& document : documents_) sizes.push_back(document.size);
        OrderedWindow<Finished> window(std::move(sizes), LOOKAHEAD_PER_JOB * jobs, MAX_WAITING_PER_JOB * jobs,
                                       MAX_HELD_BYTES_PER_JOB * jobs, jobs);
        std::mutex mutex;
        std::condition_variable changed;
        bool writing = false;
        const auto work = [&] {
            std::unique_lock lock(mutex);
            while (!stopped_) {
                const std::optional<std::size_t> index = window.take();
                if (!index) {
                    if (window.all_started()) break;
                    changed.wait(lock);
                    continue;
                }
                lock.unlock();
                Finished finished = process_guarded(documents_[*index]);
                const std::uint64_t held = finished.line ? finished.line->held_bytes() : 0;
                lock.lock();
                window.finish(*index, std::move(finished), held);
                // One worker at a time writes, outside the lock, whatever has
                // become next in input order, including what the others
                // finish meanwhile.
                if (!writing) {
                    writing = true;
                    for (auto ready = window.pop_ready(); !ready.empty(); ready = window.pop_ready()) {
                        lock.unlock();
                        std::uint64_t bytes = 0;
                        for (auto& [result, size] : ready) {
                            bytes += size;
                            write_result(std::move(result));
                        }
                        ready.clear();
                        // What is written reaches the output before the
                        // writer waits for more.
                        if (!stopped_) handle_outcome(writer_->flush());
                        lock.lock();
                        window.written(bytes);
                        changed.notify_all();  // the bytes written may let others start
                    }
                    writing = false;
                }
                changed.notify_all();
            }
            changed.notify_all();
        };
        std::vector<std::thread> workers;
        try {
            for (unsigned i = 1; i < jobs; ++i) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // More jobs than the system gives threads: the ones it gave do the work.
        }
        work();
        for (std::thread& worker : workers) worker.join();
        progress_.finish();
        if (errors_fd_ >= 0) ::close(errors_fd_);
        const std::string summary = summary_line(counts_, progress_.seconds());
        std::fwrite(summary.data(), 1, summary.size(), stderr);
        return counts_.failed > 0 || output_failed_ ? 1 : 0;
    }

private:
    bool open_error_list() {
        std::error_code ec;
        std::filesystem::create_directories(*args_.out_dir, ec);
        const std::string path = *args_.out_dir + "/errors.jsonl";
        errors_fd_ = ec ? -1 : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (errors_fd_ >= 0) return true;
        const std::string line = write_failure_line(ec ? ec.value() : errno);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return false;
    }

    // One document, whatever happens to it: running out of memory on it
    // becomes its error, like any other failure.
    Finished process_guarded(const BatchDocument& document) {
        try {
            return process(document);
        } catch (const std::bad_alloc&) {
            Finished finished;
            finished.failed = true;
            try {
                DocumentRecord record;
                record.path = document.path;
                record.result = Unexpected(std::string("error: extraction failed: out of memory\n"));
                finished.line = json_line_parts(std::move(record), false);
            } catch (const std::bad_alloc&) {
                // The result is lost, but it still counts as a failure.
            }
            return finished;
        }
    }

    Finished process(const BatchDocument& document) {
        Finished finished;
        std::string output_path;
        if (args_.out_dir) {
            output_path = mirror_path(*args_.out_dir, document.path);
            if (args_.resume && !document.listing_error && already_done(document.path, output_path)) {
                finished.skipped = true;
                return finished;
            }
        }
        DocumentRecord record;
        record.path = document.path;
        if (document.listing_error) {
            record.result = Unexpected(*document.listing_error);
        } else {
            const auto start = std::chrono::steady_clock::now();
            DocumentResult result = extract_document(document_args(args_, document.path), limits_);
            record.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            record.format = result.format;
            record.input_bytes = result.input_bytes;
            record.result = std::move(result.text);
        }
        finished.input_bytes = record.input_bytes;
        if (record.result && args_.out_dir) {
            if (auto failure = write_output_file(output_path, *record.result)) record.result = Unexpected(std::move(*failure));
        }
        finished.failed = !record.result;
        if (finished.failed && args_.out_dir && !document.listing_error) {
            // The text of an earlier run, or the part of one a stopped run
            // left, would stand beside this run's error as if it were
            // current.
            ::unlink(output_path.c_str());
            ::unlink((output_path + ".tmp").c_str());
        }
        finished.output_bytes = record.result ? record.result->size() : 0;
        if (!args_.out_dir || finished.failed) finished.line = json_line_parts(std::move(record), !args_.out_dir);
        return finished;
    }

    // In input order, on one thread at a time.
    void write_result(Finished finished) {
        if (stopped_) return;
        ++counts_.done;
        counts_.failed += finished.failed ? 1 : 0;
        counts_.skipped += finished.skipped ? 1 : 0;
        counts_.input_bytes += finished.input_bytes;
        counts_.output_bytes += finished.output_bytes;
        if (finished.line) handle_outcome(writer_->add(*finished.line));
        progress_.update(counts_);
    }

    void handle_outcome(WriteOutcome outcome) {
        switch (outcome) {
            case WriteOutcome::Written: break;
            case WriteOutcome::ReaderGone:
                // Whoever reads the results has gone: the run ends, quietly,
                // as docsift's does.
                stopped_ = true;
                break;
            case WriteOutcome::Failed:
                // Nothing more can be reported: the run ends here.
                progress_.finish();
                const std::string line = write_failure_line(writer_->error_number());
                std::fwrite(line.data(), 1, line.size(), stderr);
                output_failed_ = true;
                stopped_ = true;
                break;
        }
    }

    const BatchArgs& args_;
    const ExtractLimits limits_;
    const std::vector<BatchDocument> documents_;
    BatchCounts counts_;
    ProgressBar progress_{STDERR_FILENO};
    int errors_fd_ = -1;
    std::optional<LineWriter> writer_;  // used by one thread at a time, as write_result is
    std::atomic<bool> stopped_ = false;
    bool output_failed_ = false;
};

// --list: the paths, and the folders that could not be listed as errors.
int list_paths(const BatchArgs& args, const std::vector<BatchDocument>& documents) {
    std::string listing;
    bool failed = false;
    for (const BatchDocument& document : documents) {
        if (document.listing_error) {
            std::fwrite(document.listing_error->data(), 1, document.listing_error->size(), stderr);
            failed = true;
            continue;
        }
        listing += document.path;
        listing += args.null_separated ? '\0' : '\n';
    }
    int error_number = 0;
    if (write_all(STDOUT_FILENO, listing, error_number) == WriteOutcome::Failed) {
        const std::string line = write_failure_line(error_number);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace

int run_batch(const BatchArgs& args) {
    auto documents = list_documents(args);
    if (!documents) {
        std::fwrite(documents.error().data(), 1, documents.error().size(), stderr);
        return 1;
    }
    if (args.list_only) return list_paths(args, *documents);
    return BatchRunner(args, std::move(*documents)).run();
}

}  // namespace docsift
