#ifndef INCLUDED_TUKX_ROWHISTORYTABLETRANSFORMER
#define INCLUDED_TUKX_ROWHISTORYTABLETRANSFORMER

// A read-only view that shows, for every base row, a bounded history of
// snapshots of the row (oldest first) followed by the row's current values
// (the current row).  A snapshot is taken when a base event updates the
// row, `recording` is set and a history condition fires for it; values
// come from the snapshot row when one is installed, else from the current
// row.  At most `maxRowSnapshots` snapshots are kept per row: the oldest
// makes room for the newest.  `setShowOnlyHistoryRows` hides every current
// row.  Every write is refused (checked: -2).
//
// Each base row has a record: a small matrix whose rows are versions,
// 0 and 1 the two live copies (current and previous, exchanged on every
// event), 2 and up the snapshots as a ring.
//
// The view owns its base and observes it until destruction.  Every base
// event refreshes every record: its cost is rows times columns.  An
// allocation failure while it handles a base event propagates as
// `std::bad_alloc`, the records first made anew from the base (the
// snapshots lost) and the whole row set replaced in one event; with memory
// still short, it shows no row until the next base event makes them.
// Thread safety: one thread at a time, the base's.
//
//   tukx::RowHistoryTableTransformer view(allocator, std::move(base));
//   view.addCondition(std::move(condition));
//   view.recording = true;

#include <tukx_historycondition.h>
#include <tukx_historysnapshotrow.h>

#include <tukpi_checkedreadtransformerpartialimp.h>

#include <tukxi_storagedatarow.h>

#include <tukb_nulltable.h>
#include <tukb_rowstore.h>

#include <tukp_indexrangeset.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <climits>
#include <memory>
#include <memory_resource>
#include <vector>

namespace tukx {

// The record of one base row.
struct RowHistoryTableTransformerRowInfo {
    explicit RowHistoryTableTransformerRowInfo(kyrma::Allocator *allocator);

    // Snapshots stored.
    int snapshots() const { return values.numRows() - 2; }
    // View rows.
    int viewRows() const { return snapshots() + (hideCurrent ? 0 : 1); }
    // The version of logical snapshot `k` (0 the oldest).
    int snapshotVersion(int k) const
    {
        return 2 + (k + ringHead) % snapshots();
    }

