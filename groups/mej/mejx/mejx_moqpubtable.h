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
// `MOQPubTable` is the script class "MOQPubTable": a table that shows one
// data model, subscribed by name, tags and columns through the table
// subscription manager of the broker that the context's MOQ service gives
// for the table's broker options.  Its underlying table is always its
// `MOQSlotTableTransformer`.  A plain subscription lets the manager make
// the slot show the model's data table; a subscription with
// "mutableRows" gives the manager a keyed table (`tukb::IndexedTable`)
// of the table's own, which becomes the slot's base once the manager took
// it, and which the script may edit by key ("addKeys", "removeKeys",
// "ensureKey(s)", "indexOfKey") and by cell, row and column range; column
// 0 is the key and cannot be written.  Every edit runs with the slot's
// recording suppressed, so it is not recorded as a received update.
// "subscribe" replaces an earlier subscription; "resubscribe" changes the
// model, columns and flags of the present one; "unsubscribe" ends it (a
// keyed table then shows nothing).  The metadata and subscription-data
// callbacks of the subscription object are called on the script thread
// with a map of the values (times and datetimes in UTC, dates without
// offset), and never after "unsubscribe" or release.  "ensureKey" checks
// its key as "addKeys" does (a script object or undefined kept as a key
// would outlive the script value), "indexOfKey" only looks up.
//
// Thread safety: the script thread, like every data-layer table.
//
//   mejx::MOQSlotTableTransformer slot(std::move(emptyTable), nodeId, a);
//   slot.setRecording(session, 2);
//   slot.setBaseTable(std::move(modelTable));   // recorded at level 2
//
//   var t = dl.MOQPubTable(model, 'prices', {zoneId: 'NY'});
//   t.subscribe({modelName: 'prices', columns: [{field: 'bid', name: 'Bid'}]});

#include <mejpi_tablepartialimp.h>

#include <mejp_moqservice.h>

#include <a_moqme_tablesubscriptionmanager.h>

#include <moqit_modeldescriptor.h>

#include <tukx_slottabletransformer.h>

#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace a_moqme {
class BrokerOptions;
}
namespace kemd {
class ManagedDatum;
}
namespace tucp {
class Session;
}
namespace tukb {
class IndexedTable;
}
namespace tukp {
class TableObserver;
}
namespace tukt {
struct TableEvent;
}
namespace zukt {
class Blueprint;
class CallArgs;
class CallContext;
}
namespace zuku {
class Reader;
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


// What a subscription object asks for.
struct MOQPubTable_Request {
    typedef a_moqme::TableSubscriptionManager::Names Names;

    explicit MOQPubTable_Request(kyrma::Allocator *allocator = nullptr)
    : descriptor(allocator)
    {
    }

    moqit::ModelDescriptor descriptor;
    Names                  fields;
    Names                  names;
    bool                   mutableRows       = false;
    std::string            keyColumn;
    bool                   recapModel        = true;
    bool                   clearOnDisconnect = true;
    zukp::ScriptObject    *metadataCallback         = nullptr;  // null: keep
    zukp::ScriptObject    *subscriptionDataCallback = nullptr;  // null: keep
};

class MOQPubTable : public mejpi::TablePartialImp {
  public:
    typedef MOQPubTable_Request                             Request;
    typedef a_moqme::TableSubscriptionManager::PropertiesCallback Callback;

    static constexpr const char k_CLASS_NAME[] = "MOQPubTable";
    static constexpr const char k_NOT_KEYED[]  = "not subscribed for mutableRows";
    static constexpr const char k_KEY_IMMUTABLE[] = "The keyColumn is immutable";
    static constexpr const char k_KEY_TYPE[] =
                         "'object'/'array'/'function' is not a valid key type";
    static constexpr const char k_KEY_UNDEFINED[] =
                         "'undefined' is not a valid key, please use 'null'";

    // A table of `context` in `model`, named `name`, over an empty table;
    // its broker comes from `service` (null: none, every subscription
    // then fails) for `options`.
    MOQPubTable(zukp::Engine                 *engine,
                mejgc::Context               *context,
                mejgc::Model                 *model,
                std::string_view              name,
                mejp::MoqService             *service,
                const a_moqme::BrokerOptions &options,
                kyrma::Allocator             *basicAllocator = nullptr);

    // Cancels a subscription that release did not end.
    ~MOQPubTable() override;

    // The common members, the class name, then the subscription and keyed
    // editing members.
    static void blueprint(zukt::Blueprint *blueprint);

    // Reads "modelName" (required), "useAPI" (true puts "app.@api." first;
    // another value is ignored), "tags" (an object of strings) and
    // "systemTags" (of the strings "uuid", "customer", "firm" and
    // "serialNumber" each adds "@" and itself with the value "@undef";
    // other strings are ignored) into `*descriptor`.  Throws the reader's
    // `zukt::ConversionException`.
    static void readModelDescriptor(moqit::ModelDescriptor *descriptor,
                                    const zuku::Reader     &object);

