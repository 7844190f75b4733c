#include "common/pipe_table.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace docsift {
namespace {

// Finishes one cell of `text` in `table`.
void add_cell(PipeTable& table, std::string& output, std::string_view text) {
    table.start_cell();
    table.cell_text().append(text);  // the cell starts empty
    table.end_cell(output);
}

TEST(PipeTable, CellsAreSanitizedAndTheSeparatorFollowsTheFirstRow) {
    std::string cell;
    append_sanitized_cell(cell, "  a|b\nc \xC2\xA0");
    EXPECT_EQ(cell, "a\xE2\x94\x82" "b c");

    std::string out;
    PipeTable table;
    table.start_table(out);
    table.start_row();
    table.end_row(out);
    EXPECT_EQ(out, "\n") << "a row without cells writes nothing";
    table.start_row();
    for (const char* text : {"A", "B", "C"}) add_cell(table, out, text);
    table.end_row(out);
    table.start_row();
    add_cell(table, out, "1");
    table.end_row(out);
    table.end_table(out);
    EXPECT_EQ(out, "\n| A | B | C |\n| --- | --- | --- |\n| 1 |\n\n");

    // The next table writes its own separator.
    table.start_table(out);
    add_cell(table, out, "");
    table.end_row(out);
    EXPECT_EQ(out, "\n| A | B | C |\n| --- | --- | --- |\n| 1 |\n\n\n|  |\n| --- |\n");
}

TEST(PipeTable, RulesBoundTheRowAndDecideWhetherItsCellsStay) {
    const struct {
        PipeTableRules rules;
        std::string expected;
        std::uint64_t held_after;  // held_bytes() after the last row end
    } cases[] = {
        // Cells after the second are dropped and not counted.
        {{.max_cells_per_row = 2}, "| a | b |\n| --- | --- |\n| d |\n", 0},
        // A written row's cells stay, so a row ended again writes them
        // with the cells finished since, and they count as held.
        {{.row_end_keeps_cells = true}, "| a | b | c |\n| --- | --- | --- |\n| a | b | c | d |\n", 4},
        {{}, "| a | b | c |\n| --- | --- | --- |\n| d |\n", 0},
    };
    for (const auto& c : cases) {
        std::string out;
        PipeTable table(c.rules);
        table.start_table(out);
        table.start_row();
        for (const char* text : {"a", "b", "c"}) add_cell(table, out, text);
        table.end_row(out);
        add_cell(table, out, "d");
        table.end_row(out);
        EXPECT_EQ(out.substr(1), c.expected);
        EXPECT_EQ(table.held_bytes(), c.held_after);
    }
}

TEST(PipeTable, NestedTablesJoinTheOpenCellOfTheOutermost) {
    std::string out;
    PipeTable table;
    table.start_table(out);
    table.start_row();
    table.start_cell();
    table.cell_text() = "x ";
    table.start_table(out);
    table.start_row();
    table.start_cell();
    table.cell_text() += "y";
    table.end_cell(out);
    table.end_row(out);
    table.end_table(out);
    EXPECT_EQ(table.depth(), 1u);
    EXPECT_EQ(table.cell_count(), 0u) << "inner cells are not cells of the row";
    table.end_cell(out);
    table.end_row(out);
    table.end_table(out);
    EXPECT_EQ(table.depth(), 0u);
    EXPECT_EQ(out, "\n| x y |\n| --- |\n\n");

    // Outside any table nothing happens.
    table.end_table(out);
    table.start_row();
    table.end_cell(out);
    table.end_row(out);
    EXPECT_EQ(out, "\n| x y |\n| --- |\n\n");
}

TEST(PipeTable, AWideRowIsWrittenWhole) {
    // Many empty cells, the shape of a row that is mostly markup: the held
    // row is the text it writes, and the kept cells come back intact when
    // the row is written again.
    constexpr std::size_t CELLS = 200000;
    std::string expected_row = "|";
    std::string expected_separator = "|";
    for (std::size_t i = 0; i < CELLS; ++i) {
        expected_row += "  |";
        expected_separator += " --- |";
    }
    for (const bool keep : {false, true}) {
        std::string out;
        PipeTable table({.row_end_keeps_cells = keep});
        table.start_table(out);
        table.start_row();
        for (std::size_t i = 0; i < CELLS; ++i) add_cell(table, out, " ");
        EXPECT_EQ(table.held_bytes(), 0u);
        table.end_row(out);
        table.end_row(out);
        const std::string once = "\n" + expected_row + "\n" + expected_separator + "\n";
        EXPECT_EQ(out, keep ? once + expected_row + "\n" : once);
    }
}

}  // namespace
}  // namespace docsift
