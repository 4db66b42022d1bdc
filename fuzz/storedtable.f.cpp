// The stored tables (tukb::BasicTable, tukb::IndexedTable) on edits made
// from the fuzz bytes.
//
// Basic table: cell writes (plain and checked, some out of range), row and
// column inserts, deletes and moves (triples of either direction, range
// orders), inserts with a writer, window writers, appends and nested
// transactions.  Observers that are shadows replay every delivered event
// on a plain grid: they apply the structure parts in event order and take
// the cells the event names (updated cells, inserted rows and columns)
// from the table; every other cell must already hold what the table holds.
// After every delivered event, and after every call outside a
// transaction, each shadow must equal the table.  With two shadows the
// announcements are checked too: each delivery outside a transaction is
// preceded by `setEventPending`.
//
// Indexed table: `getAddRowNumber` of keys from a small domain (integers,
// doubles equal to them, NaN, strings, null), writes to the key column,
// row inserts (null keys) and removals, against a std::multimap of the
// keys in the key order whose entries carry the order they were entered
// in: the row found or appended, the `added` flag, `getRowNumber` and the
// key column's reads must agree with it.
// Nothing is a reader of outside input: this is an oracle harness.

#include <fuzz_input.h>

#include <tukb_basictable.h>
#include <tukb_indexedtable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_tableerror.h>
#include <tukp_tableobserver.h>

#include <tukt_datumorderingvisitor.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_newdeleteallocator.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fuzz_storedtable {

namespace {

using tukt::CellRange;
using tukt::IndexMove;
using tukt::IndexRange;
using tukt::TableEvent;

// Both limits are tested before an insert, not after it: 39 rows plus 3 make 42, and 7 columns
// plus 2 make 9. Keys appended to the indexed table do not look at the row limit.
const int k_MAX_ROWS    = 40;
const int k_MAX_COLUMNS = 8;

// A cell's value as the integer it was written from: -1 for null; strings
// are "S" followed by the integer.
int valueId(const kemd::Datum &value)
{
    if (value.type() == kemd::Datum::e_NIL) {
        return -1;
    }
    if (value.type() == kemd::Datum::e_INTEGER) {
        return value.theInteger();
    }
    FUZZ_CHECK(value.type() == kemd::Datum::e_STRING);
    // The "S" is dropped and stoi stops at the padding spaces, so "S12" followed by spaces gives
    // 12.
    return std::stoi(std::string(value.theString().substr(1)));
}

// The value is turned into an int while the buffer handed to valuePtr is still alive, so no
// reference to the cell leaves this function.
int tableCell(const tukp::Table &table, int row, int column)
{
    kemd::ManagedDatum buffer;
    return valueId(*table.valuePtr(&buffer, row, column));
}

// Replays one dimension of an event on a vector: deletes, then moves, then inserts. Each range
// applies to the vector as the one before left it, so deletes {1,1} and {1,1} turn a b c d into a
// d. It serves for the cells of a row, the column count and the rows themselves.
template <class T>
void applyParts(std::vector<T>        *v,
                const TableEvent       &event,
                tukt::Span<IndexRange>  deletes,
                tukt::Span<IndexRange>  moveRanges,
                tukt::Span<IndexMove>   moves,
                tukt::Span<IndexRange>  inserts,
                const T                &fresh)
{
    for (const IndexRange &d : deletes) {
        FUZZ_CHECK(d.position >= 0 && d.count >= 0
                   && d.position + d.count <= int(v->size()));
        v->erase(v->begin() + d.position, v->begin() + d.position + d.count);
    }
    // The version tells which form the moves take: range orders when it is not zero, triples when
    // it is. The other form is not looked at.
    if (event.version != 0) {
        if (!moveRanges.empty()) {
            std::vector<T> reordered;
            for (const IndexRange &r : moveRanges) {
                FUZZ_CHECK(r.position >= 0
                           && r.position + r.count <= int(v->size()));
                reordered.insert(reordered.end(), v->begin() + r.position,
                                 v->begin() + r.position + r.count);
            }
            // The ranges must add up to the whole vector, so an order that drops elements fails
            // here. Ranges {2,2} and {0,2} turn a b c d into c d a b.
            FUZZ_CHECK(reordered.size() == v->size());
            *v = reordered;
        }
    }
    else {
        // Copied because normalize changes the triple and the event is const.
        for (IndexMove m : moves) {
            IndexMove::normalize(&m);
            FUZZ_CHECK(m.position + m.count <= int(v->size()));
            // After normalizing, only a move towards the front does anything. Destination 1,
            // position 3 and count 2 turn a b c d e into a d e b c.
            if (m.count > 0 && m.destination < m.position) {
                std::rotate(v->begin() + m.destination,
                            v->begin() + m.position,
                            v->begin() + m.position + m.count);
            }
        }
    }
    for (const IndexRange &i : inserts) {
        // A position equal to the size is allowed and appends.
        FUZZ_CHECK(i.position >= 0 && i.position <= int(v->size()));
        v->insert(v->begin() + i.position, i.count, fresh);
    }
}

// A cell of the shadow: the value it holds and whether the last event
// gives it anew (inserted or updated), so that it is read from the table.
struct Cell {
    // The id that valueId gives for null.
    int  value = -1;
    // Starts as true, so inserting default cells is enough to have them read from the table.
    bool fresh = true;
};

// An observer that keeps its own copy of the table from the events alone.
class Shadow : public tukp::TableObserver {
  public:
    std::vector<std::vector<Cell>> rows;
    // Kept apart from `rows`, because a table without rows can still have columns.
    int                            columns  = 0;
    // Set by an announcement and cleared by the next delivery, so one announcement does not cover
    // two events.
    bool                           pending  = false;
    bool                           checkAnnouncements = false;
    // Compared between the shadows at the end of the run, which shows an event that reached only
    // one of them.
    int                            delivered = 0;

