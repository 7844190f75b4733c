/*
 * Formats the counts of a batch run as a progress bar and a summary line, and draws the bar on a
 * terminal. update builds a line with progress_text from the counts and the time since
 * construction, then overwrites the line before it; finish wipes it. Without a terminal nothing is
 * drawn, though seconds still works.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>

#include "run_driver.h"

namespace docsift {

namespace {

constexpr double MB = 1e6;

std::string duration_text(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 seconds reads "1m00s" and not "60s".
    const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
    if (whole >= 3600) return fmt::format("{}h{:02}m", whole / 3600, whole / 60 % 60);
    if (whole >= 60) return fmt::format("{}m{:02}s", whole / 60, whole % 60);
    return fmt::format("{}s", whole);
}

}  // namespace

std::string progress_text(const BatchCounts& counts, double seconds, std::size_t width) {
    const double rate = seconds > 0 ? static_cast<double>(counts.done) / seconds : 0;
    const double mb_rate = seconds > 0 ? static_cast<double>(counts.input_bytes) / MB / seconds : 0;
    std::string figures = fmt::format(" {}/{}  {:.1f} docs/s  {:.1f} MB/s  {} failed", counts.done, counts.total,
                                      rate, mb_rate, counts.failed);
    // The estimate takes the mean rate since the start: 100 left at 20 a second gives "5s left".
    // With nothing done the rate is 0, and the test avoids dividing by it.
    if (rate > 0 && counts.done < counts.total) {
        figures += "  " + duration_text(static_cast<double>(counts.total - counts.done) / rate) + " left";
    }
    // A bar of 30 columns, or of what the figures leave if that is less;
    // none below 10.
    const std::size_t room = width > figures.size() + 2 ? width - figures.size() - 2 : 0;
    // When even the figures are too wide, their start is cut and the last `width` characters
    // remain.
    if (room < 10) return figures.substr(figures.size() > width ? figures.size() - width : 0);
    const std::size_t bar = std::min<std::size_t>(room, 30);
    // Division rounds down, so 45 of 120 fills 11 of 30 columns and the bar is full only when all
    // are done.
    const std::size_t filled = counts.total == 0 ? bar : static_cast<std::size_t>(bar * counts.done / counts.total);
    std::string text(1, '[');
    text.append(filled, '#').append(bar - filled, '.').append(1, ']').append(figures);
    return text;
}

std::string summary_line(const BatchCounts& counts, double seconds) {
    // Skipped documents count as done but took no extraction, so they are left out of the rate.
    const double rate = seconds > 0 ? static_cast<double>(counts.done - counts.skipped) / seconds : 0;
    std::string skipped = counts.skipped > 0 ? fmt::format(" ({} skipped)", counts.skipped) : "";
    return fmt::format("docsift-batch: {} documents{}, {} failed, {:.1f} MB read, {:.1f} MB written in {:.2f} s, "
                       "{:.1f} documents/s\n",
                       counts.done, skipped, counts.failed, static_cast<double>(counts.input_bytes) / MB,
                       static_cast<double>(counts.output_bytes) / MB, seconds, rate);
}

ProgressBar::ProgressBar(int fd)
    : fd_(fd), drawing_(::isatty(fd) == 1), start_(std::chrono::steady_clock::now()), last_draw_(start_) {
    if (struct winsize size {}; drawing_ && ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        width_ = size.ws_col - 1;
    }
}

double ProgressBar::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::update(const BatchCounts& counts) {
    if (!drawing_) return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw and the one that completes the run pass the 100 ms limit, so the final counts
    // are shown.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100) && counts.done != counts.total) return;
    last_draw_ = now;
    drawn_ = true;
    int ignored = 0;
    std::string line(1, '\r');
    // The escape sequence erases what a longer earlier line left to the right.
    line.append(progress_text(counts, seconds(), width_)).append("\x1b[K");
    write_all(fd_, line, ignored);
}

void ProgressBar::finish() {
    if (!drawn_) return;
    int ignored = 0;
    write_all(fd_, "\r\x1b[K", ignored);
    drawn_ = false;
}

}  // namespace docsift
