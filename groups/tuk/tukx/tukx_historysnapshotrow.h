#ifndef INCLUDED_TUKX_HISTORYSNAPSHOTROW
#define INCLUDED_TUKX_HISTORYSNAPSHOTROW

// Where the row history view takes a snapshot's values from, when one is
// installed: `evaluate` computes the snapshot of one row from its current
// and previous values, a table of the row's existing snapshot rows (oldest
// first) and the number of snapshots taken so far; the view then reads the
// snapshot through the data-row side, column by column.  Without one the
// view copies the current row.
//
// Thread safety: one thread at a time, the view's.

#include <tukp_datarow.h>

namespace tukp {
class Table;
}

namespace tukx {

class HistorySnapshotRow : public tukp::DataRow {
  public:
    ~HistorySnapshotRow() override;

    // Resolves what the snapshot row refers to against `table`.
    virtual void attach(const tukp::Table &table) = 0;

    // Computes the snapshot of one row.
    virtual void evaluate(const tukp::DataRow &current,
                          const tukp::DataRow &previous,
                          const tukp::Table   &history,
                          double               snapshotCount) = 0;
};

}  // namespace tukx

#endif