    // Reads a subscription object (path "<root>"); `withRest` false reads
    // only the descriptor, the columns and the two flags.  Throws the
    // reader's `zukt::ConversionException`.
    static void readRequest(Request            *request,
                            const zuku::Reader &object,
                            bool                withRest);

    // ---- subscription members

    void subscribe(kemd::ManagedDatum   *result,
                   zukt::CallContext    *context,
                   const zukt::CallArgs &arguments);
    void resubscribe(kemd::ManagedDatum   *result,
                     zukt::CallContext    *context,
                     const zukt::CallArgs &arguments);
    void unsubscribe(kemd::ManagedDatum *result);
    bool getIsSubscribed();

    // ---- keyed editing members

    void addKeys(kemd::ManagedDatum *result, const kemd::Datum &keys);
    void removeKeys(kemd::ManagedDatum *result, const kemd::Datum &keys);
    void removeRows(kemd::ManagedDatum *result, int row, int count);
    void setKeyedValue(zukt::CallContext *context,
                       int                row,
                       int                column,
                       const kemd::Datum &value);
    int  indexOfKey(kemd::ManagedDatum *result, const kemd::Datum &key);
    int  ensureKey(kemd::ManagedDatum *result, const kemd::Datum &key);
    const kemd::Datum &ensureKeys(kemd::ManagedDatum *result,
                                  const kemd::Datum  &keys);
    void setRowValuesByName(kemd::ManagedDatum *result,
                            int                 row,
                            const kemd::Datum  &values);
    void setRowValuesByRange(kemd::ManagedDatum *result,
                             int                 row,
                             int                 offset,
                             const kemd::Datum  &values);
    void setColumnValuesByRange(kemd::ManagedDatum *result,
                                int                 column,
                                int                 offset,
                                const kemd::Datum  &values);

    // The handler behind both native callbacks: calls `function` with the
    // values of `properties` when it is still a callback of the present
    // subscription.
    void onSubscriptionData(const moqmsg::PropertyMap &properties,
                            zukp::ScriptObject        *function);

    // The map `properties` becomes for the script, on `allocator`.
    static kemd::Datum propertiesToDatum(const moqmsg::PropertyMap &properties,
                                         kyrma::Allocator          *allocator);

    // ---- zukp::GarbageCollectable

    void getReferences(
             std::pmr::vector<zukp::ScriptObject *> *references) override;

    // ---- teardown

    void releaseTable() override;

    // ---- accessors

    bool                     isSubscribed() const { return d_subscribed; }
    MOQSlotTableTransformer *transformer() const { return d_slot_p; }
    tukb::IndexedTable      *keyedTable() const { return d_keyed_p; }
    a_moqme::Broker         *broker() const { return d_broker.get(); }
    zukp::ScriptObject *metadataCallback() const { return d_metadata_p; }
    zukp::ScriptObject *subscriptionDataCallback() const { return d_data_p; }

  private:
    struct Liveness {
        MOQPubTable *d_table_p;
    };

    // The manager of the broker, or null.
    a_moqme::TableSubscriptionManager *manager() const;

    // `setRowValuesByRange` (`rows`) and `setColumnValuesByRange` at row or
    // column `index`: the rules on the key column differ, the rest is one.
    void writeByRange(kemd::ManagedDatum *result,
                      bool                rows,
                      int                 index,
                      int                 offset,
                      const kemd::Datum  &values);

    // The native callback calling `function` through this table; empty
    // for no function.
    Callback callbackFor(zukp::ScriptObject *function) const;

    // Cancels the present subscription (keyed or plain); the result.
    int cancel(a_moqme::TableSubscriptionManager *manager);

    // Shows a new empty table (recording suppressed by the caller).
    void showEmptyTable();

    // The keyed table, or null with `text` stored in `*result`.
    tukb::IndexedTable *keyed(kemd::ManagedDatum *result, const char *text) const;

    // Adds or removes the keys of `keys` (see "addKeys", "removeKeys").
    void editKeys(kemd::ManagedDatum *result,
                  const char         *label,
                  const kemd::Datum  &keys,
                  bool                add);

    // Drops the stored callbacks.
    void dropCallbacks();

    std::shared_ptr<Liveness> d_liveness;
    mejp::MoqBrokerHandle     d_broker;
    tukb::IndexedTable       *d_keyed_p;
    MOQSlotTableTransformer  *d_slot_p;
    zukp::ScriptObject       *d_metadata_p;
    zukp::ScriptObject       *d_data_p;
    std::string               d_keyColumn;
    bool                      d_subscribed;
    bool                      d_windowWrites;
};

}  // namespace mejx

#endif
