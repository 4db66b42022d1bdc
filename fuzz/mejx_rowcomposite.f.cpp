// The row-composite view that scripts fill with "appendSegment",
// "setBases", "removeSegment", "clear" and "disableHeaderCorrection" in any
// order, over three tables (one or two columns) that the input edits.  A
// model keeps the segment list: after every step the view must show the
// segments' rows stacked in order (column 0 carries each base row's id),
// be as wide as its widest segment, count one dependency use per segment
// and be linked to exactly the tables it uses.  Every step reaches the
// view's observers as at most one event, and as exactly one when the
// shown rows changed.

#include <mejx_basictable.h>
#include <mejx_rowcompositeview.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_table.h>

#include <tukt_indexrange.h>
#include <tukt_tableevent.h>

#include <zuku_datumutil.h>
#include <zuku_reader.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_countingobserver.h"
#include "support/fuzz_input.h"

namespace fuzz_mejx_rowcomposite {
namespace {

using fuzz_countingobserver::CountingObserver;

// Segment numbers in the model index `bases` directly, so each draw of a table must stay in 0 to
// k_TABLES - 1.
const int k_TABLES = 3;

// One input table with the model of its content. `ids` mirrors column 0 in row order and must be
// changed with each stored row. `object` hosts a raw pointer to `table`; being declared later, it
// is destroyed first.
struct Base {
    std::unique_ptr<mejx::BasicTable>       table;
    std::unique_ptr<zukp::TestScriptObject> object;
    std::vector<int>                        ids;
    int                                     width = 1;

