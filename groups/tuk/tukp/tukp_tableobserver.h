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

  protected:
    void setTakesCellUpdates(bool takes) { d_takesCellUpdates = takes; }

  private:
    bool d_takesCellUpdates = false;
};

}  // namespace tukp

#endif
