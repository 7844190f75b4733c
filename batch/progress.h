// The progress bar docsift-batch draws on a terminal, and its summary line.
// Our own, and small: Debian 12 packages no progress-bar library for C++.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace docsift {

struct BatchCounts {
    std::uint64_t total = 0;
    std::uint64_t done = 0;  // extracted, failed or skipped
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
};

// The bar's text, `width` columns at most, without control characters:
// documents done of total, documents/s, MB/s, failures, time left.
std::string progress_text(const BatchCounts& counts, double seconds, std::size_t width);

// "docsift-batch: N documents (S skipped), F failed, X MB read, Y MB written
// in T s, R documents/s" and a line feed.
std::string summary_line(const BatchCounts& counts, double seconds);

// Redraws the bar on one terminal line, at most ten times a second; draws
// nothing when `fd` is not a terminal.
class ProgressBar {
public:
    explicit ProgressBar(int fd);
    void update(const BatchCounts& counts);
    // Clears the bar, leaving the line empty for what follows.
    void finish();
    double seconds() const;

private:
    int fd_;
    bool drawing_;
    std::size_t width_ = 80;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;
};

}  // namespace docsift
