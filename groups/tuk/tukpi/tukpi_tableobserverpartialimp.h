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

namespace tukpi {

class TableObserverPartialImp : public tukp::TableObserver {
  public:
    ~TableObserverPartialImp() override;

    // Whether an announcement came after the last delivered event.
    bool isEventPending() const override { return d_pending; }

  protected:
    TableObserverPartialImp() = default;

    void setPending(bool pending) { d_pending = pending; }

  private:
    bool d_pending = false;
};

}  // namespace tukpi

#endif
