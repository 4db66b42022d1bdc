// The relational view (tukx::RelationalTableTransformer) over a scripted
// base table with two relational columns served by test join servers,
// driven by a fuzzed script: base row inserts, deletes and moves (both
// move encodings), writes of the join key and of a plain column, column
// inserts and removals of an extra column, partner changes of either
// server, and pending announcements interleaved with base events and the
// other server's changes.  Whenever nothing is pending, the view's mirror
// (a shadow replaying its events) must equal the view, the view must equal
// a brute-force nested expansion, and the view's invariant checker must
// pass.  A join column index over the key column is kept in step with the
// same events and must equal a rebuild from scratch.

#include <fuzz_input.h>

#include <tukx_joincolumnindex.h>
#include <tukx_relationalserver.h>
#include <tukx_relationaltabletransformer.h>
#include <tukx_testrelationalserver.h>
#include <tukx_testscriptedtable.h>
#include <tukx_testtableshadow.h>

#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_relational_events {

namespace {

using kemd::Datum;
using tukx::TestRelationalServer;
using tukx::TestScriptedTable;
using Ints  = std::vector<int>;
using Line  = std::vector<std::string>;
using Lines = std::vector<Line>;

// Tested before an insert of one to three rows, so the base can exceed it: 15 rows still pass and
// may become 18.
const int k_MAX_ROWS = 16;
// Keys and partner values are both drawn from 0 to 3, so matches and repeated keys are frequent.
const int k_KEYS     = 4;

// Cells are compared as text: this output has to agree with TestTableShadow::cellText, which
// renders the other side of the comparisons.
std::string textOf(const Datum &datum)
{
    std::ostringstream stream;
    datum.print(stream, 0, -1);
    return stream.str();
}

// Passes base events on to the index and ignores pending marks, since the index changes only when
// an event arrives. The index is borrowed and must outlive the registration.
class IndexFeeder : public tukp::TableObserver {
  public:
    explicit IndexFeeder(tukx::JoinColumnIndex *index) : d_index(index) {}
    void setEventPending(const tukp::Table *) override {}
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        d_index->processEvent(event);
    }
    bool isEventPending() const override { return false; }

  private:
    tukx::JoinColumnIndex *d_index;
};

// What the harness remembers of a view column. The server belongs to the view once added. A
// fixedCount of -1 lets the number of matches decide how many rows a base row gives.
struct Column {
    TestRelationalServer *server;
    bool                  visible;
    int                   fixedCount;
};

// Expands each base row from one partial line that every relational column multiplies in turn. Two
// entries in the first column and three in the second give six lines, the second column varying
// fastest.
Lines bruteForce(const TestScriptedTable &base, const std::vector<Column> &columns)
{
    Lines out;
    const int key = base.columnIndex("key");
    for (int r = 0; r < base.numRows(); ++r) {
        Lines partial{Line()};
        for (int c = 0; c < base.numColumns(); ++c) {
            partial[0].push_back(tukx::TestTableShadow::cellText(base, r, c));
        }
        for (const Column &column : columns) {
            const Ints entries = column.server->entriesForCell(base, r, key);
            // With a fixed count of 2 and one entry, the second line shows #BADVAL; with a count
            // of 1 and three entries, only the first is used.
            const int  m       = column.fixedCount >= 0 ? column.fixedCount
                                                        : int(entries.size());
            Lines next;
            for (const Line &line : partial) {
                for (int p = 0; p < m; ++p) {
                    Line extended = line;
                    // A hidden column adds no cell, yet it still multiplies the rows.
                    if (column.visible) {
                        extended.push_back(
                            p < int(entries.size())
                                ? textOf(Datum::createInteger(entries[p]))
                                : textOf(Datum::createStringRef("#BADVAL",
                                                                nullptr)));
                    }
                    next.push_back(extended);
                }
            }
            // A count of 0 leaves nothing here, so later columns have nothing to extend and the
            // base row disappears from the result.
            partial.swap(next);
        }
        out.insert(out.end(), partial.begin(), partial.end());
    }
    return out;
}

Lines viewLines(const tukp::Table &view)
{
    Lines out;
    for (int r = 0; r < view.numRows(); ++r) {
        Line line;
        for (int c = 0; c < view.numColumns(); ++c) {
            line.push_back(tukx::TestTableShadow::cellText(view, r, c));
        }
        out.push_back(line);
    }
    return out;
}

