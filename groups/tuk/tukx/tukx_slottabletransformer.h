#ifndef INCLUDED_TUKX_SLOTTABLETRANSFORMER
#define INCLUDED_TUKX_SLOTTABLETRANSFORMER

// A view that shows another table unchanged and whose base can be replaced
// at any time (`setBaseTable`).  Reads and writes pass straight to the
// current base and every event of the base is passed on as it is (merged
// when a transaction is open on the slot).  Replacing the base is
// announced as one event that turns the old base's shape into the new
// one's: every old row deleted and every new row inserted (rows are never
// matched), the columns matched so that columns present in both keep
// their identity: by name and occurrence through the list difference
// (`tukxi::ListDiffUtil`) while the optimisation is on, otherwise each
// new column taking the first unclaimed old column of its name
// (`tukxi::RowPermutation`).  Without a base the slot shows an empty table
// that refuses writes with -2 ("Unable to set cell at (r, c) in this
// SlotView since there is no base table!").
//
// The slot owns its base through the managed pointer's deleter: replacing
// the base or destroying the slot may destroy the old base.  A base is
// never handed over twice: passing the installed table again changes
// nothing, so such a call passes a pointer whose deleter does nothing.
// Derived slots (subscription slots, the slots of join, filter and
// algorithm views) override the destructor, `removeObserver`,
// `onBaseTableChanged` and, for a subscription slot, `setEventPending` and
// `processEvent`.
//
// Thread safety: one thread at a time, the base's.
//
//   tukx::SlotTableTransformer slot(allocator);
//   slot.appendObserver(&observer);
//   slot.setBaseTable(kyrma::ManagedPtr<tukp::Table>(table, allocator));

#include <tukb_nulltable.h>

#include <tukpi_forwardingtablepartialimp.h>

#include <kyrma_managedptr.h>

namespace kyrma {
class Allocator;
}

namespace tukt {
class TableEventBuilder;
}

namespace tukx {

class SlotTableTransformer;

// The table a slot shows while it has no base: the null table, whose
// checked writes are refused with -2 and a message naming the cell.
class SlotTableTransformer_NullSlotTable : public tukb::NullTable {
  public:
    explicit SlotTableTransformer_NullSlotTable(SlotTableTransformer *owner);
    ~SlotTableTransformer_NullSlotTable() override;

    // Fills `*error` ("Unable to set cell at (" row ", " column ") in this
    // SlotView since there is no base table!", the owner, code -2) and
    // returns -2.
    int setValueChecked(tukp::TableError  *error,
                        int                row,
                        int                column,
                        const kemd::Datum &value) override;

  private:
    SlotTableTransformer *d_owner_p;
};

class SlotTableTransformer : public tukpi::ForwardingTablePartialImp {
  public:
    // No base (the null slot table), optimisation on; on `basicAllocator`
    // (null: the default allocator).
    explicit SlotTableTransformer(kyrma::Allocator *basicAllocator = nullptr);

    // Takes over `base` and observes it.
    explicit SlotTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                                  kyrma::Allocator *basicAllocator = nullptr);

    // Stops observing the base and releases it.
    ~SlotTableTransformer() override;


    // Called by `setBaseTable` after the switch to `newBase`, with the
    // event that announces it, before that event is emitted; does nothing
    // here.
    virtual void onBaseTableChanged(const tukp::Table      *newBase,
                                    const tukt::TableEvent &event);

    // Replaces the base with `base` (not null: a null pointer is refused
    // and logged) and announces the change of shape; the old base is
    // released through its deleter.  The installed table again changes
    // nothing.
    virtual void setBaseTable(kyrma::ManagedPtr<tukp::Table> base);

    // The current base; the null slot table when there is none.
    virtual tukp::Table *baseTable() const;

    // The null slot table, which a holder hands back (lent) to
    // `setBaseTable` to empty the slot.
    tukp::Table *nullSlotTable() { return &d_nullSlotTable; }

    // Whether columns are matched by the list difference (true after
    // construction) or by first unclaimed name.
    bool optimisation() const { return d_optimisation; }
    void setOptimisation(bool value) { d_optimisation = value; }

    // Passes the base's event on, counted in the statistics.
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  protected:
    // Replaces the base with `base` (not null) without announcing it: for
    // a derived slot that emits its own account of the change.
    void exchangeBaseTable(kyrma::ManagedPtr<tukp::Table> base);

  private:
    // The column parts of the change from `oldBase` to `newBase`.
    void diffColumns(tukt::TableEventBuilder *builder,
                     const tukp::Table       &oldBase,
                     const tukp::Table       &newBase,
                     kyrma::Allocator        *scratch) const;

    SlotTableTransformer_NullSlotTable d_nullSlotTable;
    kyrma::ManagedPtr<tukp::Table>     d_base;
    bool                               d_optimisation;
};

}  // namespace tukx

#endif
