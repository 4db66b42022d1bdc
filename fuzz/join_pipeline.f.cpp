// A join view's chain driven by arbitrary calls: two or three scripted
// bases are registered, the bytes choose `addJoin` (inner or outer, self-
// joins included) and selections (named, missing and "*"), then row
// inserts, removals, moves of either encoding, cell writes and column
// inserts on every base, each announced as a live table does.  After every
// step the output must equal a nested-loop join computed from the bases
// alone: one row per left row and matching right row (ascending), or per
// unmatched left row of an outer join; a selected name a base lacks reads
// "#NOCOLUMN", a right cell without partner nil.  A visit of the whole
// output reads the same cells, and a shadow replays the output's events
// and must agree with it.

#include <fuzz_input.h>

#include <tukx_joinmanager.h>
#include <tukx_slottabletransformer.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukp_cellwindow.h>
#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

namespace fuzz_join_pipeline {
namespace {

using kemd::Datum;

// Cells are compared as plain ints. The values that the input puts into cells are 0 to 3 or nil,
// so the negative codes for nil, for a missing column and for anything unexpected (-9) never
// collide with a real integer.
constexpr int k_NIL      = -1;
constexpr int k_NOCOLUMN = -2;

// Makes announceEventPending() callable from edit(), which has to announce each change before
// making it.
struct Base : tukx::TestScriptedTable {
    explicit Base(const std::vector<std::string> &names)
    : TestScriptedTable(names)
    {
    }
    void announce() { announceEventPending(); }
};

// Folds a datum into one int so that whole grids compare with ==. A string other than the
// missing-column marker, or any further type, becomes -9 and so shows up as a mismatch.
int code(const Datum &value)
{
    if (value.type() == Datum::e_INTEGER) {
        return value.theInteger();
    }
    if (value.type() == Datum::e_STRING) {
        return value.theString() == "#NOCOLUMN" ? k_NOCOLUMN : -9;
    }
    return value.type() == Datum::e_NIL ? k_NIL : -9;
}

int cell(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum value;
    table.getValue(&value, row, column);
    return code(value.datum());
}

// `table` indexes Model::bases. The column stays a name and is looked up again at each comparison,
// because later column inserts change what it means: "x" reads as missing until an edit adds a
// column of that name, and "*" grows with the base.
struct Selection {
    int         table;
    std::string column;
};

// What the accepted calls should have set up. The base pointers are not owning: the tables
// themselves are handed to the manager, so the model may be used only while the manager lives.
struct Model {
    std::vector<Base *>    bases;
    // `left` is set by the first accepted join or, without one, by the first selection; `right`
    // stays -1 unless a join was accepted.
    int                    left = -1, right = -1;  // -1: no relation yet
    std::string            leftColumn, rightColumn;
    bool                   joined = false, outer = false;
    std::vector<Selection> selections;