// Rows are visited in ascending order, so each key's list is ascending, and the index must hold
// its rows in that order to compare equal. Without a key column the map is empty.
std::map<std::string, Ints> indexFromScratch(const TestScriptedTable &base)
{
    std::map<std::string, Ints> rows;
    const int key = base.columnIndex("key");
    for (int r = 0; key >= 0 && r < base.numRows(); ++r) {
        rows[tukx::TestTableShadow::cellText(base, r, key)].push_back(r);
    }
    return rows;
}

// An entry left behind with no rows shows up as a key that the rebuild lacks, so the index has to
// drop a key along with its last row.
std::map<std::string, Ints> indexContents(const tukx::JoinColumnIndex &index)
{
    std::map<std::string, Ints> rows;
    for (const auto &entry : index.entries()) {
        rows[textOf(entry.first)] =
            Ints(entry.second->rows.begin(), entry.second->rows.end());
    }
    return rows;
}

Ints takePartners(FuzzInput *input)
{
    Ints partners(input->takeInRange(0, 5));
    for (int &value : partners) {
        value = input->takeInRange(0, k_KEYS - 1);
    }
    return partners;
}

Datum takeKey(FuzzInput *input)
{
    const int key = input->takeInRange(0, k_KEYS);
    // One value in five is no integer: it matches nothing.
    return key == k_KEYS ? Datum::createStringRef("none", nullptr)
                         : Datum::createInteger(key);
}

// One drawn number fills the whole row, then the key cell is overwritten. The width follows the
// current columns, so the row fits with or without the extra one. The base must have a key column,
// which the script never removes.
std::vector<Datum> takeRow(FuzzInput *input, const TestScriptedTable &base)
{
    std::vector<Datum> row(std::size_t(base.numColumns()),
                           Datum::createInteger(input->takeInRange(0, 9)));
    const int key = base.columnIndex("key");
    row[key]      = takeKey(input);
    return row;
}

// A Fisher-Yates shuffle, so every permutation can occur. For size 3, drawing 0 and 0 turns 0,1,2
// into 2,1,0 and then 1,2,0. Sizes 0 and 1 draw nothing.
Ints takeOrder(FuzzInput *input, int size)
{
    Ints order(size);
    std::iota(order.begin(), order.end(), 0);
    for (int i = size - 1; i > 0; --i) {
        std::swap(order[i], order[input->takeInRange(0, i)]);
    }
    return order;
}

