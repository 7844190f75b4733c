// Pipe tables: the rows of a document's outermost table written as
// "| a | b |" lines, with a "| --- | --- |" line after the first row.
//
// DOCX, ODT and EPUB's XHTML read tables alike. Text inside a table goes to
// the open cell of the outermost table (nested tables join their text into
// that cell), a finished cell is trimmed and sanitized, and a row is written
// when it ends. Each format's own rules are given as PipeTableRules; what
// counts against a format's output cap stays with the format, which reads
// held_bytes().
//
// A row is held as one string, its finished cells joined by " | " as they
// will be written, so a row costs the bytes it will write and a cell costs
// no allocation of its own. Once written, a large row's buffer is released,
// so that the row and the output that now holds it are not both kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace docsift {

struct PipeTableRules {
    // Cells of one row beyond this many are dropped and not counted.
    std::size_t max_cells_per_row = SIZE_MAX;
    // The cells of a row stay after the row is written, counted as held,
    // and cells finished before the next row starts join them (DOCX reads
    // a row this way); otherwise writing a row empties it.
    bool row_end_keeps_cells = false;
};

// The text of one pipe-table cell: trimmed, every "|" replaced by U+2502 and
// every line feed by a space, appended to `out`.
void append_sanitized_cell(std::string& out, std::string_view cell_text);

// One table's state while a document is walked. The calls mirror the
// document's elements; every call made while no table is open, or (but for
// start_table and end_table) inside a nested table, does nothing. Calls that
// may write take the output.
class PipeTable {
public:
    explicit PipeTable(PipeTableRules rules = {}) noexcept : rules_(rules) {}

    // Open tables, the outermost included: 0 outside any table.
    std::uint32_t depth() const noexcept { return depth_; }

    // The text of the open cell of the outermost table: where a format
    // sends text while a table is open.
    std::string& cell_text() noexcept { return cell_text_; }
    const std::string& cell_text() const noexcept { return cell_text_; }

    // Bytes of text held back from the output: the open cell's text and the
    // sanitized text of the row's finished cells (not the joins).
    std::uint64_t held_bytes() const noexcept { return cell_text_.size() + cell_bytes_; }

    // Finished cells of the current row.
    std::size_t cell_count() const noexcept { return cells_; }
    // The current outermost table has written its "---" row.
    bool separator_written() const noexcept { return separator_written_; }

    // At the outermost table: forgets any row and cell, forgets that a
    // separator was written, and appends "\n" to `output`.
    void start_table(std::string& output);
    // At the outermost table: forgets any unwritten row and appends "\n" to
    // `output`. Does nothing outside a table.
    void end_table(std::string& output);
    // Forgets the row's cells.
    void start_row() noexcept;
    // Appends "| ", the cells joined by " | " and " |\n" to `output`, then,
    // after the table's first row, "| ", one "---" per cell joined by " | "
    // and " |\n". Does nothing for a row without cells.
    void end_row(std::string& output);
    // Empties the cell text.
    void start_cell() noexcept { if (depth_ == 1) cell_text_.clear(); }
    // Adds the sanitized cell text to the row (unless the row is full) and
    // empties the cell text. `output` must be the one rows were written to.
    void end_cell(const std::string& output);

private:
    // Makes row_ hold the row's text again after it was released in favour
    // of the copy written to `output`.
    void take_back_row(const std::string& output);
    void forget_row() noexcept;

    PipeTableRules rules_;
    std::string cell_text_;
    // The finished cells joined by " | ", without the outer "| " and " |".
    std::string row_;
    std::size_t cells_ = 0;
    std::uint64_t cell_bytes_ = 0;
    // Where the row's text lies in the output while row_ does not hold it
    // (only when rules_.row_end_keeps_cells); SIZE_MAX otherwise.
    std::size_t written_row_at_ = SIZE_MAX;
    std::size_t written_row_size_ = 0;
    std::uint32_t depth_ = 0;
    bool separator_written_ = false;
};

}  // namespace docsift
