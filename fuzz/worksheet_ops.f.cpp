// Worksheets: random cell texts (short literals, formulas from a small
// grammar over cells, ranges, row/col/rows/cols and column names, or the
// input's own text), column formulas and names, with random row and column
// inserts, removals and moves, against a model grid of what each cell was
// given (column names as the input spells them too).  After every step
// each read value is a value or an error value, static cells and formula
// texts stand where the model says, and every change rectangle the owner
// hears lies inside the sheet without overlap.  While no text reads
// history, the clock or random numbers, and no row or column was named,
// inserted, removed or moved (nor a recompile asked for) after the first
// formula was given (a formula's references follow the cells they name,
// and its names are bound when it compiles, so its text no longer says
// what it reads), every value after each step is also the one a sheet
// built afresh from the model computes, unless a cell's formula may read
// itself (a cycle answers the value it had before, so its values depend
// on what came before) or a formula came from the input's own text.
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
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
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

// The terms of a formula the grammar made (indexes into `k_TERMS`); a
// formula from the input's own text has none and is opaque.
struct Terms {
    std::vector<int> terms;
    bool             opaque = false;
};

std::string formulaText(FuzzInput &in, Terms *terms = nullptr)
{
    int         term = in.takeInRange(0, std::size(k_TERMS) - 1);
    std::string text = k_TERMS[term];
    Terms       made;
    made.terms.push_back(term);
    const int more = in.takeInRange(0, 3);
    for (int i = 0; i < more; ++i) {
        text += k_OPS[in.takeInRange(0, std::size(k_OPS) - 1)];
        term = in.takeInRange(0, std::size(k_TERMS) - 1);
        text += k_TERMS[term];
        made.terms.push_back(term);
    }
    if (terms) {
        *terms = made;
    }
    return text;
}

// What the harness gave a cell: nothing, a number, or a formula text.
struct ModelCell {
    int         kind = 0;   // 0 empty, 1 number, 2 text
    double      number = 0;
    std::string text;
    Terms       terms;      // of a formula text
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

// The cells term `term` may read in row `row` of a sheet of `rows` and
// `columns` ({row, -1}: every column of the row; {-1, column}: every row
// of the column; {-1, -1}: every cell).  Column '@' is 0, A is 1.
void termReads(std::vector<std::pair<int, int>> *reads, int term, int row)
{
    const std::string_view text = k_TERMS[term];
    const std::pair<std::string_view, std::pair<int, int>> k_READS[] = {
        {"A0", {0, 1}},
        {"B1", {1, 2}},
        {"@2", {2, 0}},
        {"C0", {0, 3}},
        {"A[row]", {row, 1}},
        {"B[row]", {row, 2}},
        {"A[row - 1]", {row - 1, 1}},
        {"prev(A[row])", {row, 1}},
        {"sum(B)", {-1, 2}},
        {"count(A)", {-1, 1}},
        {"price", {-1, -1}},  // whichever column bears the name
        {"price[row]", {-1, -1}},
        {"if(row == 0, 1, A[row - 1] + 1)", {row - 1, 1}},
        {"C[row] * 2", {row, 3}}};
    for (const auto &[name, cell] : k_READS) {
        if (text == name) {
            reads->push_back(cell);
        }
    }
    if (text == "sum(A0:A3)") {
        for (int r = 0; r < 4; ++r) {
            reads->push_back({r, 1});
        }
    }
}

// Whether the formulas of `grid` and the column formulas `columnTerms`
// (opaque where a column has none) may form a cycle, or any is opaque.
bool mayCycle(const Grid &grid, const std::vector<Terms> &columnTerms,
              const std::vector<bool> &hasColumnFormula)
{
    const int rows    = int(grid.size());
    const int columns = int(columnTerms.size());
    // The formula of a cell: its own, or its column's when it is empty.
    const auto formulaOf = [&](int r, int c) -> const Terms * {
        if (grid[r][c].kind == 2) {
            return &grid[r][c].terms;
        }
        return grid[r][c].kind == 0 && hasColumnFormula[c] ? &columnTerms[c] : nullptr;
    };
    std::vector<int> state(std::size_t(rows * columns), 0);  // 1 on the path, 2 done
    std::vector<std::pair<int, int>> reads;
    // Depth first from every cell; the sheet is at most 8 by 8 and a
    // few more rows, so the recursion is shallow.
    std::function<bool(int, int)> visit = [&](int r, int c) {
        int &mark = state[std::size_t(r * columns + c)];
        if (mark == 1) {
            return true;
        }
        if (mark == 2) {
            return false;
        }
        const Terms *terms = formulaOf(r, c);
        if (!terms) {
            mark = 2;
            return false;
        }
        if (terms->opaque) {
            return true;
        }
        mark = 1;
        std::vector<std::pair<int, int>> cells;
        for (int term : terms->terms) {
            reads.clear();
            termReads(&reads, term, r);
            for (const auto &[readRow, readColumn] : reads) {
                for (int rr = 0; rr < rows; ++rr) {
                    for (int cc = 0; cc < columns; ++cc) {
                        if ((readRow < 0 || readRow == rr) && (readColumn < 0 || readColumn == cc)) {
                            cells.push_back({rr, cc});
                        }
                    }
                }
            }
        }
        for (const auto &[rr, cc] : cells) {
            if (visit(rr, cc)) {
                return true;
            }
        }
        mark = 2;
        return false;
    };
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (visit(r, c)) {
                return true;
            }
        }
    }
    return false;
}

