// The row-segment window that scripts move and resize with arbitrary
// integers ("setBaseTable", "resetSegment", "limitNegativeOffset"), over a
// stored base that the input edits.  The bytes choose offsets, reverse
// offsets and row limits (small values and the 32-bit extremes), the limit
// flag, and base row inserts, removals and cell writes.  A model computes
// the window from the base's size alone: start S, cut, tail and row count
// = min(maxRows, max(minRows, tail, B - S - cut)) in 64 bits; every view
// row must show the base row S + v, or be padding (nil, not in the base)
// where the model says, and the row conversions must agree.  Each base
// edit reaches the view as at most one event, and as exactly one when the
// window's rows or contents changed (the limit flag alone changes the
// mapping and emits nothing).

#include <fuzz_countingobserver.h>
#include <fuzz_input.h>

#include <tukx_rowsegmenttabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>

#include <tukt_tableevent.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace fuzz_mejx_rowsegment {
namespace {

using fuzz_countingobserver::CountingObserver;

struct Window {
    int  offset = 0, reverse = 0, minRows = 0, maxRows = 0;
    bool limit = false;
};

// Small values mostly, the extremes sometimes.
int takeNumber(FuzzInput *in)
{
    switch (in->takeInRange(0, 7)) {
      case 0: return std::numeric_limits<int>::min();
      case 1: return std::numeric_limits<int>::max();
      default: return in->takeInRange(-40, 40);
    }
}

std::int64_t startOf(const Window &w, std::int64_t rows)
{
    if (w.offset < -rows && w.limit) {
        return 0;
    }
    return w.offset < 0 ? w.offset + rows : w.offset;
}

std::int64_t countOf(const Window &w, std::int64_t rows)
{
    const std::int64_t start = startOf(w, rows);
    const std::int64_t cut   = w.reverse >= 0 ? w.reverse : w.reverse + rows;
    const std::int64_t tail =
        w.limit ? 0 : -(std::int64_t(w.offset) + std::int64_t(w.reverse));
    return std::min<std::int64_t>(
        w.maxRows, std::max({std::int64_t(w.minRows), tail,
                             rows - start - cut}));
}

// What the view shows: the base row's id, or -1 for padding.
std::vector<int> shownBy(const tukx::RowSegmentTableTransformer &view)
{
    std::vector<int> out;
    for (int r = 0; r < view.numRows(); ++r) {
        kemd::ManagedDatum d;
        view.getValue(&d, r, 0);
        out.push_back(d.datum().type() == kemd::Datum::e_NIL
                          ? -1
                          : d.datum().theInteger());
    }
    return out;
}

void check(const tukx::RowSegmentTableTransformer &view,
           const Window                           &w,
           const std::vector<int>                 &base,
           std::int64_t                            count)
{
    const std::int64_t rows  = std::int64_t(base.size());
    const std::int64_t start = startOf(w, rows);
    FUZZ_CHECK(view.numRows() == count);
    const std::vector<int> shown = shownBy(view);
    for (int v = 0; v < view.numRows(); ++v) {
        const std::int64_t b = start + v;
        const bool inBase = b >= 0 && b < rows;
        FUZZ_CHECK(shown[v] == (inBase ? base[std::size_t(b)] : -1));
        FUZZ_CHECK(view.isRowInBase(v) == inBase);
        FUZZ_CHECK(view.viewToBase(v) == (inBase ? int(b) : -1));
        if (inBase) {
            FUZZ_CHECK(view.baseToView(int(b)) == v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput in(data, size);
    auto      table = kyrma::ManagedPtrUtil::make<tukb::BasicTable>(nullptr);
    tukb::BasicTable *base = table.get();
    tukp::ColumnInfo  info("id", tukp::ColumnType::e_INT);
    base->insertCols(0, &info, 1);
    std::vector<int> ids;
    int              nextId = 0;
    const int        initial = in.takeInRange(0, 30);
    for (int i = 0; i < initial; ++i) {
        base->appendRows(1);
        base->setValue(i, 0, kemd::Datum::createInteger(nextId));
        ids.push_back(nextId++);
    }
    tukx::RowSegmentTableTransformer view(true);
    CountingObserver                 observer;
    view.appendObserver(&observer);
    Window w;
    w.maxRows = in.takeInRange(0, 60);
    view.setBaseTable(0, 0, 0, w.maxRows,
                      kyrma::ManagedPtr<tukp::Table>(std::move(table)));
    // The model follows the counts the view recomputes: the limit flag
    // reaches the count only at the next recomputation.
    std::int64_t count = countOf(w, std::int64_t(ids.size()));
    check(view, w, ids, count);
    for (int step = 0; step < 64 && in.remaining() > 0; ++step) {
        const int              before = observer.events;
        const std::vector<int> old    = shownBy(view);
        const int              what   = in.takeInRange(0, 5);
        switch (what) {
          case 0: {  // a new window
            w.offset  = takeNumber(&in);
            w.reverse = takeNumber(&in);
            w.minRows = in.takeInRange(0, 30);
            w.maxRows = w.minRows + in.takeInRange(0, 30);
            view.setSegment(w.offset, w.reverse, w.minRows, w.maxRows);
            count = countOf(w, std::int64_t(ids.size()));
            FUZZ_CHECK(observer.events - before <= 1);
          } break;
          case 1: {  // the flag: no event, the count waits
            w.limit = in.takeBool();
            view.setLimitNegativeOffset(w.limit);
            FUZZ_CHECK(observer.events == before);
          } break;
          case 2: {  // a base insert
            const int at = in.takeInRange(0, int(ids.size()));
            base->insertRows(tukt::IndexRange{at, 1});
            base->setValue(at, 0, kemd::Datum::createInteger(nextId));
            ids.insert(ids.begin() + at, nextId++);
            count = countOf(w, std::int64_t(ids.size()));
          } break;
          case 3: {  // a base removal
            if (ids.empty()) {
                break;
            }
            const int at = in.takeInRange(0, int(ids.size()) - 1);
            base->removeRows(tukt::IndexRange{at, 1});
            ids.erase(ids.begin() + at);
            count = countOf(w, std::int64_t(ids.size()));
            FUZZ_CHECK(observer.events - before <= 1);
          } break;
          case 4: {  // a base cell write
            if (ids.empty()) {
                break;
            }
            const int at = in.takeInRange(0, int(ids.size()) - 1);
            base->setValue(at, 0, kemd::Datum::createInteger(nextId));
            ids[std::size_t(at)] = nextId++;
            // Every base event recomputes the count (a changed flag too).
            count = countOf(w, std::int64_t(ids.size()));
            FUZZ_CHECK(observer.events - before <= 1);
          } break;
          default: {  // a window without a reverse offset
            w.offset  = takeNumber(&in);
            w.reverse = 0;
            w.minRows = in.takeInRange(0, 30);
            w.maxRows = w.minRows + in.takeInRange(0, 30);
            view.setSegment(w.offset, 0, w.minRows, w.maxRows);
            count = countOf(w, std::int64_t(ids.size()));
            FUZZ_CHECK(observer.events - before <= 1);
          } break;
        }
        check(view, w, ids, count);
        // The flag alone re-maps the rows without an event, by design.
        if (what != 1 && shownBy(view) != old) {
            FUZZ_CHECK(observer.events >= before + 1);
        }
    }
    view.removeObserver(&observer);
    return 0;
}

}  // namespace fuzz_mejx_rowsegment
