// The filter view (tukx::FilterTableTransformer) over a basic table, driven
// by fuzzed base edits (row inserts, deletes, both kinds of moves, cell
// writes alone and in transactions, column inserts and deletes) and
// criteria changes (lists of simple and truthy criteria on the value
// column, with duplicates, reorderings and clears).  A shadow replays every
// event of the view on its own copy of the view's cells: deletes, moves
// and inserts move its rows, inserted rows and updated cells are read
// again.  After every event the shadow must equal the view, and the view
// must show exactly the base rows that pass the criteria, in base order.

#include <fuzz_input.h>

#include <tukx_filtertabletransformer.h>

#include <tukf_simplefiltercriterion.h>
#include <tukf_truthyfiltercriterion.h>

#include <tukxi_permutationutil.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>
#include <tukp_tableobserver.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_filterview {

namespace {

using kemd::Datum;
using tukx::FilterTableTransformer;
using Criteria = std::vector<FilterTableTransformer::CriterionPtr>;
// Element 0 is the id text and element 1 + c is column c, so id appears twice. With columns id, v,
// w and cells 7, 2, 3 the row is "7", "7", "2", "3".
typedef std::vector<std::string> Row;

const int k_MAX_ROWS = 40;

// The view's cells as texts, the row's "id" first, then every column.
std::vector<Row> cellsOf(const tukp::Table &table)
{
    std::vector<Row>   rows;
    kemd::ManagedDatum buffer;
    // Looked up by name on each call, because inserting a column at index 0 moves id to the right.
    const int          id = table.columnIndex("id");
    for (int r = 0; r < table.numRows(); ++r) {
        Row row;
        for (int c = -1; c < table.numColumns(); ++c) {
            std::ostringstream text;
            // The cell is turned into text at once, since the next call is handed the same buffer.
            text << *table.valuePtr(&buffer, r, c < 0 ? id : c);
            row.push_back(text.str());
        }
        rows.push_back(row);
    }
    return rows;
}

// Holds its own copy of the rows and changes it only by what the events say, so an event that
// leaves out or misplaces a change makes the copy differ from the view. It does not own the view,
// and must be built from the view's current state, with no edit before it is registered.
class Shadow : public tukp::TableObserver {
  public:
    explicit Shadow(const FilterTableTransformer *view)
    : d_view_p(view)
    , d_rows(cellsOf(*view))
    {}

    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }

    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        // Read while the event is being delivered, so the view must already show its state after
        // the event when it calls its observers.
        const std::vector<Row> now = cellsOf(*d_view_p);
        const bool columnsChanged = !event.columnDeletes.empty()
                                    || !event.columnInserts.empty()
                                    || !event.columnMoves.empty()
                                    || !event.columnMoveRanges.empty();
        // The steps run in a fixed order: deletes, moves, inserts, columns, updates. Each range is
        // erased before the next is read, so a position counts the rows that earlier ranges in the
        // list left behind.
        for (const tukt::IndexRange &range : event.rowDeletes) {
            FUZZ_CHECK(range.position >= 0 && range.count > 0);
            FUZZ_CHECK(std::size_t(range.position + range.count) <= d_rows.size());
            d_rows.erase(d_rows.begin() + range.position,
                         d_rows.begin() + range.position + range.count);
        }
        // The version decides which of the two move lists is replayed; the other is ignored.
        if (event.version == 0) {
            tukxi::PermutationUtil::applyMoves(&d_rows, event.rowMoves);
        }
        else {
            tukxi::PermutationUtil::applyRangeOrder(&d_rows, event.rowMoveRanges,
                                                    0);
        }
        // Insert positions count rows before any insert, and the list is walked from its end, with
        // shift adding the rows already put in. For {5, 1} then {2, 2} in the list, {2, 2} goes in
        // at 2 and makes shift 2, then {5, 1} goes in at 7. Index `at` is thus also the row's
        // final place, which is why its cells can be read from now[at + i].
        int shift = 0;
        for (std::uint32_t k = event.rowInserts.size(); k > 0; --k) {
            const tukt::IndexRange &range = event.rowInserts[k - 1];
            FUZZ_CHECK(std::size_t(range.position) <= d_rows.size());
            const int at = range.position + shift;
            d_rows.insert(d_rows.begin() + at, range.count, Row());
            for (int i = 0; i < range.count; ++i) {
                d_rows[at + i] = now[at + i];
            }
            shift += range.count;
        }
        // Comes before the copying below: once the sizes agree, an index valid for now is valid
        // for d_rows too.
        FUZZ_CHECK(d_rows.size() == now.size());
        if (columnsChanged) {
            // Column edits are the base's own: the rows keep their identity
            // and take the columns as they are.
            for (std::size_t r = 0; r < d_rows.size(); ++r) {
                // Element 0 is the id wherever its column sits, so it can be compared across a
                // column edit. It must match before the row is overwritten, or the copy would hide
                // a misplaced row.
                FUZZ_CHECK(d_rows[r].empty() || d_rows[r][0] == now[r][0]);
                d_rows[r] = now[r];
            }
        }
        // Update ranges use row positions after the deletes, moves and inserts, so they have to be
        // applied last.
        for (const tukt::CellRange &cells : event.cellUpdates) {
            FUZZ_CHECK(cells.rowStart >= 0
                       && std::size_t(cells.rowStart + cells.rowCount)
                              <= now.size());
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                d_rows[r] = now[r];
            }
        }
        // A row changed without a matching update still holds its old texts here and fails the
        // comparison.
        FUZZ_CHECK(d_rows == now);
    }

  private:
    const FilterTableTransformer *d_view_p;
    std::vector<Row>              d_rows;
};