// Whether `text` may give another value when computed afresh: it reads
// earlier values, the clock or random numbers (names matched without case).
bool unsteadyText(const std::string &text)
{
    std::string upper(text);
    for (char &c : upper) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char *word : {"PREV", "SNAPSHOT", "NOW", "TIME", "TODAY", "RAND"}) {
        if (upper.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string valueText(const ryhzx::Value &value)
{
    std::ostringstream out;
    out << value.kind() << ' ' << value;
    return out.str();
}

// Builds a sheet of `sheet`'s size from the column formulas `sheet` holds
// and the cells of `grid`, and holds every value of `sheet` (read in the
// same order) to the value there.
void compareWithFreshSheet(ryhqiv::Worksheet &sheet, const Grid &grid)
{
    ryhqiv::Neighborhood runtime;
    ryhqiv::Worksheet    fresh(&runtime, runtime.rootNamespaceId(), sheet.rowCount(),
                               sheet.columnCount(), nullptr);
    for (std::uint32_t column = 0; column < sheet.columnCount(); ++column) {
        const std::string &name = sheet.worksheetColumn(column)->name();
        if (!name.empty()) {
            fresh.setColumnName(column, name.c_str());
        }
    }
    for (std::uint32_t column = 0; column < sheet.columnCount(); ++column) {
        const std::string &text = sheet.worksheetColumn(column)->formulaText();
        if (!text.empty()) {
            fresh.setColumnFormula(column, text.c_str());
        }
    }
    for (std::uint32_t row = 0; row < sheet.rowCount(); ++row) {
        for (std::uint32_t column = 0; column < sheet.columnCount(); ++column) {
            const ModelCell &model = grid[row][column];
            if (model.kind == 1) {
                fresh.setCellText(row, column, std::to_string(int(model.number)).c_str());
            }
            else if (model.kind == 2) {
                fresh.setCellText(row, column, model.text.c_str());
            }
        }
    }
    for (std::uint32_t row = 0; row < sheet.rowCount(); ++row) {
        for (std::uint32_t column = 0; column < sheet.columnCount(); ++column) {
            const std::string kept = valueText(sheet.cellValue(nullptr, row, column, false));
            const std::string made = valueText(fresh.cellValue(nullptr, row, column, false));
            if (kept != made) {
                std::fprintf(stderr, "cell %u,%u: \"%s\" kept, \"%s\" afresh\n", row, column,
                             kept.c_str(), made.c_str());
            }
            FUZZ_CHECK(kept == made);
        }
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
    bool steady   = true;   // see the top
    bool formulas = false;  // whether a formula was given
    // While steady: the columns' formulas.
    std::vector<Terms> columnTerms(columns);
    std::vector<bool>  hasColumnFormula(columns, false);
    for (int step = 0; step < 48 && in.remaining(); ++step) {
        rows    = sheet.rowCount();
        columns = sheet.columnCount();
        const int op = in.takeInRange(0, 12);
        formulas = formulas || (op >= 1 && op <= 3);
        steady   = steady && !(formulas && op >= 4 && op <= 11);
        const std::uint32_t r = rows ? std::uint32_t(in.takeInRange(0, rows - 1)) : 0;
        const std::uint32_t c = columns ? std::uint32_t(in.takeInRange(0, columns - 1)) : 0;
        switch (op) {
          case 0: {   // a number, as text
            if (!rows || !columns) break;
            const int n = in.takeInRange(-5, 99);
            sheet.setCellText(r, c, std::to_string(n).c_str());
            grid[r][c] = ModelCell{1, double(n), "", {}};
          } break;
          case 1:
          case 2: {   // a formula (long enough never to be a literal)
            if (!rows || !columns) break;
            Terms       terms;
            std::string text = op == 1 ? formulaText(in, &terms) : in.takeUntil('\n');
            if (text.find('\0') != std::string::npos) break;
            terms.opaque = op == 2;
            text += "                    ";   // 20 characters at least
            steady = steady && !unsteadyText(text);
            sheet.setCellText(r, c, text.c_str());
            grid[r][c] = ModelCell{2, 0, text, terms};
          } break;
          case 3: {
            if (!columns) break;
            const std::string text = formulaText(in, steady ? &columnTerms[c] : nullptr);
            steady = steady && !unsteadyText(text);
            hasColumnFormula[c] = true;
            sheet.setColumnFormula(c, text.c_str());
            for (auto &row : grid) row[c] = ModelCell();
          } break;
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
        if (steady) {
            // Column edits before the first formula leave no formula
            // behind; the lists follow the sheet's width.
            columnTerms.resize(sheet.columnCount());
            hasColumnFormula.resize(sheet.columnCount(), false);
            if (!mayCycle(grid, columnTerms, hasColumnFormula)) {
                compareWithFreshSheet(sheet, grid);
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
