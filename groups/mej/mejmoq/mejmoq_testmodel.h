#ifndef INCLUDED_MEJMOQ_TESTMODEL
#define INCLUDED_MEJMOQ_TESTMODEL

// An in-process stand-in for the publisher of one data model, so that
// scripts which subscribe tables to data models run without a server.  The
// model keeps its records in a record table keyed "recordId" (column 0),
// one further column "field_" + name per field in order of addition, and
// fans every change out to its subscriber tables, in this order: the shared
// recap manager with clear, the shared recap manager, the own managers with
// clear, the own managers (one per slot-table subscription without recap),
// then the subscribed indexed tables.
//
// Slot tables are fed through `a_moqme::ModelManager`s: the model hands
// every manager its field map (field name to record-table column) as the
// manager's field ids, so the manager's field-column map is the map from
// record-table column to manager-table column.  Indexed tables are written
// directly after their columns are reconciled with the subscription.
//
// - `connect` recaps only the recap subscriptions; `disconnect` empties
//   only the clearOnDisconnect tables; while disconnected, `publish` and
//   `erase` change only the record table.
// - The subscription operations always return 0; a manager step that fails
//   leaves what depends on it undone.
//
// Thread safety: the script thread only.
//
//   mejmoq::MoqTestModel model(descriptor, {"bid", "ask"}, allocator);
//   model.subscribe(&slot, {{"bid", "Bid"}}, true, true);
//   model.connect();
//   model.publish(key, values);

#include <a_moqme_modelmanager.h>

#include <moqit_modeldescriptor.h>

#include <tukb_indexedtable.h>

#include <kemd_datum.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace tukp {
class Table;
}
namespace tukx {
class SlotTableTransformer;
}

namespace mejmoq {

// (field, column name) pairs in the subscriber's column order.
typedef std::vector<std::pair<std::string, std::string>> MoqTestModel_Pairs;

// One subscribed table's record.
class MoqTestSubscription {
  public:
    MoqTestSubscription(const void                   *table,
                        const moqit::ModelDescriptor &descriptor,
                        const MoqTestModel_Pairs     &pairs,
                        bool                          recapModel,
                        bool                          clearOnDisconnect,
                        a_moqme::ModelManager        *manager,
                        kyrma::Allocator             *basicAllocator = nullptr);

    // A map datum: "columns" [{"name", "field"}] in pair order,
    // "recapModel", "clearOnDisconnect"; made with `allocator`.
    kemd::Datum describe(kyrma::Allocator *allocator) const;

    const void                   *table() const { return d_table_p; }
    const moqit::ModelDescriptor &descriptor() const { return d_descriptor; }
    const MoqTestModel_Pairs     &pairs() const { return d_pairs; }
    bool                          recapModel() const { return d_recapModel; }
    bool                   clearOnDisconnect() const { return d_clearOnDisconnect; }
    a_moqme::ModelManager *manager() const { return d_manager_p; }

  private:
    const void             *d_table_p;     // not owned
    moqit::ModelDescriptor  d_descriptor;
    MoqTestModel_Pairs      d_pairs;
    bool                    d_recapModel;
    bool                    d_clearOnDisconnect;
    a_moqme::ModelManager  *d_manager_p;   // none for an indexed table
};

class MoqTestModel {
  public:
    typedef MoqTestModel_Pairs             Pairs;
    typedef a_moqme::ModelManager::FieldColumnMap ColumnMap;   // record column -> table column
    typedef std::map<std::string, std::uint32_t> FieldMap;   // name -> record column

    static constexpr std::string_view FIELD_NAME_PREFIX = "field_";
    static constexpr std::string_view RECORD_ID_COLUMN  = "recordId";

    // The indexed table's columns as the model last arranged them.
    struct IndexedSubscriptionInfo {
        IndexedSubscriptionInfo(tukb::IndexedTable *table,
                                bool                recapModel,
                                bool                clearOnDisconnect);

        // Maps the record column of every field that `fields` names to the
        // table column showing it.
        void buildColumnMap(const FieldMap &fieldMap);

        tukb::IndexedTable       *table;   // not owned
        std::vector<std::string>  fields;  // per non-key column
        ColumnMap                 columnMap;
        bool                      recapModel;
        bool                      clearOnDisconnect;
    };

