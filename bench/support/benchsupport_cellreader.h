#ifndef INCLUDED_BENCHSUPPORT_CELLREADER
#define INCLUDED_BENCHSUPPORT_CELLREADER

// An observer that reads every cell each event of a table reports, as a
// live subscriber does: the view benchmarks time their writes with the
// cost of someone reading what changed.  Header only.
//
//   benchsupport::CellReader reader(view.get());
//   view->appendObserver(&reader);

#include <tukp_table.h>
#include <tukp_tableobserver.h>
#include <tukt_tableevent.h>

#include <kemd_manageddatum.h>

#include <benchmark/benchmark.h>

namespace benchsupport {

class CellReader : public tukp::TableObserver {
  public:
    explicit CellReader(const tukp::Table *view) : d_view_p(view) {}
    void setEventPending(const tukp::Table *) override {}
    bool isEventPending() const override { return false; }
    void processEvent(const tukp::Table *, const tukt::TableEvent &event) override
    {
        for (const tukt::CellRange &cells : event.cellUpdates) {
            for (int r = cells.rowStart; r < cells.rowStart + cells.rowCount; ++r) {
                for (int c = cells.columnStart;
                     c < cells.columnStart + cells.columnCount; ++c) {
                    benchmark::DoNotOptimize(d_view_p->valuePtr(&d_scratch, r, c));
                }
            }
        }
    }

  private:
    const tukp::Table *d_view_p;
    kemd::ManagedDatum d_scratch;
};

}  // namespace benchsupport

#endif
