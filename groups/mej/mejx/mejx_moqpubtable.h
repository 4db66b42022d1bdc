#ifndef INCLUDED_MEJX_MOQPUBTABLE
#define INCLUDED_MEJX_MOQPUBTABLE

// The data-model subscription table and what lies under it.
//
// `MOQSlotTableTransformer` is the slot that every subscription table shows:
// the broker's subscription machinery swaps its base for the model's data
// table (or the table puts its own keyed table there), and every event of
// the base passes through unchanged.  On top of the slot it records each
// update it passes on to the owning table's debug session:
// - one "moqBeginUpdate" (TRANSACT_BEGIN) ... "moqEndUpdate" (TRANSACT_END)
//   pair per event at levels 2 and 3; the begin is written when the base
//   announces the event (`setEventPending`) or, without an announcement,
//   at the delivery;
// - at level 2 inside the pair: "moqEvent" ("event"), one "moqRowInsert"
//   ("row", "values") per inserted row and one "moqRowUpdate" ("row",
//   "startColumn", "values") per row of each updated rectangle, the values
//   read from the base, which already shows the change;
// - a swap of the base is recorded at level 2 only, as begin, event, the
//   new rows and end;
// - nothing while the owning table suppresses recording around its own
//   edits of the base.
// The scope hook is entered and left around every record, also at levels
// that record nothing.  `detachAllObservers` drops every observer at once
// when the owning table goes; later removals do nothing.
//
// `RowTableVisitor` collects the values of one visited row region.
//
// Thread safety: the script thread, like every data-layer table.
//
//   mejx::MOQSlotTableTransformer slot(std::move(emptyTable), nodeId, a);
//   slot.setRecording(session, 2);
//   slot.setBaseTable(std::move(modelTable));   // recorded at level 2

#include <tukx_slottabletransformer.h>

#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <vector>

namespace tucp {
class Session;
}
namespace tukp {
class TableObserver;
}
namespace tukt {
struct TableEvent;
}

namespace mejx {

// The values of one row region handed to `visitCellValues`: `n` slots,
// indexed by the visited column counted from 0.
class RowTableVisitor : public tukp::TableValueVisitor {
  public:
    // `numColumns` null values; taken and copied values live in
    // `valueAllocator`, the vector in `basicAllocator` (null: the default).
    RowTableVisitor(int               numColumns,
                    kyrma::Allocator *valueAllocator,
                    kyrma::Allocator *basicAllocator = nullptr);
    RowTableVisitor(const RowTableVisitor &)            = delete;
    RowTableVisitor &operator=(const RowTableVisitor &) = delete;

    // Destroys every value through the value allocator.
    ~RowTableVisitor() override;

    // Stores `value` (whose storage passes here) at `column`.
    void visitOwned(int row, int column, const kemd::Datum &value) override;

    // Stores a deep copy of `value` at `column`.
    void visit(int row, int column, const kemd::Datum &value) override;

    kyrma::Allocator *allocator() const override { return d_valueAllocator_p; }

    const std::pmr::vector<kemd::Datum> &values() const { return d_values; }

  private:
    // Replaces the value at `column` (out of range: dropped, destroyed).
    void store(int column, const kemd::Datum &value);

    kyrma::Allocator             *d_valueAllocator_p;
    std::pmr::vector<kemd::Datum> d_values;
};

class MOQSlotTableTransformer : public tukx::SlotTableTransformer {
  public:
    // Over `base` (the owning table passes an empty null table), recorded
    // under `objectId`; no session, level 0, no flag set.
    MOQSlotTableTransformer(kyrma::ManagedPtr<tukp::Table> base,
                            int                            objectId,
                            kyrma::Allocator              *basicAllocator = nullptr);
    ~MOQSlotTableTransformer() override;

    // Replaces the session (may be empty) and the recording level.
    void setRecording(std::shared_ptr<tucp::Session> session, int level);

    // Drops every observer; later removals do nothing.
    void detachAllObservers();

    // Set by the owning table around its own changes of the base.
    void setRecordingSuppressed(bool value) { d_recordingSuppressed = value; }
    bool isRecordingSuppressed() const { return d_recordingSuppressed; }

    bool isUpdateBegun() const { return d_updateBegun; }
    bool areObserversDetached() const { return d_observersDetached; }
    int  objectId() const { return d_objectId; }
    int  recordingLevel() const { return d_recordingLevel; }

    void appendObserver(tukp::TableObserver *observer) override;
    void removeObserver(tukp::TableObserver *observer) override;

    void setEventPending(const tukp::Table *table) override;
    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

    void onBaseTableChanged(const tukp::Table      *newBase,
                            const tukt::TableEvent &event) override;

  private:
    // A record without arguments of `kind` (level 2 or 3; the hook only
    // otherwise).
    void recordMark(const char *label, int kind) const;

    // At level 2: "moqEvent", the inserted rows and, with `withUpdates`,
    // the updated cells of `event`, read from `table`.
    void recordEventAndRows(const tukp::Table      &table,
                            const tukt::TableEvent &event,
                            bool                    withUpdates) const;

    // "moqRowInsert" or "moqRowUpdate" of `row` over the columns
    // [`startColumn`, `startColumn + count`) of `table`.
    void recordRow(const tukp::Table &table,
                   const char        *label,
                   int                row,
                   int                startColumn,
                   int                count,
                   bool               withStartColumn) const;

    std::shared_ptr<tucp::Session>          d_session;
    int                                     d_recordingLevel;
    int                                     d_objectId;
    bool                                    d_updateBegun;
    bool                                    d_observersDetached;
    bool                                    d_recordingSuppressed;
    std::pmr::vector<tukp::TableObserver *> d_observers;  // for detaching
};

}  // namespace mejx

#endif
