#ifndef INCLUDED_TUKPI_TABLETRANSFORMERPARTIALIMP
#define INCLUDED_TUKPI_TABLETRANSFORMERPARTIALIMP

// A table that observes a base table: the shared table part of a view
// (`tukpi::TablePartialImp` of `tukp::Table`) and its observer side
// (`tukpi::TableObserverPartialImp`).  An announcement of the base raises
// the pending flag and goes on to every observer of the view, so that a
// whole chain of views knows of the event before the first of them
// delivers; the view's `processEvent` clears the flag, derives its own
// event and emits it (`emitProcessEvent`).
//
// Thread safety: one thread at a time, the base's.
//
//   class MyView : public tukpi::TableTransformerPartialImp {
//       void processEvent(const tukp::Table *, const tukt::TableEvent &e) override
//       { setPending(false); emitProcessEvent(e); }
//   };

#include <tukpi_cellsource.h>
#include <tukpi_tableobserverpartialimp.h>
#include <tukpi_tablepartialimp.h>

#include <tukp_cellwindow.h>
#include <tukp_instrumentorguard.h>
#include <tukp_processingtimer.h>
#include <tukp_table.h>

#include <kivl_heldattribute.h>

#include <cstdint>

namespace tukpi {

class TableTransformerPartialImp : public TablePartialImp<tukp::Table>,
                                   public TableObserverPartialImp {
  public:
    ~TableTransformerPartialImp() override;

    // Raises the pending flag, marks the view's own event as announced and
    // calls `setEventPending` (this view) on each of its observers.
    void setEventPending(const tukp::Table *table) override;

    // `setEventPending` of this class, inline: for a base that calls a
    // view it knows does not override it without the virtual call.
    void takeEventPending()
    {
        setPending(true);
        announceEventPending();
    }

    // The cell through `valuePtr` when (`row`, `column`) lies inside the
    // view (`numRows()` by `numColumns()`); null otherwise.
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;

    // Processes the base's update of the one cell (`row`, `column`) exactly
    // as `processEvent` of an event of that cell alone would, without the
    // event, and returns true; false, nothing done, when the view does not
    // (the event then comes).  The base asks only a view that enabled it
    // (`enableBaseCells`) and is its only observer, outside a transaction,
    // a delivery and instrumentation of the base.  `source` is where the
    // cell's new value is read as this view's visit of its base's cell
    // would read it.  The default declines.
    virtual bool takeBaseCell(int row, int column, const CellSource &source);

    // What a base does with its own one-cell update when this view
    // declines it at `takeOwnBaseCell`: `takeBaseCell` asked, else the
    // event sent (`base` is the table that asks).
    using DeclineOwnCell = void (*)(tukp::Table *base, int row, int column);

    // The base's update of its own cell (`row`, `column`), asked where it
    // would ask `takeBaseCell`, before it counts a walk or makes a source:
    // processed as that would, or handed back to `decline(base, row,
    // column)`, the base's own path.  A view that takes it here decides
    // before it calls anyone, so no walk of the base is under way while
    // it delivers; one call down to the view's routine and no frame of
    // the base's.  The default declines; a class takes it by its own
    // function (`setOwnCellTake`).
    void takeOwnBaseCell(int row, int column, tukp::Table *base, DeclineOwnCell decline)
    {
        d_ownCellTake(this, row, column, base, decline);
    }

    // `takeOwnBaseCell` of `view`, one of the class that set it: a
    // function the view holds rather than a virtual one, so that the
    // base's hand-over is a load and a jump with no test of the target.
    // The coordinates after the view: they stay in the registers the
    // base's write had them in, as far as the view's routine.
    using OwnCellTake = void (*)(TableTransformerPartialImp *view,
                                 int                         row,
                                 int                         column,
                                 tukp::Table                *base,
                                 DeclineOwnCell              decline);

    // Processes the base's event with every part empty (version 0) exactly
    // as `processEvent` of it would, and returns true; false, nothing done,
    // when the view does not (the event then comes).  The base asks, as it
    // asks `takeBaseCell`, a view that enabled it and is its only observer,
    // outside a transaction, a delivery and instrumentation of the base.
    // The default declines.
    virtual bool takeEmptyEvent();

    // Whether the view's base is to ask `takeBaseCell`.
    bool takesBaseCells() const { return d_takesBaseCells; }

  protected:
    // Makes the base ask `takeBaseCell`: before the view observes it.
    void enableBaseCells() { d_takesBaseCells = true; }

    // Makes `take` this view's `takeOwnBaseCell`: in the constructor of a
    // class whose views take their base's own cells that way.
    void setOwnCellTake(OwnCellTake take) { d_ownCellTake = take; }

    // The window of the six fields, each read and stored on its own: a
    // view translating the one window it was given would otherwise copy
    // neighbouring fields with one wide load, which, over the narrower
    // stores that just wrote them, waits until they reach the cache.
    static tukp::CellWindow makeWindow(int targetRow,
                                       int row,
                                       int rowCount,
                                       int targetColumn,
                                       int column,
                                       int columnCount)
    {
        __asm__("" : "+r"(targetRow), "+r"(row), "+r"(rowCount));
        __asm__("" : "+r"(targetColumn), "+r"(column), "+r"(columnCount));
        return tukp::CellWindow{targetRow, row, rowCount, targetColumn, column, columnCount};
    }

    // What a view does around its processing of one base event, for the
    // length of a scope: the thread's log attribute context carries
    // "ObjectId" (the view's address), the instrumentor of an instrumented
    // view has a "processEvent" scope with the event, the event is added to
    // the statistics (`addEvent`) and, instrumented, the processing time to
    // the self time.  All of it ends on every path out, in reverse order.
    // A view that is not instrumented makes no instrumentor call and reads
    // no clock.
    //
    //   void MyView::processEvent(const tukp::Table *, const tukt::TableEvent &e)
    //   {
    //       setPending(false);
    //       ProcessEventScope scope(this, e);
    //       ...
    //   }
    class ProcessEventScope {
      public:
        ProcessEventScope(TableTransformerPartialImp *view,
                          const tukt::TableEvent     &event)
        : d_objectId(view->d_objectId)
        , d_instrumentorScope(open(view, event))
        , d_timer(tukp::ProcessingTimer::e_SELF, view->timingStatistics())
        {
        }

        ProcessEventScope(const ProcessEventScope &)            = delete;
        ProcessEventScope &operator=(const ProcessEventScope &) = delete;

      private:
        // Opens the instrumentor scope (instrumented views) and counts the
        // event; returns the instrumentor to close, or null.  Inline up to
        // the count: every view pays it on every event.
        static tukp::Instrumentor *open(TableTransformerPartialImp *view,
                                        const tukt::TableEvent     &event)
        {
            tukp::Instrumentor *instrumentor =
                view->isInstrumented() ? view->beginEventScope("processEvent", event)
                                       : nullptr;
            view->tableStatistics().addEvent(event);
            return instrumentor;
        }

        kivl_HeldAttribute::Scope         d_objectId;
        tukp::OptionalInstrumentorGuard<> d_instrumentorScope;
        tukp::ProcessingTimer             d_timer;
    };

    // What `ProcessEventScope` does around an event of the one cell a view
    // takes from its base (`takeBaseCell`), for a view that is not
    // instrumented (no instrumentor scope, no clock): the attribute, and the
    // counts `addEvent` gives such an event, without the event.
    //
    //   bool MyView::takeBaseCell(int row, int column, const CellSource &)
    //   {
    //       if (isInstrumented()) return false;   // the event path times it
    //       setPending(false);
    //       CellUpdateScope scope(this);
    //       emitCellUpdate(row, column);
    //       return true;
    //   }
    class CellUpdateScope {
      public:
        explicit CellUpdateScope(TableTransformerPartialImp *view)
        : d_objectId(view->d_objectId)
        {
            tukp::TableStatistics &statistics = view->tableStatistics();
            tukp::TableStatistics::add(&statistics.eventsCount, 1);
            tukp::TableStatistics::add(&statistics.cellUpdatesCount, 1);
        }

        CellUpdateScope(const CellUpdateScope &)            = delete;
        CellUpdateScope &operator=(const CellUpdateScope &) = delete;

      private:
        kivl_HeldAttribute::Scope d_objectId;
    };

    // Marks a scope whose views' counts the caller keeps.
    struct CountsKept {};

    // The `CellUpdateScope`s of COUNT views (at most four), each taking the
    // cell from the one before in line, the first lowest, opened one after
    // another with nothing between them: the same counts, and the views'
    // attributes pushed as one entry.  `extend` adds the next view up.
    template <int COUNT>
    class ChainedCellUpdateScope {
      public:
        template <class... VIEWS>
        explicit ChainedCellUpdateScope(VIEWS *...views)
        : d_objectIds(static_cast<TableTransformerPartialImp *>(views)->d_objectId...)
        {
            (count(views), ...);
        }

        // The same without the counts of `views`, which the caller keeps
        // (as their `CountsHolder`).
        template <class... VIEWS>
        explicit ChainedCellUpdateScope(CountsKept, VIEWS *...views)
        : d_objectIds(static_cast<TableTransformerPartialImp *>(views)->d_objectId...)
        {
        }

        ChainedCellUpdateScope(const ChainedCellUpdateScope &)            = delete;
        ChainedCellUpdateScope &operator=(const ChainedCellUpdateScope &) = delete;

        // `view`'s `CellUpdateScope` inside this one, and true; false,
        // nothing done, once the log context was read since this scope was
        // opened (the caller opens `view`'s own scope then).  Once only.
        //
        // Requires: no scope opened since this one and still open.
        bool extend(TableTransformerPartialImp *view)
        {
            if (!d_objectIds.extend(view->d_objectId)) {
                return false;
            }
            count(view);
            return true;
        }

      private:
        static void count(TableTransformerPartialImp *view)
        {
            tukp::TableStatistics &statistics = view->tableStatistics();
            tukp::TableStatistics::add(&statistics.eventsCount, 1);
            tukp::TableStatistics::add(&statistics.cellUpdatesCount, 1);
        }

        kivl_HeldAttribute::RunScope<COUNT> d_objectIds;
    };
    template <class... VIEWS>
    ChainedCellUpdateScope(VIEWS *...) -> ChainedCellUpdateScope<int(sizeof...(VIEWS))>;
    template <class... VIEWS>
    ChainedCellUpdateScope(CountsKept, VIEWS *...)
        -> ChainedCellUpdateScope<int(sizeof...(VIEWS))>;

    // What the `CellUpdateScope` of `first`, taking a cell it then shows
    // nowhere, and the `EmptyEventScope`s of the COUNT - 1 views above it
    // passing its empty event on, each taken in line by the one below, do
    // when opened one after another with nothing between them: the same
    // counts, and the views' attributes pushed as one entry.
    template <int COUNT>
    class ChainedEmptyEventScope {
      public:
        template <class... VIEWS>
        explicit ChainedEmptyEventScope(TableTransformerPartialImp *first, VIEWS *...above)
        : d_objectIds(first->d_objectId,
                      static_cast<TableTransformerPartialImp *>(above)->d_objectId...)
        {
            tukp::TableStatistics &statistics = first->tableStatistics();
            tukp::TableStatistics::add(&statistics.eventsCount, 1);
            tukp::TableStatistics::add(&statistics.cellUpdatesCount, 1);
            (tukp::TableStatistics::add(&above->tableStatistics().eventsCount, 1), ...);
        }

        ChainedEmptyEventScope(const ChainedEmptyEventScope &)            = delete;
        ChainedEmptyEventScope &operator=(const ChainedEmptyEventScope &) = delete;

      private:
        kivl_HeldAttribute::RunScope<COUNT> d_objectIds;
    };
    template <class FIRST, class... VIEWS>
    ChainedEmptyEventScope(FIRST *, VIEWS *...)
        -> ChainedEmptyEventScope<1 + int(sizeof...(VIEWS))>;

    // What `processEvent` does for the base's empty event in a view that
    // passes it on, for `takeEmptyEvent` of a view that is not
    // instrumented: the pending flag cleared, the event counted under the
    // view's attribute, the empty event emitted, then `then()` inside the
    // same scope.
    template <class THEN>
    void passOnEmptyEvent(THEN then)
    {
        setPending(false);
        EmptyEventScope processing(this);
        emitEmptyEvent();
        then();
    }
    void passOnEmptyEvent()
    {
        passOnEmptyEvent([] {});
    }

    // On `basicAllocator` (null: the default allocator).
    explicit TableTransformerPartialImp(kyrma::Allocator *basicAllocator =
                                            nullptr);

  private:
    // What `ProcessEventScope` does around an empty event for a view that
    // is not instrumented: the attribute, and the count `addEvent` gives
    // such an event.
    class EmptyEventScope {
      public:
        explicit EmptyEventScope(TableTransformerPartialImp *view)
        : d_objectId(view->d_objectId)
        {
            tukp::TableStatistics::add(&view->tableStatistics().eventsCount, 1);
        }
        EmptyEventScope(const EmptyEventScope &)            = delete;
        EmptyEventScope &operator=(const EmptyEventScope &) = delete;

      private:
        kivl_HeldAttribute::Scope d_objectId;
    };

    // The default `takeOwnBaseCell`: declined.
    static void declineOwnCell(TableTransformerPartialImp *view,
                               int                         row,
                               int                         column,
                               tukp::Table                *base,
                               DeclineOwnCell              decline);

    // "ObjectId" and the view's address, pushed by the scopes above: made
    // once, so that a push stores the deferred entry alone.
    kivl_HeldAttribute d_objectId;
    OwnCellTake        d_ownCellTake    = &declineOwnCell;
    bool               d_takesBaseCells = false;
    std::uint8_t       d_chainKind      = 0;  // see `chainKind`

  public:
    // The kind a view below this one knows its class by, so that its take
    // of a cell calls this view's in line (`emitChainedCell`): a number
    // its class alone sets; 0, the default, for none.
    std::uint8_t chainKind() const { return d_chainKind; }

  protected:
    // Sets `chainKind`: in the constructor of the class it names, before
    // the view observes its base.  A view may set it to 0 and back later,
    // with a `tukpi::ChainShape` change, to be taken in line by none for a
    // while (a view below reads the kind at each of its takes).
    void setChainKind(std::uint8_t kind) { d_chainKind = kind; }

    // `passOnEmptyEvent`, the empty event passed on by
    // `emitChainedEmptyEvent<VIEW>`: for a view whose take of the empty
    // event a view above of the class VIEW calls in line.
    template <class VIEW>
    [[gnu::always_inline]] void passOnChainedEmptyEvent()
    {
        setPending(false);
        EmptyEventScope processing(this);
        emitChainedEmptyEvent<VIEW>();
    }
};

template <class BASE>
inline void TablePartialImp<BASE>::emitTakenCell(int row, int column, const CellSource &source)
{
    // `deliverCellUpdate`'s test for the view path, first: a cell view is
    // set only outside a transaction, where the fold takes nothing.
    if (d_cellView_p && d_walkDepth == 0) {
        offerToCellView(row, column, source);
        return;
    }
    if (foldCellUpdate(row, column)) {
        return;
    }
    deliverCellUpdate(row, column);
}

template <class BASE>
inline void TablePartialImp<BASE>::emitCellUpdateInline(int row, int column)
{
    // What `emitCellUpdate` does, `deliverToCellView` in line: the cell is
    // this table's own, read back where it is stored.
    emitTakenCell(row, column, CellSource::at(this, row, column, d_readCell));
}

template <class BASE>
inline void TablePartialImp<BASE>::offerToCellView(int row, int column, const CellSource &source)
{
    // As the one-observer path of `deliverCellUpdate`, but no event is
    // made unless the view declines.  The cell goes into the kept event
    // before the call (its counts stay 1, and nothing else stores it while
    // this table walks): no frame holds it across the hops above.
    d_pendingAnnounced = false;
    d_cellEventRange.rowStart    = row;
    d_cellEventRange.columnStart = column;
    InlineWalkGuard guard(this);
    if (d_cellView_p->takeBaseCell(row, column, source)) {
        return;
    }
    d_sentinel.next->observer->processEvent(this, d_cellEvent);
}

template <class BASE>
template <class VIEW>
inline bool TablePartialImp<BASE>::isChainedTo() const
{
    const TableTransformerPartialImp *view = d_cellView_p;
    return view && d_walkDepth == 0 && view->chainKind() == VIEW::k_CHAIN_KIND;
}

template <class BASE>
template <class VIEW, class SOURCE>
inline void TablePartialImp<BASE>::emitChainedCellFrom(int row, int column, const SOURCE &source)
{
    if (isChainedTo<VIEW>()) {
        TableTransformerPartialImp *view = d_cellView_p;
        // `offerToCellView`, the view's take called in line, and the walk
        // counted only around the event of a declined cell: a take says
        // whether it takes the cell before it calls anyone, and the kept
        // event, which the count guards, serves only the view that
        // declines.  A removal or a write back during a take finds this
        // table out of any walk: the entry goes at once, the write is
        // offered as any other, with what its event would have done.
        d_pendingAnnounced = false;
        if (static_cast<VIEW *>(view)->VIEW::takeChainedCell(row, column, source())) {
            return;
        }
        d_cellEventRange.rowStart    = row;
        d_cellEventRange.columnStart = column;
        InlineWalkGuard guard(this);
        d_sentinel.next->observer->processEvent(this, d_cellEvent);
        return;
    }
    emitTakenCell(row, column, source());
}

template <class BASE>
template <class VIEW>
inline void TablePartialImp<BASE>::emitChainedCell(int row, int column, const CellSource &source)
{
    emitChainedCellFrom<VIEW>(row, column, [&source]() -> const CellSource & { return source; });
}

template <class BASE>
template <class VIEW>
inline void TablePartialImp<BASE>::emitChainedEmptyEvent()
{
    TableTransformerPartialImp *view = d_cellView_p;
    if (view && d_walkDepth == 0 && view->chainKind() == VIEW::k_CHAIN_KIND) {
        // `offerEmptyEvent`, the view's take called in line, the walk
        // counted only around the event of a declined one (the event is a
        // constant, and the take decides before it calls anyone).
        d_pendingAnnounced = false;
        if (static_cast<VIEW *>(view)->VIEW::takeChainedEmptyEvent()) {
            return;
        }
        InlineWalkGuard guard(this);
        d_sentinel.next->observer->processEvent(this, k_EMPTY_EVENT);
        return;
    }
    emitEmptyEvent();
}

template <class BASE>
template <class VIEW>
inline void TablePartialImp<BASE>::emitOwnChainedCell(int row, int column)
{
    // The source made where a take reads it: a view above that reads no
    // source (a unique view) then makes none.
    emitChainedCellFrom<VIEW>(row, column, [this, row, column]() {
        return CellSource::at(this, row, column, d_readCell);
    });
}

}  // namespace tukpi

#endif
