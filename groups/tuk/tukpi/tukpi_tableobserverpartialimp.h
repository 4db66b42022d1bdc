#ifndef INCLUDED_TUKPI_TABLEOBSERVERPARTIALIMP
#define INCLUDED_TUKPI_TABLEOBSERVERPARTIALIMP

// The observer side of a view: the pending flag that `setEventPending`
// raises and `processEvent` clears.  The class that embeds it supplies
// both: a view raises the flag and passes the announcement on to its own
// observers (`tukpi::TableTransformerPartialImp`), and clears it before it
// emits what it derives from its base's event.
//
// Thread safety: the observed table's thread.
//
//   void MyView::processEvent(const tukp::Table *, const tukt::TableEvent &e)
//   {
//       setPending(false);
//       emitProcessEvent(translate(e));
//   }

#include <tukp_tableobserver.h>

#include <tukt_cellrange.h>
#include <tukt_span.h>

namespace tukp {
class Table;
}

namespace tukpi {

class TableObserverPartialImp : public tukp::TableObserver {
  public:
    ~TableObserverPartialImp() override;

    // Whether an announcement came after the last delivered event.
    bool isEventPending() const override { return d_pending; }

    // Processes the event of a transaction of `table` whose one change was
    // the update of the cell (`row`, `column`) (that one rectangle, marked
    // a band, moves version 0) exactly as `processEvent` of it would,
    // without the event, and returns true; false, nothing done, when the
    // observer does not (the event then comes).  The table asks only an
    // observer that enabled it (`enableTransactionCells`) and is its only
    // one, outside a walk and instrumentation of the table.  The default
    // declines.
    virtual bool takeTransactionCell(const tukp::Table *table, int row, int column);

    // Processes the event of a transaction of `table` whose only changes
    // were the updates of the cells of `cells` (in the order they came,
    // perhaps overlapping; their union, in disjoint rectangles, is the
    // event's cell updates; moves version 0) exactly as `processEvent` of
    // it would, without the event, and returns true; false, nothing done,
    // when the observer does not (the event then comes).  Asked under the
    // conditions of `takeTransactionCell`, of an observer that enabled
    // both (`enableTransactionCellLists`).  The default declines.
    virtual bool takeTransactionCells(const tukp::Table *table, tukt::Span<tukt::CellRange> cells);

    // Whether an observed table is to ask `takeTransactionCell`.
    bool takesTransactionCells() const { return d_takesTransactionCells; }

    // Whether it is also to ask `takeTransactionCells`.
    bool takesTransactionCellLists() const { return d_takesTransactionCellLists; }

  protected:
    TableObserverPartialImp() = default;

    void setPending(bool pending) { d_pending = pending; }

    // Makes an observed table ask `takeTransactionCell`: before observing.
    void enableTransactionCells() { d_takesTransactionCells = true; }

    // Makes it ask `takeTransactionCells` too: before observing.
    void enableTransactionCellLists()
    {
        d_takesTransactionCells     = true;
        d_takesTransactionCellLists = true;
    }

  private:
    bool d_pending                    = false;
    bool d_takesTransactionCells      = false;
    bool d_takesTransactionCellLists  = false;
};

}  // namespace tukpi

#endif