// One base change; false when none was made.
void baseStep(FuzzInput *input, TestScriptedTable *base)
{
    const int rows = base->numRows();
    // Looked up at each step because inserting, removing or moving the extra column can shift the
    // key.
    const int key  = base->columnIndex("key");
    switch (input->takeInRange(0, 6)) {
      case 0:
        if (rows < k_MAX_ROWS) {
            std::vector<std::vector<Datum>> added;
            const int count = input->takeInRange(1, 3);
            for (int i = 0; i < count; ++i) {
                added.push_back(takeRow(input, *base));
            }
            base->insertRows(input->takeInRange(0, rows), added);
        }
        break;
      case 1:
        if (rows) {
            const int at = input->takeInRange(0, rows - 1);
            // The count stops at the end of the table: with 5 rows and a start of 3, it is 1 or 2.
            base->removeRows(at, input->takeInRange(1, rows - at));
        }
        break;
      case 2:
        base->moveRows(takeOrder(input, rows), input->takeInRange(0, 1));
        break;
      case 3:
      case 4:
        if (rows) {
            base->setCells(input->takeInRange(0, rows - 1), key,
                           {takeKey(input)});
        }
        break;
      case 5:
        if (rows) {
            // Picks a column that is not the key. One exists at all times, as only the extra
            // column is ever removed.
            base->setCells(input->takeInRange(0, rows - 1), key == 0 ? 1 : 0,
                           {Datum::createInteger(input->takeInRange(0, 9))});
        }
        break;
      default:
        // The extra column comes and goes, before or after the key.
        if (base->columnIndex("extra") < 0) {
            base->insertColumn(input->takeInRange(0, base->numColumns()),
                               "extra");
        }
        else if (input->takeBool()) {
            base->removeColumns(base->columnIndex("extra"), 1);
        }
        else {
            // Reached only while the extra column exists, but the new order of the other two stays
            // after it is removed.
            base->moveColumns(takeOrder(input, base->numColumns()),
                              input->takeInRange(0, 1));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput input(data, size);

    auto table = kyrma::ManagedPtrUtil::make<TestScriptedTable>(
        nullptr, std::vector<std::string>{"name", "key"});
    const int initial = input.takeInRange(0, 6);
    for (int r = 0; r < initial; ++r) {
        table->appendRow({Datum::createInteger(r), takeKey(&input)});
    }
    // Taken before the table is moved into the view, which leaves the managed pointer empty. The
    // script changes the base through this pointer.
    TestScriptedTable *base = table.get();
    tukx::RelationalTableTransformer view(
        true, nullptr, kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    tukx::JoinColumnIndex index(base, "key");
    // The initial rows were appended before the feeder was attached, so they enter the index here
    // and not through events.
    index.build();
    IndexFeeder feeder(&index);
    base->appendObserver(&feeder);

    std::vector<Column> columns;
    for (int j = 0; j < 2; ++j) {
        const bool outer   = input.takeBool();
        // One draw in four fixes the count at 0, 1 or 2.
        const int  fixed   = input.takeInRange(0, 3) == 0
                                 ? input.takeInRange(0, 2) : -1;
        const bool visible = input.takeInRange(0, 3) != 0;
        auto server = kyrma::ManagedPtrUtil::make<TestRelationalServer>(
            nullptr, "key", takePartners(&input), outer, fixed);
        TestRelationalServer *raw = server.get();
        FUZZ_CHECK(view.addColumn(j == 0 ? "a" : "b", visible,
                                  kyrma::ManagedPtr<tukx::RelationalServer>(
                                      std::move(server)))
                   == 0);
        columns.push_back(Column{raw, visible, fixed});
    }
    // Created after both columns are added, so it replays only what the script causes.
    tukx::TestTableShadow shadow(&view);
    view.appendObserver(&shadow);

    for (int step = 0; step < 40 && input.remaining() > 0; ++step) {
        switch (input.takeInRange(0, 3)) {
          case 0:
          case 1:
            baseStep(&input, base);
            break;
          case 2:
            columns[input.takeInRange(0, 1)].server->setPartners(
                takePartners(&input));
            break;
          default: {
            // Announcements, then base events and the other server's change
            // while the first is pending, then its delivery.
            TestRelationalServer *first  = columns[input.takeInRange(0, 1)].server;
            // Always the server that has not announced, so its change can arrive while the first
            // one is pending.
            TestRelationalServer *second = columns[0].server == first
                                               ? columns[1].server
                                               : columns[0].server;
            first->announce();
            const int events = input.takeInRange(0, 3);
            for (int e = 0; e < events; ++e) {
                // The mark goes straight to the view, and baseStep may then do nothing, for
                // instance when asked to remove rows from an empty base. Such a mark is still
                // there after the delivery.
                if (input.takeBool()) {
                    view.setEventPending(base);
                }
                baseStep(&input, base);
            }
            if (input.takeBool()) {
                second->setPartners(takePartners(&input));
            }
            // Runs on every path through this case, so no announcement outlives its step.
            first->deliver(takePartners(&input));
          }
        }
        if (view.isSomethingPending()) {
            // A mark without an event: the base delivers an empty one.
            base->emit(tukt::TableEvent());
        }
        FUZZ_CHECK(!view.isSomethingPending());
        FUZZ_CHECK(shadow.failure().empty());
        FUZZ_CHECK(view.checkInvariants().empty());
        // The expected lines come from the base and the servers alone, and row order counts as
        // well as content.
        FUZZ_CHECK(viewLines(view) == bruteForce(*base, columns));
        FUZZ_CHECK(index.isConsistent());
        FUZZ_CHECK(indexContents(index) == indexFromScratch(*base));
    }
    // The shadow and the feeder are destroyed before the view, so both are detached first;
    // otherwise the tables would keep pointers to dead observers.
    view.removeObserver(&shadow);
    base->removeObserver(&feeder);
    return 0;
}

}  // namespace fuzz_relational_events