    // Computes the whole output afresh from the current rows of the bases, keeping no state
    // between edits, so an error in the incremental path cannot carry over into the expected
    // value.
    std::vector<std::vector<int>> expected() const
    {
        std::vector<std::vector<int>> out;
        // Without selections the output has no rows, however many the bases hold. The return also
        // protects the lookup below, since `left` may still be -1 here.
        if (selections.empty()) {
            return out;
        }
        std::vector<std::pair<int, int>> rows;  // (left row, right row)
        const Base &l = *bases[std::size_t(left)];
        for (int a = 0; a < l.numRows(); ++a) {
            // Without a join every left row passes once. The -1 partner is never read then,
            // because only the left table can have been selected.
            if (!joined) {
                rows.emplace_back(a, -1);
                continue;
            }
            const Base &r        = *bases[std::size_t(right)];
            const int   lc       = l.columnIndex(leftColumn);
            const int   rc       = r.columnIndex(rightColumn);
            bool        matched  = false;
            // A missing left column counts as a nil key, and nil matches nothing, not even another
            // nil. With left keys 1, nil and right keys 1, 1 an inner join gives (0, 0) and (0,
            // 1); an outer join adds (1, -1).
            const int   key      = lc < 0 ? k_NIL : cell(l, a, lc);
            for (int b = 0; b < r.numRows() && key != k_NIL && rc >= 0; ++b) {
                if (cell(r, b, rc) == key) {
                    rows.emplace_back(a, b);
                    matched = true;
                }
            }
            if (!matched && outer) {
                rows.emplace_back(a, -1);
            }
        }
        for (const auto &[a, b] : rows) {
            std::vector<int> line;
            for (const Selection &s : selections) {
                const Base &t   = *bases[std::size_t(s.table)];
                // Comparing with `left` is enough to pick the side, because a table is never
                // accepted as a join partner of itself.
                const int   row = s.table == left ? a : b;
                auto        one = [&](int column) {
                    // The column is tested before the row: a column the right base lacks reads as
                    // missing even in an unmatched row, where existing columns read nil.
                    if (column < 0) {
                        line.push_back(k_NOCOLUMN);
                    }
                    else {
                        line.push_back(row < 0 ? k_NIL : cell(t, row, column));
                    }
                };
                if (s.column == "*") {
                    for (int c = 0; c < t.numColumns(); ++c) {
                        one(c);
                    }
                }
                else {
                    one(t.columnIndex(s.column));
                }
            }
            out.push_back(line);
        }
        return out;
    }
};

// Reads cell by cell through getValue(), the counterpart of visited(), which gets the same cells
// in one call.
std::vector<std::vector<int>> actual(const tukp::Table &output)
{
    std::vector<std::vector<int>> out;
    for (int r = 0; r < output.numRows(); ++r) {
        std::vector<int> line;
        for (int c = 0; c < output.numColumns(); ++c) {
            line.push_back(cell(output, r, c));
        }
        out.push_back(line);
    }
    return out;
}

// The output's cells through one visit of the whole table.
struct GridVisitor : tukp::TableValueVisitor {
    // Must be sized to the table before the visit, as visit() indexes it without a check.
    std::vector<std::vector<int>> cells;
    void visitOwned(int row, int column, const Datum &value) override
    {
        visit(row, column, value);
    }
    void visit(int row, int column, const Datum &value) override
    {
        cells[std::size_t(row)][std::size_t(column)] = code(value);
    }
    kyrma::Allocator *allocator() const override { return nullptr; }
};

// The grid starts out filled with -9, so a cell the visit leaves out differs from what actual()
// reads.
std::vector<std::vector<int>> visited(const tukp::Table &output)
{
    GridVisitor visitor;
    visitor.cells.assign(std::size_t(output.numRows()),
                         std::vector<int>(std::size_t(output.numColumns()), -9));
    const tukp::CellWindow all{0, 0, output.numRows(), 0, 0,
                               output.numColumns()};
    output.visitCellValues(&visitor, tukt::Span<tukp::CellWindow>(&all, 1));
    return visitor.cells;
}

// The position of a name is also its table's index in Model::bases. Of the columns, "x" is absent
// from a new base, and "*" is drawn for selections only, not for joins.
const char *const k_NAMES[]   = {"a", "b", "c"};
const char *const k_COLUMNS[] = {"k", "v", "x", "*"};

// Only five outcomes, nil and 0 to 3, so equal keys, and with them multiple matches, come up
// often.
Datum value(FuzzInput *in)
{
    const int v = in->takeInRange(-1, 3);
    return v < 0 ? Datum::createNull() : Datum::createInteger(v);
}

// What the input did, printed when a check fails.
std::string &trace()
{
    static std::string text;
    return text;
}

void note(const std::string &line)
{
    trace() += line + "\n";
}

// Makes one change to a base. Every path must follow the announcement with a delivery: the
// changing branches return after their call, and whatever leaves the switch sends the empty event
// at the end.
void edit(FuzzInput *in, Base *base)
{
    const int rows = base->numRows();
    base->announce();
    note("edit of a base with " + std::to_string(rows) + " rows");
    switch (in->takeInRange(0, 5)) {
      case 0:
      case 1:
        if (rows > 0) {
            const int row    = in->takeInRange(0, rows - 1);
            const int column = in->takeInRange(0, base->numColumns() - 1);
            const Datum v    = value(in);
            note("  set (" + std::to_string(row) + ", " + std::to_string(column)
                 + ") to " + std::to_string(code(v)));
            base->setCells(row, column, {v});
            return;
        }
        // A base without rows has no cell to set, so it gets a new row instead.
        [[fallthrough]];
      case 2: {
        std::vector<Datum> row;
        for (int c = 0; c < base->numColumns(); ++c) {
            row.push_back(value(in));
        }
        // The upper bound is `rows`, not rows - 1, so a row can also be appended.
        const int at = in->takeInRange(0, rows);
        note("  insert at " + std::to_string(at));
        base->insertRows(at, {row});
        return;
      }
      case 3:
        if (rows > 0) {
            const int at = in->takeInRange(0, rows - 1);
            note("  remove " + std::to_string(at));
            base->removeRows(at, 1);
            return;
        }
        break;
      case 4: {
        // Shuffles the identity by swaps, so the order stays a permutation whatever the bytes are.
        // With three rows, drawing 0 at i = 2 gives 2, 1, 0, and drawing 1 at i = 1 leaves that
        // unchanged. With no rows or one, the loop does not run.
        std::vector<int> order(std::size_t(rows), 0);
        std::iota(order.begin(), order.end(), 0);
        for (int i = rows - 1; i > 0; --i) {
            std::swap(order[std::size_t(i)],
                      order[std::size_t(in->takeInRange(0, i))]);
        }
        note("  move");
        base->moveRows(order, in->takeInRange(0, 1));
        return;
      }
      default:
        // Bases start with two columns, so at most two are added, both named "x". One may land in
        // front of "k" or "v" and shift their indexes, which is why the model looks columns up by
        // name each time.
        if (base->numColumns() < 4) {
            note("  column insert");
            base->insertColumn(in->takeInRange(0, base->numColumns()), "x");
            return;
        }
    }
    // Nothing changed: deliver an empty event for the announcement.
    base->applyAndEmit(tukt::TableEvent());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    // The trace is static and would otherwise still hold the lines of the previous input.
    trace().clear();
    auto      slot = kyrma::ManagedPtrUtil::make<tukx::SlotTableTransformer>(
        nullptr, nullptr);
    // Kept because `slot` is moved into the manager below; valid only inside the inner block,
    // where the manager is alive.
    tukx::SlotTableTransformer *output = slot.get();
    Model                       model;
    {
        tukx::JoinManager     manager(std::move(slot));
        tukx::TestTableShadow shadow(output);
        output->appendObserver(&shadow);

        const int tables = in.takeInRange(2, 3);
        for (int t = 0; t < tables; ++t) {
            auto base = kyrma::ManagedPtrUtil::make<Base>(
                nullptr, std::vector<std::string>{"k", "v"});
            const int rows = in.takeInRange(0, 5);
            for (int r = 0; r < rows; ++r) {
                const Datum k = value(&in), v = value(&in);
                base->appendRow({k, v});
                note(std::string(k_NAMES[t]) + " row " + std::to_string(code(k))
                     + " " + std::to_string(code(v)));
            }
            // Taken before the move in the next statement empties `base`.
            model.bases.push_back(base.get());
            FUZZ_CHECK(0 == manager.addTable(k_NAMES[t],
                                             kyrma::ManagedPtr<tukp::Table>(
                                                 std::move(base))));
        }

        const int calls = in.takeInRange(1, 6);
        for (int i = 0; i < calls; ++i) {
            const int t = in.takeInRange(0, tables - 1);
            if (in.takeBool()) {
                const int  u    = in.takeInRange(0, tables - 1);
                const int  kind = in.takeInRange(0, 1);
                const char *lc  = k_COLUMNS[in.takeInRange(0, 2)];
                const char *rc  = k_COLUMNS[in.takeInRange(0, 2)];
                const int  rcode =
                    manager.addJoin(k_NAMES[t], lc, k_NAMES[u], rc, kind);
                // The order of the tests is the precedence of the codes: a self-join tried after a
                // selection gives -1, not -5. A column the base lacks is no error, and a refused
                // join leaves the model as it was.
                int expected = 0;
                if (!model.selections.empty()) {
                    expected = -1;
                }
                else if (model.joined) {
                    expected = -4;
                }
                else if (t == u) {
                    expected = -5;
                }
                note(std::string("join ") + k_NAMES[t] + "." + lc + " = "
                     + k_NAMES[u] + "." + rc + " kind " + std::to_string(kind)
                     + ": " + std::to_string(rcode));
                FUZZ_CHECK(rcode == expected);
                if (expected == 0) {
                    model.joined      = true;
                    model.left        = t;
                    model.right       = u;
                    model.leftColumn  = lc;
                    model.rightColumn = rc;
                    model.outer       = kind == 1;
                }
                continue;
            }
            const char *column = k_COLUMNS[in.takeInRange(0, 3)];
            const int   rcode  = manager.select(k_NAMES[t], column);
            // Has to come before the relation test, so that a first selection without a join is
            // always accepted. Selecting from a and then from b with no join gives 0, then -2.
            if (model.left < 0) {
                model.left = t;
            }
            note(std::string("select ") + k_NAMES[t] + "." + column + ": "
                 + std::to_string(rcode));
            const bool inRelation =
                t == model.left || (model.joined && t == model.right);
            FUZZ_CHECK(rcode == (inRelation ? 0 : -2));
            if (inRelation) {
                model.selections.push_back(Selection{t, column});
            }
        }
        // Checks the state built by the calls alone, before any edit, so a later mismatch points
        // to the handling of events.
        FUZZ_CHECK(actual(*output) == model.expected());

        while (in.remaining() > 0) {
            const int which = in.takeInRange(0, tables - 1);
            note(std::string("on ") + k_NAMES[which]);
            edit(&in, model.bases[std::size_t(which)]);
            // Compared once ahead of the check so that the steps leading to a mismatch are printed
            // before it fails.
            if (actual(*output) != model.expected()) {
                std::fprintf(stderr, "%s", trace().c_str());
            }
            FUZZ_CHECK(actual(*output) == model.expected());
            FUZZ_CHECK(visited(*output) == actual(*output));
            if (!shadow.failure().empty()) {
                std::fprintf(stderr, "%s%s\n", trace().c_str(),
                             shadow.failure().c_str());
            }
            FUZZ_CHECK(shadow.failure().empty());
        }
        // The shadow is destroyed before the manager, so it must be detached while both still
        // exist.
        output->removeObserver(&shadow);
    }
    return 0;
}

}  // namespace fuzz_join_pipeline