    // Built from the raw pointer, so ownership stays here and the Base must outlive the datum's
    // use.
    kemd::Datum datum() const
    {
        return zuku::DatumUtil::createScriptObject(object.get());
    }
};

// The ids the view shows in column 0, row by row.
std::vector<int> shown(const tukp::Table &view)
{
    std::vector<int> out;
    for (int r = 0; r < view.numRows(); ++r) {
        kemd::ManagedDatum value;
        view.getValue(&value, r, 0);
        // Ids start at 0 and only rise, so -1 matches no model row and a cell without an integer
        // fails the comparison.
        out.push_back(value.datum().type() == kemd::Datum::e_INTEGER
                          ? value.datum().theInteger()
                          : -1);
    }
    return out;
}

// A table may be listed more than once and then contributes its rows each time: with ids {0, 1}
// and {2}, segments {1, 0, 1} give {2, 0, 1, 2}.
std::vector<int> expected(const std::vector<Base> &bases,
                          const std::vector<int>  &segments)
{
    std::vector<int> out;
    for (int segment : segments) {
        const std::vector<int> &ids = bases[segment].ids;
        out.insert(out.end(), ids.begin(), ids.end());
    }
    return out;
}

// Compares the view with the model after a step. An empty segment list is a valid state, for which
// the view must have no rows, no columns and no links.
void check(const mejx::RowCompositeView &view,
           const mejpi::TestContext     &context,
           const std::vector<Base>      &bases,
           const std::vector<int>       &segments)
{
    const tukp::Table &table = *view.table();
    FUZZ_CHECK(shown(table) == expected(bases, segments));
    int width = 0;
    for (int segment : segments) {
        width = std::max(width, bases[segment].width);
    }
    FUZZ_CHECK(table.numColumns() == width);
    FUZZ_CHECK(view.segmentList().size() == segments.size());
    // Goes over the tables, not the segments, so that a table which has just lost its last segment
    // is seen to be unlinked. Segments {2, 0, 2} mean uses of 1, 0 and 2.
    for (int t = 0; t < k_TABLES; ++t) {
        const int uses = int(std::count(segments.begin(), segments.end(), t));
        FUZZ_CHECK(view.dependencyCount(bases[t].table.get()) == uses);
        FUZZ_CHECK(context.isLinked(bases[t].table->nodeId(), view.nodeId()) ==
                   (uses > 0));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput          in(data, size);
    mejpi::TestContext context;
    std::vector<Base>  bases(k_TABLES);
    // Shared by the three tables and never reused, so a row shown from the wrong table or in the
    // wrong place cannot pass for the right one.
    int                nextId = 0;
    for (int t = 0; t < k_TABLES; ++t) {
        Base &base = bases[t];
        base.table = std::make_unique<mejx::BasicTable>(
            nullptr, &context, nullptr, "t" + std::to_string(t));
        base.table->registerWithContext();
        base.object = std::make_unique<zukp::TestScriptObject>();
        base.object->setHostedObject(base.table.get());
        base.width = 1 + in.takeInRange(0, 1);
        tukb::BasicTable *stored = base.table->basicTable();
        // Only column 0 gets values; "extra" is there to make the widths differ.
        for (int c = 0; c < base.width; ++c) {
            tukp::ColumnInfo info(c ? "extra" : "id", tukp::ColumnType::e_INT);
            stored->insertCols(c, &info, 1);
        }
        const int rows = in.takeInRange(0, 4);
        for (int r = 0; r < rows; ++r) {
            stored->appendRows(1);
            stored->setValue(r, 0, kemd::Datum::createInteger(nextId));
            base.ids.push_back(nextId++);
        }
    }
    {
        // The inner scope destroys the view before the tables and the context it was built on.
        mejx::RowCompositeView view(nullptr, &context, nullptr, "v");
        view.registerWithContext();
        CountingObserver counter;
        view.table()->appendObserver(&counter);
        std::vector<int> segments;
        for (int step = 0; step < 48 && in.remaining() > 0; ++step) {
            // Both are taken before the operation is drawn, since the event rule compares the
            // state on either side of one step.
            const int              before = counter.events;
            const std::vector<int> old    = shown(*view.table());
            // Eight values for six operations: appends and table edits get two values each, the
            // others one.
            switch (in.takeInRange(0, 7)) {
              case 0:
              case 1: {
                const int          t = in.takeInRange(0, k_TABLES - 1);
                kemd::ManagedDatum result;
                view.appendSegment(&result, bases[t].datum());
                segments.push_back(t);
              } break;
              case 2: {
                // The list, arena and reader end with this case, before check() reads the view, so
                // the view must not depend on them afterwards.
                zukp::TestScriptObject list(zukp::ScriptObject::e_ARRAY);
                std::vector<int>       given;
                const int              count = in.takeInRange(0, 4);
                for (int i = 0; i < count; ++i) {
                    // The number is recorded first and read back for the datum, which keeps model
                    // and script list in the same order. A count of 0 passes an empty list, after
                    // which no segment may remain.
                    given.push_back(in.takeInRange(0, k_TABLES - 1));
                    list.pushElement(bases[given.back()].datum());
                }
                // A reader never frees: it lives in an arena, as in a call.
                kemma::LocalSequentialAllocator<1024> arena;
                kemd::ManagedDatum                    result;
                const zuku::Reader                    reader(
                    &arena, zuku::DatumUtil::createScriptObject(&list));
                view.setBases(&result, reader);
                segments = given;
              } break;
              case 3: {
                const int n     = int(segments.size());
                // Reaches one past either end: with n = 2 the draws are -1 to 2, and -1 and 2 must
                // leave the view unchanged. With no segments both possible draws are out of range.
                const int index = in.takeInRange(-1, n);
                view.removeSegment(index);
                if (index >= 0 && index < n) {
                    segments.erase(segments.begin() + index);
                }
              } break;
              case 4:
                view.clear();
                segments.clear();
                break;
              case 5:
                // The model does not change, so the same rows and width must still be shown.
                view.disableHeaderCorrection();
                break;
              default: {
                // Any table may be edited, used or not. One without segments must leave the shown
                // rows alone, and one listed twice must still cause a single event.
                Base             &base   = bases[in.takeInRange(0, k_TABLES - 1)];
                tukb::BasicTable *stored = base.table->basicTable();
                const int         rows   = int(base.ids.size());
                // One transaction: the insert and its id are one event.
                stored->beginTransaction();
                // An empty table has no row to remove, so it always takes the insert. The position
                // may equal `rows`, which adds at the end.
                if (in.takeBool() || rows == 0) {
                    const int at = in.takeInRange(0, rows);
                    stored->insertRows(tukt::IndexRange{at, 1});
                    stored->setValue(at, 0, kemd::Datum::createInteger(nextId));
                    base.ids.insert(base.ids.begin() + at, nextId++);
                }
                else {
                    const int at = in.takeInRange(0, rows - 1);
                    stored->removeRows(tukt::IndexRange{at, 1});
                    base.ids.erase(base.ids.begin() + at);
                }
                stored->endTransaction();
              } break;
            }
            check(view, context, bases, segments);
            const int events = counter.events - before;
            FUZZ_CHECK(events <= 1);
            // The reverse is not required: an event without a visible change is accepted.
            if (shown(*view.table()) != old) {
                FUZZ_CHECK(events == 1);
            }
        }
        // The counter is declared after the view and so is destroyed first; it must be detached
        // while both exist.
        view.table()->removeObserver(&counter);
    }
    return 0;
}

}  // namespace fuzz_mejx_rowcomposite
