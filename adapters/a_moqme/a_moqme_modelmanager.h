#ifndef INCLUDED_A_MOQME_MODELMANAGER
#define INCLUDED_A_MOQME_MODELMANAGER

// Keeps the records of one subscribed data model in a single indexed base
// table and serves any number of slot tables from it.  Each subscriber (a
// `tukx::SlotTableTransformer`, never owned) wants a subset of the model's
// groups (a row filter) and a subset of its fields under its own column
// names (a column projection).  Subscribers with equal group lists share one
// group set (a filter view of the base table); within it, subscribers with
// equal field lists share one field set (a column-select view of the filter
// view).  The manager points each subscriber at its field set with
// `setBaseTable`.
//
// The base table is keyed by "recordId" (column 0); column 1, "groupId",
// holds the INTEGER id of the message group that created the record; every
// further column is one field in use, named "field_" + the field name.  A
// field column exists while some subscription names the field.  The field
// name "@recordIdField" stands for the record id and has no column of its
// own.  The message application writes the base table through
// `fieldColumns`, the map from the model's field ids to base columns.
//
// Failure codes nest inner * 10 - k, one digit per layer: a subscriber that
// is already subscribed with the same lists gives -2221 from
// `addSubscriber`, a null one -1221.  Nothing is logged.
//
// Thread safety: one thread, the thread that owns the tables.
//
//   a_moqme::ModelManager manager(allocator);
//   manager.setFieldIds({{"bid", 4}});
//   manager.addSubscriber(&slot, {}, {{"bid", "Bid"}});

#include <tukx_columnselecttabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukb_indexedtable.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyrma { class Allocator; }
namespace tukx { class SlotTableTransformer; }

namespace a_moqme {

// (field name, column name) pairs in column order.
typedef std::vector<std::pair<std::string, std::string>> ModelManager_FieldList;

// Group ids; empty: all groups.
typedef std::vector<std::int32_t> ModelManager_GroupList;

// A column-select view of a group set's filter view and the subscribers
// that read it.
class ModelManager_FieldSet : public tukx::ColumnSelectTableTransformer {
  public:
    typedef tukx::SlotTableTransformer Subscriber;

    // A view of `groupView` (not owned) showing `fields` under their column
    // names; an empty list shows every column.
    ModelManager_FieldSet(tukp::Table                  *groupView,
                          const ModelManager_FieldList &fields,
                          kyrma::Allocator             *basicAllocator = nullptr);
    ~ModelManager_FieldSet() override;

    // 0; -1 for a null subscriber, -2 for one already recorded.  The
    // subscriber is pointed at this view first.
    int addSubscriber(Subscriber *subscriber);

    // 0; -1 for a null subscriber, -2 for one not recorded.  With `detach`
    // the subscriber is first pointed at the shared empty table.
    int removeSubscriber(Subscriber *subscriber, bool detach);

    bool hasSubscriber(Subscriber *subscriber) const;
    bool hasSubscribers() const { return !d_subscribers.empty(); }

  private:
    std::set<Subscriber *> d_subscribers;
};

// A filter view of the base table for one group list and the field sets
// over it.
class ModelManager_GroupSet {
  public:
    typedef tukx::SlotTableTransformer Subscriber;

    ModelManager_GroupSet(tukp::Table                  *baseTable,
                          const ModelManager_GroupList &groups,
                          kyrma::Allocator             *basicAllocator = nullptr);
    ModelManager_GroupSet(const ModelManager_GroupSet &) = delete;
    ModelManager_GroupSet &operator=(const ModelManager_GroupSet &) = delete;
    ~ModelManager_GroupSet();

    // 0, or the field set's code * 10 - 2 (-12, -22); a field set made for
    // a failed add is dropped.
    int addSubscriber(Subscriber *subscriber, const ModelManager_FieldList &fields);

    // 0; -2 when no field set has `fields`, else its code * 10 - 3.  An
    // emptied field set is dropped.
    int removeSubscriber(Subscriber *subscriber, const ModelManager_FieldList &fields,
                         bool detach);

