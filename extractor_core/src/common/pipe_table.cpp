/*
 * Turns table events into pipe-table lines, acting on rows and cells of the outermost table only.
 * Each finished cell is sanitized into row_, and end_row appends that row to the output, with the
 * separator after the first one written. Where cells outlive their row, only the row's place in
 * the output is remembered, so the text there must not move or change until the row is forgotten.
 */
#include "common/pipe_table.h"

#include "common/buffer_memory.h"
#include "common/text_output.h"

namespace docsift {

namespace {

// A written row's buffer is kept for the next row up to this capacity and
// released beyond it.
constexpr std::size_t KEPT_ROW_CAPACITY = std::size_t{1} << 20;

constexpr std::string_view CELL_JOIN = " | ";
constexpr std::string_view ROW_OPENING = "| ";
constexpr std::string_view ROW_CLOSING = " |\n";
constexpr std::string_view SEPARATOR_CELL = "---";

}  // namespace

void append_sanitized_cell(std::string& out, std::string_view cell_text) {
    std::string_view rest = trim_white_space(cell_text);
    while (!rest.empty()) {
        const std::size_t stop = rest.find_first_of("|\n");
        out.append(rest.substr(0, stop));
        if (stop == std::string_view::npos) break;
        // U+2502 BOX DRAWINGS LIGHT VERTICAL stands in for "|".
        out.append(rest[stop] == '|' ? std::string_view("\xE2\x94\x82") : std::string_view(" "));
        rest.remove_prefix(stop + 1);
    }
}

void PipeTable::start_table(std::string& output) {
    if (depth_ == 0) {
        separator_written_ = false;
        forget_row();
        cell_text_.clear();
        output.push_back('\n');
    }
    ++depth_;
}

void PipeTable::end_table(std::string& output) {
    if (depth_ == 1) output.push_back('\n');
    // A surplus end leaves the depth at 0 instead of wrapping the unsigned counter.
    if (depth_ != 0) --depth_;
}

void PipeTable::start_row() noexcept {
    if (depth_ == 1) forget_row();
}

void PipeTable::end_row(std::string& output) {
    if (depth_ != 1) return;
    if (cells_ != 0) {
        // A row ended again is written again whole, so its text must be back in row_ before sizes
        // are taken.
        take_back_row(output);
        // The separator has one join fewer than cells, hence the subtraction: two cells take 2 + 2
        // * (3 + 3) - 3 + 3 = 14 bytes.
        const std::size_t separator_size =
            separator_written_ ? 0 : ROW_OPENING.size() + cells_ * (SEPARATOR_CELL.size() + CELL_JOIN.size()) -
                                         CELL_JOIN.size() + ROW_CLOSING.size();
        ensure_room(output, ROW_OPENING.size() + row_.size() + ROW_CLOSING.size() + separator_size);
        output.append(ROW_OPENING);
        const std::size_t row_at = output.size();
        output.append(row_);
        output.append(ROW_CLOSING);
        if (rules_.row_end_keeps_cells) {
            // The output holds the row now; row_ gets it back only if the
            // row is ever extended or written again.
            written_row_at_ = row_at;
            written_row_size_ = row_.size();
        }
        row_.clear();
        // clear() may keep the capacity; swapping with an empty string gives it up.
        if (row_.capacity() > KEPT_ROW_CAPACITY) std::string().swap(row_);
        if (!separator_written_) {
            output.append(ROW_OPENING);
            for (std::size_t i = 0; i < cells_; ++i) {
                if (i > 0) output.append(CELL_JOIN);
                output.append(SEPARATOR_CELL);
            }
            output.append(ROW_CLOSING);
            separator_written_ = true;
        }
    }
    if (!rules_.row_end_keeps_cells) forget_row();
}

void PipeTable::end_cell(const std::string& output) {
    if (depth_ != 1) return;
    if (cells_ < rules_.max_cells_per_row) {
        take_back_row(output);
        // Tests the count and not row_, since a first cell may be empty: an empty cell followed by
        // "b" gives " | b".
        if (cells_ != 0) row_.append(CELL_JOIN);
        const std::size_t cell_at = row_.size();
        append_sanitized_cell(row_, cell_text_);
        cell_bytes_ += row_.size() - cell_at;
        ++cells_;
    }
    cell_text_.clear();
}

void PipeTable::take_back_row(const std::string& output) {
    if (written_row_at_ == SIZE_MAX) return;
    row_.assign(output, written_row_at_, written_row_size_);
    written_row_at_ = SIZE_MAX;
}

// The written size can stay stale, as it is read only while written_row_at_ is set.
void PipeTable::forget_row() noexcept {
    row_.clear();
    cells_ = 0;
    cell_bytes_ = 0;
    written_row_at_ = SIZE_MAX;
}

}  // namespace docsift