    tukb::RowStore                               values;
    int                                          firstViewRow;
    bool                                         changed;
    tukxi::StorageDataRow<tukb::RowStore>        current;
    tukxi::StorageDataRow<tukb::RowStore>        previous;
    bool                                         hideCurrent;
    std::pmr::vector<kemd::ManagedDatum>         states;
    double                                       snapshotCount;
    int                                          ringHead;
    tukp::IndexRangeSet                          changedColumns;
};

class RowHistoryTableTransformer
: public tukpi::CheckedReadTransformerPartialImp<RowHistoryTableTransformer> {
  public:
    typedef RowHistoryTableTransformerRowInfo RowInfo;

    // Takes over `base` (null: an empty table, logged), observes it and
    // makes one record per base row: the view starts as a copy of the
    // base.
    RowHistoryTableTransformer(kyrma::Allocator              *basicAllocator,
                               kyrma::ManagedPtr<tukp::Table> base);
    ~RowHistoryTableTransformer() override;

    // Appends `condition` and attaches it to the base.  No event.
    void addCondition(kyrma::ManagedPtr<HistoryCondition> condition);

    // Drops every condition and its states.  No event.
    void clearConditions();

    // Replaces the snapshot row (null: copies of the current row) and
    // attaches the new one.  No event.
    void setSnapshotRow(kyrma::ManagedPtr<HistorySnapshotRow> snapshotRow);

    // Drops every snapshot; emits the deletes of their rows (nothing when
    // there are none).
    void clearHistory();

    // Hides or shows every current row; emits the change (an empty event
    // without base rows).  Nothing when the value is unchanged.
    void setShowOnlyHistoryRows(bool value);

    // Sets the bound on the snapshots per row: a smaller bound drops the
    // oldest snapshots over it.  A negative bound is refused (logged, no
    // change).
    void setMaxRowSnapshots(int bound);

    int  maxRowSnapshots() const { return d_maxRowSnapshots; }
    bool showOnlyHistoryRows() const { return d_showOnlyHistoryRows; }

    // Snapshots are taken only while set.
    bool recording;

    // The record of base row `row` (in range), for tests and callers that read it.
    const RowInfo &rowInfo(int row) const { return *d_rows[std::size_t(row)]; }

    void setValue(int row, int column, const kemd::Datum &value) override;
    int  setValueChecked(tukp::TableError  *error,
                         int                row,
                         int                column,
                         const kemd::Datum &value) override;
    // The columns and the checked reads are those of
    // `tukpi::CheckedReadTransformerPartialImp`.
    int  numRows() const override { return d_viewRowCount; }
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    // Its columns and checked reads read `d_base` and `isInRange`.
    friend class tukpi::CheckedReadTransformerPartialImp<RowHistoryTableTransformer>;

    // The base is never null (a null one is replaced at construction).
    static constexpr bool k_BASE_MAY_BE_NULL = false;

    typedef std::pmr::vector<RowInfo *> Rows;

    bool isInRange(int row, int column) const
    {
        return row >= 0 && row < d_viewRowCount && column >= 0
               && column < numColumns();
    }

    RowInfo *createRow(int baseRow);
    // Both live versions of `row` from base row `baseRow`.
    void     fill(RowInfo *row, int baseRow);
    void     destroyRow(RowInfo *row);
    void     refresh(RowInfo *row, int baseRow);
    void     addSnapshot(RowInfo *row, const tukp::DataRow &source, int bound);
    // Puts the ring in order and drops the oldest snapshots over `bound`;
    // returns whether it reordered.
    bool     reorderAndTrim(RowInfo *row, int bound);
    // The first view rows from record `from` on, and the view row count.
    void     renumberFrom(int from);
    // The record holding view row `row`, null when none.
    const RowInfo *findRow(int row) const;
    // The cell of view row `row`.
    const kemd::Datum *cell(kemd::ManagedDatum *buffer, int row, int column) const;
    // Takes record `row`'s snapshot (step 8 of event processing).
    void     takeSnapshot(RowInfo *row);
    void     emitBuilt(const tukt::TableEventBuilder &builder);

    // The body of `processEvent` inside its scope.
    void processBaseEvent(const tukt::TableEvent &incoming);

    // Makes every record anew from the base (no snapshots), then emits
    // `event`'s column changes with the whole view replaced: its
    // `previousRows` rows deleted, every row shown now inserted.
    void resynchronize(const tukt::TableEvent &event, int previousRows);

    // Frees every record and shows no row until the next base event makes
    // them (`d_outOfStep`), emitting `event`'s column changes with the
    // `previousRows` rows deleted (nothing when both are empty); allocates
    // nothing of its own.
    void dropRecords(const tukt::TableEvent &event, int previousRows);

    // Frees every record; allocates nothing.
    void destroyRecords();

    // Emits `event`'s column parts with view rows [0, deleted) deleted and
    // [0, inserted) inserted; allocates nothing of its own.
    void emitReplacement(const tukt::TableEvent &event, int deleted, int inserted);

    tukb::NullTable                                  d_nullBase;
    kyrma::ManagedPtr<tukp::Table>                   d_base;
    Rows                                             d_rows;
    std::pmr::vector<std::shared_ptr<HistoryCondition>> d_conditions;
    kyrma::ManagedPtr<HistorySnapshotRow>            d_snapshotRow;
    int                                              d_viewRowCount;
    bool                                             d_showOnlyHistoryRows;
    int                                              d_maxRowSnapshots;
    // Records searched by view row: all but while snapshots are taken,
    // when only those before and at the one in hand hold current first
    // view rows.
    int                                              d_searchLimit;
    // Whether the event of the base event in hand went out (`emitBuilt`),
    // and whether a failed event left no records (`dropRecords`).
    bool                                             d_emitted   = false;
    bool                                             d_outOfStep = false;
};

}  // namespace tukx

#endif