    MoqTestModel(const moqit::ModelDescriptor   &descriptor,
                 const std::vector<std::string> &fields,
                 kyrma::Allocator               *basicAllocator = nullptr);
    MoqTestModel(const MoqTestModel &)            = delete;
    MoqTestModel &operator=(const MoqTestModel &) = delete;
    ~MoqTestModel();

    // ---- records and fan-out

    // Adds the names not yet known, after every earlier field.
    void addFields(const std::vector<std::string> &names);

    // Sets the named fields of `key`'s record (added when absent); names
    // that are no field are ignored.  `values` must be a script object or
    // a map: otherwise the reader's "Expected: map but received: ..."
    // error is thrown and nothing changes.
    void publish(const kemd::Datum &key, const kemd::Datum &values);

    void setFieldValue(int row, std::string_view field, const kemd::Datum &value);
    // Copies record `row` to every subscriber: 0, or 1 when a mapped column
    // was out of range of a subscriber's table (logged, not written).
    int  propagateRow(const kemd::Datum &key, int row);
    void erase(const kemd::Datum &key);

    void beginTransaction();
    void endTransaction();
    bool isTransactionActive() const;

    void connect();
    void disconnect();
    bool isConnected() const { return d_connected; }

    // 0, or 1 when a mapped column was out of range (as `propagateRow`).
    int recap(tukb::IndexedTable *target, const ColumnMap &map);
    int refresh(tukb::IndexedTable *target, const ColumnMap &map);
    int copyRow(tukp::Table *target, const ColumnMap &map, int modelRow, int targetRow);

    // ---- subscriptions (always 0)

    int subscribe(tukx::SlotTableTransformer *table,
                  const Pairs                &pairs,
                  bool                        recapModel,
                  bool                        clearOnDisconnect);
    int unsubscribe(tukx::SlotTableTransformer *table);
    int subscribeIndexed(tukb::IndexedTable *table,
                         const Pairs        &pairs,
                         bool                recapModel,
                         bool                clearOnDisconnect);
    int unsubscribeIndexed(tukb::IndexedTable *table);

    int subscriptionCount() const { return int(d_subscriptions.size()); }

    // The description of the `index`-th record; null outside
    // [0, subscriptionCount).
    kemd::Datum subscription(int index, kyrma::Allocator *allocator) const;

    // Turns `table`'s columns into the key column (when keyed) and one per
    // pair, keeping columns that already show the right field; whether
    // anything changed (`fields` then holds the pairs' fields).
    static bool reconcileColumns(tukb::IndexedTable       *table,
                                 std::vector<std::string> *fields,
                                 const Pairs              &pairs);

    // ---- accessors
    const moqit::ModelDescriptor &descriptor() const { return d_descriptor; }
    const tukb::IndexedTable     &recordTable() const { return d_recordTable; }
    const FieldMap               &fieldMap() const { return d_fieldMap; }
    std::size_t numOwnManagers() const
    {
        return d_ownManagersWithClear.size() + d_ownManagers.size();
    }

  private:
    typedef std::list<std::unique_ptr<a_moqme::ModelManager>> Managers;

    a_moqme::ModelManager *managerFor(bool recapModel, bool clearOnDisconnect);
    void removeManager(a_moqme::ModelManager *manager, bool clearOnDisconnect);
    void giveFieldMap(a_moqme::ModelManager *manager) const;

    // Drops `record`'s subscriber from its manager, the field columns no
    // one needs any more, and an own manager.
    void leaveManager(tukx::SlotTableTransformer *table,
                      const MoqTestSubscription  &record,
                      bool                        detach);

    // Calls `f(table, columnMap)` for every subscriber table in order.
    template <class FUNCTION>
    void forEachSubscriber(FUNCTION f);

    kyrma::Allocator                          *d_allocator_p;
    moqit::ModelDescriptor                     d_descriptor;
    tukb::IndexedTable                         d_recordTable;
    FieldMap                                   d_fieldMap;
    a_moqme::ModelManager                      d_recapWithClear;
    a_moqme::ModelManager                      d_recap;
    Managers                                   d_ownManagersWithClear;
    Managers                                   d_ownManagers;
    std::unordered_map<const tukb::IndexedTable *,
                       std::shared_ptr<IndexedSubscriptionInfo>>
                                               d_indexed;
    std::unordered_map<const void *, std::shared_ptr<MoqTestSubscription>>
                                               d_subscriptions;
    bool                                       d_connected = false;
};

}  // namespace mejmoq

#endif
