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

#include <tukpi_tableobserverpartialimp.h>
#include <tukpi_tablepartialimp.h>

#include <tukp_table.h>

namespace tukpi {

class TableTransformerPartialImp : public TablePartialImp<tukp::Table>,
                                   public TableObserverPartialImp {
  public:
    ~TableTransformerPartialImp() override;

    // Raises the pending flag, marks the view's own event as announced and
    // calls `setEventPending` (this view) on each of its observers.
    void setEventPending(const tukp::Table *table) override;

    // The cell through `valuePtr` when (`row`, `column`) lies inside the
    // view (`numRows()` by `numColumns()`); null otherwise.
    const kemd::Datum *valuePtrChecked(kemd::ManagedDatum *buffer,
                                       int                 row,
                                       int                 column) const override;

  protected:
    // On `basicAllocator` (null: the default allocator).
    explicit TableTransformerPartialImp(kyrma::Allocator *basicAllocator =
                                            nullptr);
};

}  // namespace tukpi

#endif