    void setEventPending(const tukp::Table *) override { pending = true; }

    bool isEventPending() const override { return pending; }

    // Expects the table to hold the state after the event already, since fresh cells are read from
    // it and all cells are then compared with it.
    void processEvent(const tukp::Table      *table,
                      const TableEvent &event) override
    {
        if (checkAnnouncements) {
            FUZZ_CHECK(pending);
        }
        pending = false;
        ++delivered;
        Cell fresh;
        // The marks of the last event go before any part is applied; otherwise old marks would
        // have cells read again and hide an update the event failed to name.
        for (std::vector<Cell> &row : rows) {
            for (Cell &cell : row) {
                cell.fresh = false;
            }
            // Columns go before rows, so that existing rows have the new width by the time rows of
            // that width are inserted.
            applyParts(&row, event, event.columnDeletes,
                       event.columnMoveRanges, event.columnMoves,
                       event.columnInserts, fresh);
        }
        // Only the size of this vector matters. It takes the column parts through the same range
        // checks even when there are no rows.
        std::vector<char> count(columns);
        applyParts(&count, event, event.columnDeletes, event.columnMoveRanges,
                   event.columnMoves, event.columnInserts, char(0));
        columns = int(count.size());
        applyParts(&rows, event, event.rowDeletes, event.rowMoveRanges,
                   event.rowMoves, event.rowInserts,
                   std::vector<Cell>(columns, fresh));
        FUZZ_CHECK(int(rows.size()) == table->numRows());
        FUZZ_CHECK(columns == table->numColumns());
        // Update ranges count rows and columns after the structure parts, so they are marked only
        // now.
        for (const CellRange &c : event.cellUpdates) {
            FUZZ_CHECK(c.rowStart >= 0 && c.columnStart >= 0
                       && c.rowStart + c.rowCount <= int(rows.size())
                       && c.columnStart + c.columnCount <= columns);
            for (int r = c.rowStart; r < c.rowStart + c.rowCount; ++r) {
                for (int k = c.columnStart; k < c.columnStart + c.columnCount;
                     ++k) {
                    rows[r][k].fresh = true;
                }
            }
        }
        // Cells without the mark keep the value they carried through the moves; the check that
        // follows finds any that the table changed silently.
        for (int r = 0; r < int(rows.size()); ++r) {
            for (int k = 0; k < columns; ++k) {
                if (rows[r][k].fresh) {
                    rows[r][k].value = tableCell(*table, r, k);
                }
            }
        }
        check(*table);
    }

