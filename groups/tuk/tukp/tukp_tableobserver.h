#ifndef INCLUDED_TUKP_TABLEOBSERVER
#define INCLUDED_TUKP_TABLEOBSERVER

// What a table notifies of its changes.  An observer receives
// `setEventPending` zero or more times (a transaction began on the table,
// or the table is about to deliver an event to more than one observer),
// then `processEvent`; `isEventPending` reads the pending state in between.
// An observer that is itself a table passes the announcement on to its own
// observers.  A table whose only observer this is may offer the update of
// one cell through `takeCellUpdate` first while the observer says it takes
// them (`takesCellUpdates`): an observer that only collects its base's
// events for later (an event buffer while it buffers) takes it without the
// table making an event for it.  Other observers are not asked at all.
//
// Thread safety: the table's thread.
//
//   void MyView::processEvent(const tukp::Table *base,
//                             const tukt::TableEvent &event)
//   {
//       d_pending = false;
//       apply(event);   // the event is valid during the call only
//   }

#include <tukp_tablestatistics.h>

namespace tukt {
struct TableEvent;
}

namespace tukp {

class Table;

class TableObserver {
  public:
    virtual ~TableObserver();

    // Announces that `table` has an event on the way.
    virtual void setEventPending(const Table *table) = 0;

    // Delivers one event of `table`; `event` and all it points to are
    // valid only during the call.
    virtual void processEvent(const Table            *table,
                              const tukt::TableEvent &event) = 0;

    // Whether an announcement came after the last delivered event.
    virtual bool isEventPending() const = 0;

    // Takes the update of the one cell (`row`, `column`) of `table`, of
    // which this is the only observer, exactly as `processEvent` of an
    // event of that cell alone would, and returns true; false (the default)
    // when it does not, and the table delivers that event as usual.
    virtual bool takeCellUpdate(const Table *table, int row, int column);

    // Whether the table is to offer `takeCellUpdate` (false unless the
    // observer said so): a plain read, so that a write into any other
    // observer pays no call for it.
    bool takesCellUpdates() const { return d_takesCellUpdates; }

    // `takeCellUpdate` of the cell just below the run of cells of one
    // column the observer took from `table` and holds open: taken without
    // a call, the run's two counters counted, and true; false (nothing
    // done) for any other cell, or while the observer takes no cells, and
    // the table offers it as usual.  A pass down a column makes one call
    // for the whole run.
    bool extendCellRun(const Table *table, int row, int column)
    {
        if (table != d_extendTable_p || row != d_runEnd || column != d_runColumn) {
            return false;
        }
        ++d_runEnd;
        TableStatistics::add(&d_runStatistics_p->eventsCount, 1);
        TableStatistics::add(&d_runStatistics_p->cellUpdatesCount, 1);
        return true;
    }

    // `extendCellRun` of the `count` cells from (`row`, `column`) down, in
    // one step: a table that held back the cells of a pass hands them over
    // together, counted as that many extensions.
    bool extendCellRunBy(const Table *table, int row, int column, int count)
    {
        if (table != d_extendTable_p || row != d_runEnd || column != d_runColumn) {
            return false;
        }
        d_runEnd += count;
        TableStatistics::add(&d_runStatistics_p->eventsCount, count);
        TableStatistics::add(&d_runStatistics_p->cellUpdatesCount, count);
        return true;
    }

  protected:
    void setTakesCellUpdates(bool takes)
    {
        d_takesCellUpdates = takes;
        d_extendTable_p    = takes ? d_runTable_p : nullptr;
    }

    // Holds a run open from (`row`, `column`) of `table` down: each cell
    // `extendCellRun` takes adds one to the events and cell updates of
    // `*statistics`.  The observer must close it (`closeCellRun`) before
    // anything it does depends on the cells taken, or on whether it would
    // take the next.
    void openCellRun(const Table *table, int row, int column, TableStatistics *statistics)
    {
        d_runTable_p      = table;
        d_extendTable_p   = d_takesCellUpdates ? table : nullptr;
        d_runStart        = row;
        d_runEnd          = row;
        d_runColumn       = column;
        d_runStatistics_p = statistics;
    }

    // Closes the run; the rows [`*start`, `*end`) of `*column` are the
    // cells taken into it (none when nothing was open or extended).
    void closeCellRun(int *start, int *end, int *column)
    {
        *start          = d_runStart;
        *end            = d_runTable_p ? d_runEnd : d_runStart;
        *column         = d_runColumn;
        d_runTable_p    = nullptr;
        d_extendTable_p = nullptr;
    }

  private:
    bool             d_takesCellUpdates = false;
    const Table     *d_runTable_p       = nullptr;  // null: no run open
    // The open run's table while the observer takes cells, else null: the
    // extension's one test covers both.
    const Table     *d_extendTable_p    = nullptr;
    int              d_runStart         = 0;
    int              d_runEnd           = 0;
    int              d_runColumn        = -1;
    TableStatistics *d_runStatistics_p  = nullptr;
};

}  // namespace tukp

#endif