FilterTableTransformer::CriterionPtr makeCriterion(FuzzInput &in)
{
    tukp::ColumnOrValue column(tukp::ColumnId(in.takeBool() ? "v" : "w"));
    if (in.takeInRange(0, 3) == 0) {
        return std::make_shared<tukf::TruthyFilterCriterion>(column);
    }
    tukp::ColumnOrValue constant;
    // Drawn from the same 0 to 3 as the cell writes, so comparisons often meet equal values as
    // well as smaller and larger ones.
    constant.setValue(Datum::createInteger(in.takeInRange(0, 3)));
    return std::make_shared<tukf::SimpleFilterCriterion>(
        tukf::SimpleFilterCriterion::Operation(in.takeInRange(0, 5)), column,
        constant, true);
}

// Whether base row `row` passes every criterion.
bool passes(const Criteria &criteria, const tukp::Table &base, int row)
{
    // An empty list passes every row. The criteria must be bound to the base before they are
    // evaluated here.
    for (const auto &criterion : criteria) {
        if (!criterion->evaluate(tukp::RowRef{&base, row})) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    kyrma::ManagedPtr<tukb::BasicTable> owned =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
    // Taken before ownership moves into the view. Every later edit goes through this pointer, so
    // it relies on the view keeping the table alive.
    tukb::BasicTable      *base = owned.get();
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("id", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
    base->insertCols(0, columns, 3);
    FilterTableTransformer view(nullptr, std::move(owned));
    Shadow                 shadow(&view);
    view.appendObserver(&shadow);
    Criteria criteria;
    // Never reset, so each filled row gets its own id and the shadow can tell apart rows whose
    // other cells are equal.
    int      nextId = 0;

    // Two separate writes outside a transaction, after the row already exists, so the view also
    // meets half-filled rows. Column w is not written, leaving its cells as the insert made them.
    auto fill = [&](int row) {
        base->setValue(row, base->columnIndex("id"),
                       Datum::createInteger(nextId++));
        base->setValue(row, base->columnIndex("v"),
                       Datum::createInteger(in.takeInRange(0, 3)));
    };

    while (in.remaining() > 0) {
        const int rows = base->numRows();
        // Values 8 and 9 both reach the default case, so with 7 three of the ten choices set the
        // criteria.
        switch (in.takeInRange(0, 9)) {
          case 0: {
            const int count    = in.takeInRange(1, 4);
            const int position = in.takeInRange(0, rows);
            // At 38 rows a count of 2 is inserted and a count of 3 is skipped.
            if (rows + count <= k_MAX_ROWS) {
                base->insertRows(tukt::IndexRange{position, count});
                for (int i = 0; i < count; ++i) {
                    fill(position + i);
                }
            }
            break;
          }
          case 1:
            if (rows > 0) {
                const int position = in.takeInRange(0, rows - 1);
                base->removeRows(tukt::IndexRange{
                    position, in.takeInRange(1, rows - position)});
            }
            break;
          case 2:
            if (rows > 0) {
                // Cuts the rows into adjoining ranges that cover each row exactly once, then
                // shuffles them. Five rows cut by counts 2, 1, 2 give {0, 2}, {2, 1}, {3, 2};
                // picks 0 and 1 then give {3, 2}, {2, 1}, {0, 2}.
                std::vector<tukt::IndexRange> order;
                for (int start = 0; start < rows;) {
                    const int count = in.takeInRange(1, rows - start);
                    order.push_back(tukt::IndexRange{start, count});
                    start += count;
                }
                for (std::size_t i = order.size(); i > 1; --i) {
                    std::swap(order[i - 1], order[in.takeInRange(0, int(i) - 1)]);
                }
                base->moveRows(tukt::Span<tukt::IndexRange>(order));
            }
            break;
          case 3:
            if (rows > 0) {
                const int position = in.takeInRange(0, rows - 1);
                const int count    = in.takeInRange(1, rows - position);
                // The first index may equal rows or fall inside the moved block: with 5 rows, {2,
                // 1, 3} is possible.
                base->moveRows(
                    tukt::IndexMove{in.takeInRange(0, rows), position, count});
            }
            break;
          case 4:
            if (rows > 0) {
                const int column = base->columnIndex(in.takeBool() ? "v" : "w");
                base->setValue(in.takeInRange(0, rows - 1), column,
                               Datum::createInteger(in.takeInRange(0, 3)));
            }
            break;
          case 5:
            if (rows > 0) {
                base->beginTransaction();
                const int edits = in.takeInRange(1, 4);
                for (int k = 0; k < edits; ++k) {
                    const int column = base->columnIndex(in.takeBool() ? "v" : "w");
                    base->setValue(in.takeInRange(0, rows - 1), column,
                                   Datum::createInteger(in.takeInRange(0, 3)));
                }
                // The insert comes after the writes because `rows` was read before the transaction
                // and bounds their row indices. The new row is not filled, so it takes no id from
                // nextId.
                if (in.takeBool()) {
                    base->insertRows(tukt::IndexRange{in.takeInRange(0, rows), 1});
                }
                base->endTransaction();
            }
            break;
          case 6: {
            // A column without name before or after the others.
            const int columnCount = base->numColumns();
            // The table starts with three columns and grows to six; from then on a removal brings
            // it to five and an insert back to six.
            if (columnCount < 6) {
                base->insertCols(tukt::IndexRange{in.takeInRange(0, columnCount), 1});
            }
            else {
                const int unnamed = base->columnIndex("");
                if (unnamed >= 0) {
                    base->removeCols(tukt::IndexRange{unnamed, 1});
                }
            }
            break;
          }
          case 7:
            criteria.clear();
            view.setFilterCriterion(tukt::Span<FilterTableTransformer::CriterionPtr>(criteria));
            break;
          default: {
            const int count = in.takeInRange(0, 3);
            if (!criteria.empty() && in.takeBool()) {
                // Reordered or duplicated: an equivalent list.
                criteria.push_back(criteria.front());
                std::swap(criteria.front(), criteria.back());
            }
            else {
                criteria.clear();
            }
            // With count 0, a kept list [A, B] has become [A, B, A], which passes the same rows,
            // while a cleared list stays empty and passes all.
            for (int k = 0; k < count; ++k) {
                criteria.push_back(makeCriterion(in));
            }
            view.setFilterCriterion(tukt::Span<FilterTableTransformer::CriterionPtr>(criteria));
            break;
          }
        }
        // The view shows exactly the base rows that pass the criteria it
        // kept (and bound; the duplicates it dropped are not), in base
        // order.
        std::vector<int> expected;
        const Criteria   kept(view.filterCriteria().begin(),
                              view.filterCriteria().end());
        for (int row = 0; row < base->numRows(); ++row) {
            if (kept.empty() || passes(kept, *base, row)) {
                expected.push_back(row);
            }
        }
        // Runs after every step, even one that sent no event, and compares with the base, which
        // the shadow never reads. Equal sizes also keep expected[r] in range below.
        FUZZ_CHECK(int(expected.size()) == view.numRows());
        for (int r = 0; r < view.numRows(); ++r) {
            FUZZ_CHECK(view.baseRow(r) == expected[r]);
        }
    }
    // Locals are destroyed in reverse order, so the shadow goes before the view, which must no
    // longer hold its address by then.
    view.removeObserver(&shadow);
    return 0;
}

}  // namespace fuzz_filterview