    // Compares every cell, fresh or not. It also runs between events, where it finds a table
    // change for which no event came.
    void check(const tukp::Table &table) const
    {
        FUZZ_CHECK(int(rows.size()) == table.numRows());
        FUZZ_CHECK(columns == table.numColumns());
        for (int r = 0; r < int(rows.size()); ++r) {
            for (int k = 0; k < columns; ++k) {
                FUZZ_CHECK(rows[r][k].value == tableCell(table, r, k));
            }
        }
    }
};

// One allocator for all values, so a datum cloned in one place can be destroyed in another. It is
// static and outlives the tables.
kyrma::Allocator *allocator()
{
    static kyrma::NewDeleteAllocator s_allocator;
    return &s_allocator;
}

// A value for the cells: an integer, or now and then a string long enough
// to be allocated.
kemd::ManagedDatum makeValue(FuzzInput &in, int id)
{
    kemd::ManagedDatum value(allocator());
    if (in.takeBool()) {
        value.adopt(kemd::Datum::copyString(
            "S" + std::to_string(id) + "               ", allocator()));
    }
    else {
        value.adopt(kemd::Datum::createInteger(id));
    }
    return value;
}

// A random order of `n` elements as ranges.
std::vector<IndexRange> takeOrder(FuzzInput &in, int n)
{
    // Cuts 0 to n into blocks of 1 to 4 elements and shuffles them, so each element appears
    // exactly once. With n of 0 the order is empty.
    std::vector<IndexRange> blocks;
    for (int p = 0; p < n;) {
        const int count = std::min(n - p, in.takeInRange(1, 4));
        blocks.push_back(IndexRange{p, count});
        p += count;
    }
    // Going down from the last block, each place swaps with one at or before it, so a block may
    // also stay where it is.
    for (int i = int(blocks.size()) - 1; i > 0; --i) {
        std::swap(blocks[i], blocks[in.takeInRange(0, i)]);
    }
    return blocks;
}

// A triple on `n` elements, forward or backward, the destination anywhere.
IndexMove takeMove(FuzzInput &in, int n)
{
    // Needs n of at least 1. The count stops at the end: with n of 5 and position 3 it is 1 or 2.
    // The destination may fall inside the moved block.
    const int position = in.takeInRange(0, n - 1);
    const int count    = in.takeInRange(1, n - position);
    return IndexMove{in.takeInRange(0, n), position, count};
}

// Applies up to 200 edits to a table watched by one or two shadows. The shadows compare themselves
// on each event, and the loop compares them again after each step outside a transaction.
void fuzzBasicTable(FuzzInput &in)
{
    tukb::BasicTable table(allocator());
    Shadow           shadows[2];
    const int        observers = in.takeInRange(1, 2);
    for (int i = 0; i < observers; ++i) {
        shadows[i].checkAnnouncements = observers > 1;
        table.appendObserver(&shadows[i]);
    }
    // Every value made takes a new id, so no two writes carry the same one and a missed update
    // cannot match by chance.
    int next  = 0;
    int depth = 0;
    for (int step = 0; step < 200 && in.remaining() > 0; ++step) {
        // The sizes before the edit; the ranges below are drawn from them.
        const int rows = table.numRows(), columns = table.numColumns();
        switch (in.takeInRange(0, 14)) {
          case 0:
            if (rows > 0 && columns > 0) {
                const int r = in.takeInRange(0, rows - 1);
                const int c = in.takeInRange(0, columns - 1);
                table.setValue(r, c, makeValue(in, next++).datum());
            }
            break;
          case 1: {
            tukp::TableError error;
            // Draws from one below the first index to one past the last, so both ends are tried
            // from outside. The call must succeed exactly when both indexes are in range.
            const int        r = in.takeInRange(-1, rows);
            const int        c = in.takeInRange(-1, columns);
            const int        rc =
                table.setValueChecked(&error, r, c, makeValue(in, next++).datum());
            FUZZ_CHECK((rc == 0)
                       == (r >= 0 && r < rows && c >= 0 && c < columns));
          } break;
          case 2:
            if (rows < k_MAX_ROWS) {
                // A count of 0 is drawn too, so an insert of nothing is among the edits.
                table.insertRows(IndexRange{in.takeInRange(0, rows),
                                            in.takeInRange(0, 3)});
            }
            break;
          case 3:
            if (rows < k_MAX_ROWS) {
                // The writer's scope ends before the shadows are checked below, so whatever it
                // still does on destruction is done by then.
                kyrma::ManagedPtr<tukp::WindowWriter> writer;
                table.insertRows(&writer, IndexRange{in.takeInRange(0, rows),
                                                     in.takeInRange(0, 3)});
                // Some cells are left unwritten; the shadow takes those from the table as well,
                // because the whole rows are new.
                for (int i = 0; i < writer->numRows(); ++i) {
                    for (int c = 0; c < writer->numColumns(); ++c) {
                        if (in.takeBool()) {
                            writer->setValue(i, c, makeValue(in, next++).datum());
                        }
                    }
                }
            }
            break;
          case 4:
            if (rows > 0) {
                const int p = in.takeInRange(0, rows - 1);
                table.removeRows(IndexRange{p, in.takeInRange(0, rows - p)});
            }
            break;
          case 5:
            if (rows > 0) {
                table.moveRows(takeMove(in, rows));
            }
            break;
          case 6: {
            // With no rows the order is empty, and the call is still made.
            const std::vector<IndexRange> order = takeOrder(in, rows);
            table.moveRows(tukt::Span<IndexRange>(order));
          } break;
          case 7:
            if (columns < k_MAX_COLUMNS) {
                if (in.takeBool()) {
                    table.insertCols(IndexRange{in.takeInRange(0, columns),
                                                in.takeInRange(0, 2)});
                }
                else {
                    // Only four names, a to d, so columns can share a name.
                    const tukp::ColumnInfo info(
                        std::string(1, char('a' + in.takeInRange(0, 3))),
                        tukp::ColumnType::e_ANY);
                    table.insertCols(in.takeInRange(0, columns), &info, 1);
                }
            }
            break;
          case 8:
            if (columns > 0) {
                const int p = in.takeInRange(0, columns - 1);
                table.removeCols(IndexRange{p, in.takeInRange(0, columns - p)});
            }
            break;
          case 9:
            if (columns > 0) {
                table.moveCols(takeMove(in, columns));
            }
            break;
          case 10: {
            const std::vector<IndexRange> order = takeOrder(in, columns);
            table.moveCols(tukt::Span<IndexRange>(order));
          } break;
          case 11: {
            // The window may start at the very end, and then has no rows or no columns.
            const int r  = in.takeInRange(0, rows);
            const int c  = in.takeInRange(0, columns);
            const int nr = in.takeInRange(0, rows - r);
            const int nc = in.takeInRange(0, columns - c);
            kyrma::ManagedPtr<tukp::WindowWriter> writer;
            table.windowWriter(&writer, CellRange{r, nr, c, nc});
            for (int i = 0; i < nr; ++i) {
                for (int k = 0; k < nc; ++k) {
                    if (in.takeBool()) {
                        writer->setValue(i, k, makeValue(in, next++).datum());
                    }
                }
            }
          } break;
          case 12:
            // At most three transactions are open at once; `depth` pairs each end with a begin.
            if (depth < 3) {
                table.beginTransaction();
                ++depth;
            }
            break;
          case 13:
            if (depth > 0) {
                table.endTransaction();
                --depth;
            }
            break;
          default:
            if (rows < k_MAX_ROWS) {
                table.appendRows(in.takeInRange(0, 2));
            }
            break;
        }
        // Inside a transaction the shadows may lag behind the table, so they are compared only
        // when none is open.
        if (depth == 0) {
            for (int i = 0; i < observers; ++i) {
                shadows[i].check(table);
            }
        }
    }
    // Transactions still open when the input ends are closed here, so that the final comparison
    // sees their events.
    while (depth-- > 0) {
        table.endTransaction();
    }
    for (int i = 0; i < observers; ++i) {
        shadows[i].check(table);
        FUZZ_CHECK(shadows[i].delivered == shadows[0].delivered);
    }
}

// The keys of the indexed table's part.
kemd::ManagedDatum takeKey(FuzzInput &in)
{
    kemd::ManagedDatum key(allocator());
    // Ten numbers for all kinds of key, so that keys repeat often and lookups hit.
    const int          n = in.takeInRange(0, 9);
    switch (in.takeInRange(0, 4)) {
      case 0:
        key.adopt(kemd::Datum::createInteger(n));
        break;
      case 1:
        key.adopt(kemd::Datum::createDouble(n));
        break;
      case 2:
        key.adopt(kemd::Datum::createDouble(std::nan("")));
        break;
      case 3:
        // Odd numbers give 20 characters and even ones 2, so 3 gives twenty times 'n'.
        key.adopt(kemd::Datum::copyString(
            std::string(n % 2 ? 20 : 2, char('k' + n)), allocator()));
        break;
      default:
        break;  // null
    }
    return key;
}

// The model's map, its `find` and `sameKey` all rest on this order, so it decides which keys count
// as equal in the reference.
typedef tukt::DatumOrderingVisitor::KeyLess KeyLess;

// The reference: keys in the key order, each with the order it was
// entered in; the rows list the entry of each row.
struct KeyModel {
    // Owns its keys: `enter` clones them, `forget` and the destructor destroy them. A multimap
    // keeps equal keys in the order they were entered.
    std::multimap<kemd::Datum, long, KeyLess> keys;
    // Rows shift with inserts and removals while entry numbers stay, so such edits need not
    // renumber the map.
    std::vector<long>                          rowEntries;  // by row
    long                                       nextEntry = 0;

