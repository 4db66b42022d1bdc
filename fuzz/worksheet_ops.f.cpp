// Worksheets: random cell texts (short literals, formulas from a small
// grammar over cells, ranges, row/col/rows/cols and column names, or the
// input's own text), column formulas and names, with random row and column
// inserts, removals and moves, against a model grid of what each cell was
// given (column names as the input spells them too).  After every step
// each read value is a value or an error value, static cells and formula
// texts stand where the model says, and every change rectangle the owner
// hears lies inside the sheet without overlap.
// The second half drives the change buffer alone with random rectangles and
// row and column removals against a bit grid: what it hands out covers
// exactly the model's changed cells.

#include <fuzz_input.h>

#include <ryhqiv_neighborhood.h>
#include <ryhqiv_worksheet.h>
#include <ryhqiv_worksheetchangebuffer.h>
#include <ryhqiv_worksheetcolumn.h>

#include <ryhzx_value.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fuzz_worksheet_ops {

namespace {

using ryhqiv::ChangeRectangle;

const char *const k_TERMS[] = {
    "A0", "B1", "@2", "C0", "A[row]", "B[row]", "A[row - 1]", "prev(A[row])",
    "row", "row()", "col()", "rows()", "cols()", "sum(A0:A3)", "sum(B)",
    "price", "price[row]", "count(A)", "1", "2.5", "\"x\"", "true", "nope",
    "if(row == 0, 1, A[row - 1] + 1)", "C[row] * 2", "iferror(1/0, 7)"};

const char *const k_OPS[] = {" + ", " * ", " - ", " & ", " == ", " / "};

std::string formulaText(FuzzInput &in)
{
    std::string text = k_TERMS[in.takeInRange(0, std::size(k_TERMS) - 1)];
    const int   more = in.takeInRange(0, 3);
    for (int i = 0; i < more; ++i) {
        text += k_OPS[in.takeInRange(0, std::size(k_OPS) - 1)];
        text += k_TERMS[in.takeInRange(0, std::size(k_TERMS) - 1)];
    }
    return text;
}

// What the harness gave a cell: nothing, a number, or a formula text.
struct ModelCell {
    int         kind = 0;   // 0 empty, 1 number, 2 text
    double      number = 0;
    std::string text;
};

typedef std::vector<std::vector<ModelCell>> Grid;   // [row][column]

class Recorder : public ryhqiv::Worksheet_Listener {
  public:
    void worksheetChanged(ryhqiv::Worksheet     *sheet,
                          const ChangeRectangle *rectangles,
                          std::size_t            count) override
    {
        std::set<std::pair<int, int>> seen;
        for (std::size_t i = 0; i < count; ++i) {
            const ChangeRectangle &r = rectangles[i];
            FUZZ_CHECK(r.firstRow >= 0 && r.rowCount > 0 && r.firstColumn >= 0
                       && r.columnCount > 0);
            FUZZ_CHECK(std::uint32_t(r.firstRow + r.rowCount) <= sheet->rowCount());
            FUZZ_CHECK(std::uint32_t(r.firstColumn + r.columnCount)
                       <= sheet->columnCount());
            for (int row = r.firstRow; row < r.firstRow + r.rowCount; ++row) {
                for (int c = r.firstColumn; c < r.firstColumn + r.columnCount; ++c) {
                    FUZZ_CHECK(seen.insert({row, c}).second);
                }
            }
        }
    }
};

void checkCell(ryhqiv::Worksheet &sheet, const Grid &grid, std::uint32_t r, std::uint32_t c)
{
    const ryhzx::Value value = sheet.cellValue(nullptr, r, c, false);
    FUZZ_CHECK(value.kind() <= ryhzx::Value::e_ERROR);
    const ModelCell &model = grid[r][c];
    if (model.kind == 1) {
        FUZZ_CHECK(value.kind() == ryhzx::Value::e_NUMBER && value.number() == model.number);
    }
    else if (model.kind == 2) {
        std::string text;
        sheet.cellText(&text, r, c);
        FUZZ_CHECK(text == model.text);
    }
}

void runSheet(FuzzInput &in)
{
    ryhqiv::Neighborhood runtime;
    Recorder             recorder;
    std::uint32_t        rows    = std::uint32_t(in.takeInRange(0, 8));
    std::uint32_t        columns = std::uint32_t(in.takeInRange(1, 5));
    ryhqiv::Worksheet sheet(&runtime, runtime.rootNamespaceId(), rows, columns, &recorder);
    Grid grid(rows, std::vector<ModelCell>(columns));
    for (int step = 0; step < 48 && in.remaining(); ++step) {
        rows    = sheet.rowCount();
        columns = sheet.columnCount();
        const int op = in.takeInRange(0, 12);
        const std::uint32_t r = rows ? std::uint32_t(in.takeInRange(0, rows - 1)) : 0;
        const std::uint32_t c = columns ? std::uint32_t(in.takeInRange(0, columns - 1)) : 0;
        switch (op) {
          case 0: {   // a number, as text
            if (!rows || !columns) break;
            const int n = in.takeInRange(-5, 99);
            sheet.setCellText(r, c, std::to_string(n).c_str());
            grid[r][c] = ModelCell{1, double(n), ""};
          } break;
          case 1:
          case 2: {   // a formula (long enough never to be a literal)
            if (!rows || !columns) break;
            std::string text = op == 1 ? formulaText(in) : in.takeUntil('\n');
            if (text.find('\0') != std::string::npos) break;
            text += "                    ";   // 20 characters at least
            sheet.setCellText(r, c, text.c_str());
            grid[r][c] = ModelCell{2, 0, text};
          } break;
          case 3:
            if (!columns) break;
            sheet.setColumnFormula(c, formulaText(in).c_str());
            for (auto &row : grid) row[c] = ModelCell();
            break;
          case 4:
            if (!columns) break;
            if (in.takeBool()) {
                sheet.setColumnName(c, in.takeBool() ? "price" : "Other");
            }
            else {   // a name as a script may give it
                const std::string name = in.takeUntil('\n');
                if (name.find('\0') == std::string::npos) {
                    sheet.setColumnName(c, name.c_str());
                }
            }
            break;
          case 5: {
            const std::uint32_t at = std::uint32_t(in.takeInRange(0, rows));
            const std::uint32_t n  = std::uint32_t(in.takeInRange(0, 3));
            sheet.insertRows(at, n);
            grid.insert(grid.begin() + at, n, std::vector<ModelCell>(columns));
          } break;
          case 6: {
            const std::uint32_t at = std::uint32_t(in.takeInRange(0, columns));
            const std::uint32_t n  = std::uint32_t(in.takeInRange(0, 2));
            if (columns + n > 8) break;
            sheet.insertColumns(at, n);
            for (auto &row : grid) row.insert(row.begin() + at, n, ModelCell());
          } break;
          case 7: {   // one or two ranges of rows, the higher first
            if (!rows) break;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
            const std::uint32_t n = std::uint32_t(in.takeInRange(1, rows - r));
            ranges.push_back({r, n});
            if (r >= 2 && in.takeBool()) {
                const std::uint32_t first = std::uint32_t(in.takeInRange(0, r - 2));
                ranges.push_back({first, std::uint32_t(in.takeInRange(1, r - 1 - first))});
            }
            sheet.removeRowRanges(ranges.data(), ranges.size());
            for (const auto &range : ranges) {
                grid.erase(grid.begin() + range.first,
                           grid.begin() + range.first + range.second);
            }
          } break;
          case 8: {
            if (!columns) break;
            const std::uint32_t n = std::uint32_t(in.takeInRange(1, columns - c));
            sheet.removeColumns(c, n);
            for (auto &row : grid) row.erase(row.begin() + c, row.begin() + c + n);
          } break;
          case 9:
          case 10: {   // a move: source block, destination anywhere
            const bool          byRow = op == 9;
            const std::uint32_t size  = byRow ? rows : columns;
            if (!size) break;
            const std::uint32_t from  = byRow ? r : c;
            const std::uint32_t count = std::uint32_t(in.takeInRange(1, size - from));
            const std::uint32_t to    = std::uint32_t(in.takeInRange(0, size));
            std::uint32_t first = 0, middle = 0, end = 0;
            if (to < from) {
                first = to; middle = from; end = from + count;
            }
            else {
                end   = to < from + count ? to + count : to;
                if (end > size) break;   // outside the sheet: not asked for
                first = from; middle = from + count;
            }
            if (byRow) {
                sheet.moveRows(from, to, count);
                std::rotate(grid.begin() + first, grid.begin() + middle, grid.begin() + end);
            }
            else {
                sheet.moveColumns(from, to, count);
                for (auto &row : grid) {
                    std::rotate(row.begin() + first, row.begin() + middle, row.begin() + end);
                }
            }
          } break;
          case 11:
            // A broken column formula is set again, which empties its cells.
            for (std::uint32_t k = 0; k < columns; ++k) {
                if (sheet.worksheetColumn(k)->formula().isBroken()) {
                    for (auto &row : grid) row[k] = ModelCell();
                }
            }
            sheet.recompileFailed();
            break;
          default:
            if (!rows || !columns) break;
            sheet.clearCell(r, c);
            grid[r][c] = ModelCell();
            break;
        }
        FUZZ_CHECK(sheet.rowCount() == grid.size());
        for (std::uint32_t row = 0; row < sheet.rowCount(); ++row) {
            FUZZ_CHECK(grid[row].size() == sheet.columnCount());
            for (std::uint32_t column = 0; column < sheet.columnCount(); ++column) {
                checkCell(sheet, grid, row, column);
            }
        }
    }
}

void runBuffer(FuzzInput &in)
{
    ryhqiv::WorksheetChangeBuffer buffer;
    buffer.open();
    std::set<std::pair<int, int>> model;   // (row, column)
    for (int step = 0; step < 32 && in.remaining(); ++step) {
        const int a = in.takeInRange(0, 20);
        const int b = in.takeInRange(1, 6);
        const int c = in.takeInRange(0, 10);
        const int d = in.takeInRange(1, 4);
        switch (in.takeInRange(0, 3)) {
          case 0:
          case 1:
            buffer.add({a, b, c, d});
            for (int r = a; r < a + b; ++r)
                for (int k = c; k < c + d; ++k) model.insert({r, k});
            break;
          case 2: {
            buffer.rowsRemoved(std::uint32_t(a), std::uint32_t(b));
            std::set<std::pair<int, int>> next;
            for (const auto &cell : model) {
                if (cell.first < a) next.insert(cell);
                else if (cell.first >= a + b) next.insert({cell.first - b, cell.second});
            }
            model.swap(next);
          } break;
          default: {
            buffer.columnsRemoved(std::uint32_t(c), std::uint32_t(d));
            std::set<std::pair<int, int>> next;
            for (const auto &cell : model) {
                if (cell.second < c) next.insert(cell);
                else if (cell.second >= c + d) next.insert({cell.first, cell.second - d});
            }
            model.swap(next);
          } break;
        }
        std::vector<ChangeRectangle> taken;
        buffer.take(&taken);
        std::set<std::pair<int, int>> covered;
        for (const ChangeRectangle &r : taken) {
            for (int row = r.firstRow; row < r.firstRow + r.rowCount; ++row)
                for (int k = r.firstColumn; k < r.firstColumn + r.columnCount; ++k)
                    FUZZ_CHECK(covered.insert({row, k}).second);
        }
        FUZZ_CHECK(covered == model);
    }
    buffer.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    if (in.takeBool()) {
        runSheet(in);
    }
    else {
        runBuffer(in);
    }
    return 0;
}

}  // namespace fuzz_worksheet_ops