    // Moves `subscriber` from `oldFields` to `newFields`, the new view
    // before the old one is left: 0 when equal; the add's code * 10 - 2, or
    // the result of the removal.
    int changeFields(Subscriber                   *subscriber,
                     const ModelManager_FieldList &oldFields,
                     const ModelManager_FieldList &newFields);

    bool hasFieldSets() const { return !d_fieldSets.empty(); }

    // The field set of `fields`, or null.
    const ModelManager_FieldSet *fieldSet(const ModelManager_FieldList &fields) const;

    const tukx::FilterTableTransformer &view() const { return d_view; }

  private:
    kyrma::Allocator             *d_allocator_p;
    tukx::FilterTableTransformer  d_view;
    std::map<ModelManager_FieldList, std::shared_ptr<ModelManager_FieldSet>> d_fieldSets;
};

class ModelManager {
  public:
    typedef tukx::SlotTableTransformer   Subscriber;
    typedef ModelManager_FieldList       FieldList;
    typedef ModelManager_GroupList       GroupList;
    typedef std::map<std::uint32_t, int> FieldColumnMap;

    static constexpr std::string_view FIELD_NAME_PREFIX = "field_";
    static constexpr std::string_view RECORD_ID_FIELD   = "@recordIdField";
    static constexpr std::string_view RECORD_ID_COLUMN  = "recordId";
    static constexpr std::string_view GROUP_ID_COLUMN   = "groupId";

    // A base table with the columns "recordId" and "groupId" and no rows.
    explicit ModelManager(kyrma::Allocator *basicAllocator = nullptr);
    ModelManager(const ModelManager &) = delete;
    ModelManager &operator=(const ModelManager &) = delete;
    ~ModelManager();

    tukb::IndexedTable       &baseTable() { return d_baseTable; }
    const tukb::IndexedTable &baseTable() const { return d_baseTable; }

    const FieldColumnMap &fieldColumns() const { return d_fieldColumns; }

    bool hasGroupSets() const { return !d_groupSets.empty(); }

    // The group set of `groups`, or null.
    const ModelManager_GroupSet *groupSet(const GroupList &groups) const;

    // Replaces the field ids and rebuilds the field-column map.
    void setFieldIds(const std::map<std::string, std::uint32_t> &fieldIds);

    // 0, or the group-set step's code * 10 - 1 (-1221, -2221); columns for
    // new fields are added.
    int addSubscriber(Subscriber *subscriber, const GroupList &groups, const FieldList &fields);

    // Moves a subscriber subscribed with (`oldGroups`, `oldFields`): 0;
    // another group set: its step's code * 10 - 3; the same: the field
    // change's code * 10 - 2 (columns then not adjusted).
    int changeSubscription(Subscriber      *subscriber,
                           const GroupList &oldGroups,
                           const FieldList &oldFields,
                           const GroupList &newGroups,
                           const FieldList &newFields);

    // 0; -1 when no group set has `groups`, else its code * 10 - 2.  Field
    // columns stay: callers follow with `removeFields`.
    int removeSubscriber(Subscriber      *subscriber,
                         const GroupList &groups,
                         const FieldList &fields,
                         bool             detach);

    // Count the fields of the list in or out; whether base columns were
    // added or removed.
    bool addFields(const FieldList &fields);
    bool removeFields(const FieldList &fields);

    // Maps every field column whose field has an id.
    void rebuildFieldColumns();

  private:
    int addToGroupSet(Subscriber *subscriber, const GroupList &groups, const FieldList &fields);

    kyrma::Allocator                                                *d_allocator_p;
    tukb::IndexedTable                                               d_baseTable;
    std::map<GroupList, std::shared_ptr<ModelManager_GroupSet>>      d_groupSets;
    FieldColumnMap                                                   d_fieldColumns;
    std::map<std::string, int, std::less<>>                          d_fieldUseCounts;
    std::map<std::string, std::uint32_t, std::less<>>               d_fieldIds;
};

}  // namespace a_moqme

#endif