    ~KeyModel()
    {
        // The keys are destroyed while still in the map; that works because the map compares
        // nothing when it is torn down.
        for (const auto &entry : keys) {
            kemd::Datum::destroy(entry.first, allocator());
        }
    }

    int rowOf(long entry) const
    {
        const auto it = std::find(rowEntries.begin(), rowEntries.end(), entry);
        FUZZ_CHECK(it != rowEntries.end());
        return int(it - rowEntries.begin());
    }

    // The row the table must find for `key`, -1 when none.
    int find(const kemd::Datum &key) const
    {
        // Of several equal keys the first entered wins, not the topmost row. Two null rows
        // inserted one after the other at row 0 give entries 1, 0 from the top, so null is found
        // at row 1.
        const auto it = keys.lower_bound(key);
        if (it == keys.end() || KeyLess()(key, it->first)) {
            return -1;
        }
        return rowOf(it->second);
    }

    // The caller must store the returned number in `rowEntries`, or the key belongs to no row.
    long enter(const kemd::Datum &key)
    {
        keys.emplace(kemd::Datum::clone(key, allocator()), nextEntry);
        return nextEntry++;
    }

    std::multimap<kemd::Datum, long, KeyLess>::iterator entryOf(long entry)
    {
        // The map is ordered by key, so an entry number can only be found by walking it.
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (it->second == entry) {
                return it;
            }
        }
        FUZZ_CHECK(false);
        return keys.end();
    }

    void forget(long entry)
    {
        const auto it = entryOf(entry);
        // The erase goes by iterator and so does not compare the key that was just destroyed. The
        // caller takes the number out of `rowEntries`.
        kemd::Datum::destroy(it->first, allocator());
        keys.erase(it);
    }
};

// Types are compared as well, because an integer and an equal double tie in the key order, yet a
// read must return the kind that was written. The order is used in place of == so that NaN can
// match itself.
bool sameKey(const kemd::Datum &lhs, const kemd::Datum &rhs)
{
    return lhs.type() == rhs.type() && !KeyLess()(lhs, rhs)
           && !KeyLess()(rhs, lhs);
}

// Makes each edit on the table and on the model, then compares the whole key column after every
// step.
void fuzzIndexedTable(FuzzInput &in)
{
    tukb::IndexedTable table(tukp::ColumnId("id", allocator()), allocator());
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("v", tukp::ColumnType::e_ANY),
        tukp::ColumnInfo("id", tukp::ColumnType::e_ANY)};
    table.insertCols(0, columns, 2);
    // The key column is given by name before any column exists; it must resolve to 1 once "id" is
    // inserted second.
    FUZZ_CHECK(table.keyColumn().resolvedIndex() == 1);
    KeyModel model;
    for (int step = 0; step < 200 && in.remaining() > 0; ++step) {
        const int rows = table.numRows();
        switch (in.takeInRange(0, 5)) {
          case 0:
          case 1: {
            const kemd::ManagedDatum key = takeKey(in);
            // Asked before the model takes in the key; afterwards the key would be found every
            // time.
            const int                expected = model.find(key.datum());
            bool                     added    = false;
            const int row = table.getAddRowNumber(key.datum(), &added);
            FUZZ_CHECK(added == (expected < 0));
            if (expected >= 0) {
                FUZZ_CHECK(row == expected);
            }
            else {
                // A new key goes into a row appended at the end, so its index is the row count
                // from before the call.
                FUZZ_CHECK(row == rows);
                model.rowEntries.push_back(model.enter(key.datum()));
            }
          } break;
          case 2:
            if (rows > 0) {
                const int                r   = in.takeInRange(0, rows - 1);
                const kemd::ManagedDatum key = takeKey(in);
                kemd::ManagedDatum       buffer;
                // Read before the write replaces the old key. A write that compares equal keeps
                // the entry; any other gives the row a new number, which places it behind equal
                // keys entered earlier.
                const bool unchanged = *table.valuePtr(&buffer, r, 1)
                                       == key.datum();
                table.setValue(r, 1, key.datum());
                if (!unchanged) {
                    // The old entry must go first, since the next line overwrites the only record
                    // of its number.
                    model.forget(model.rowEntries[r]);
                    model.rowEntries[r] = model.enter(key.datum());
                }
            }
            break;
          case 3:
            if (rows < k_MAX_ROWS) {
                const int p = in.takeInRange(0, rows);
                const int n = in.takeInRange(0, 2);
                table.insertRows(IndexRange{p, n});
                // New rows are entered from the top down: two rows at 1 with next number 5 put
                // entry 5 at row 1 and 6 at row 2.
                for (int i = 0; i < n; ++i) {
                    model.rowEntries.insert(
                        model.rowEntries.begin() + p + i,
                        model.enter(kemd::Datum::createNull()));
                }
            }
            break;
          case 4:
            if (rows > 0) {
                const int p = in.takeInRange(0, rows - 1);
                const int n = in.takeInRange(0, rows - p);
                table.removeRows(IndexRange{p, n});
                // All entries are forgotten before the numbers are erased, because p + i names the
                // right row only while `rowEntries` is whole.
                for (int i = 0; i < n; ++i) {
                    model.forget(model.rowEntries[p + i]);
                }
                model.rowEntries.erase(model.rowEntries.begin() + p,
                                       model.rowEntries.begin() + p + n);
            }
            break;
          default: {
            const kemd::ManagedDatum key = takeKey(in);
            // For a missing key both sides must give -1.
            FUZZ_CHECK(table.getRowNumber(key.datum())
                       == model.find(key.datum()));
          } break;
        }
        FUZZ_CHECK(table.numRows() == int(model.rowEntries.size()));
        // Checking every row after each step shows keys that an insert or removal left at the
        // wrong row, even if no lookup asks for them.
        for (int r = 0; r < table.numRows(); ++r) {
            kemd::ManagedDatum buffer;
            FUZZ_CHECK(sameKey(*table.valuePtr(&buffer, r, 1),
                               model.entryOf(model.rowEntries[r])->first));
        }
    }
}

}  // namespace

// The first draw picks the part to run. Tables, shadows and model are local to it, so nothing but
// the shared allocator lasts from one input to the next.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput in(data, size);
    if (in.takeBool()) {
        fuzzIndexedTable(in);
    }
    else {
        fuzzBasicTable(in);
    }
    return 0;
}

}  // namespace fuzz_storedtable
