/*
 * Serves table subscribers a view of one shared base table, narrowed to the rows of chosen groups
 * and the columns of chosen fields. Data runs from ModelManager's base table through a row filter
 * in ModelManager_GroupSet and a column selection in ModelManager_FieldSet to the subscriber.
 * Subscribers with equal group and field lists share these views, which are made for the first
 * subscriber and erased when the last one leaves. ModelManager also counts the uses of each field,
 * so that its column exists once in the base table. The views are joined by non-owning pointers,
 * so each must be destroyed before the table it reads.
 */
#include <a_moqme_modelmanager.h>

#include <tukx_slottabletransformer.h>

#include <tukb_nulltable.h>
#include <tukb_transactionguard.h>
#include <tukf_orfiltercriterion.h>
#include <tukf_simplefiltercriterion.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukt_indexrange.h>
#include <tukt_span.h>

#include <kemd_datum.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_managedptr.h>
#include <kyrs_assert.h>

#include <exception>
#include <memory_resource>

namespace a_moqme {

KIVL_LOG_SET_CATEGORY("A.MOQME.MODELMANAGER");

namespace {

// A pointer through which a view reads `table` without owning it.
kyrma::ManagedPtr<tukp::Table> lent(tukp::Table *table)
{
    // The caller must keep the table alive for as long as anything reads through this pointer.
    return kyrma::ManagedPtr<tukp::Table>(table, kyrma::ManagedPtrDeleter());
}

// The empty table that detached subscribers show.
tukp::Table *sharedEmptyTable()
{
    // Made on first use and kept until the program ends, so a detached subscriber can hold its
    // pointer for any length of time.
    static tukb::NullTable empty;
    return &empty;
}

// rebuildFieldColumns cuts the same prefix off to get back to the field, so the two must agree on
// how a name is built.
std::string fieldColumnName(std::string_view field)
{
    return std::string(ModelManager::FIELD_NAME_PREFIX) + std::string(field);
}

// The allocator serves twice: it provides the memory for the object and its control block, and it
// is passed on as the last constructor argument. TYPE therefore needs a constructor that ends in
// an allocator.
template <class TYPE, class... ARGS>
std::shared_ptr<TYPE> makeShared(kyrma::Allocator *allocator, ARGS &&...args)
{
    return std::allocate_shared<TYPE>(std::pmr::polymorphic_allocator<TYPE>(allocator),
                                      std::forward<ARGS>(args)..., allocator);
}

}  // close unnamed namespace

// ---- ModelManager_FieldSet

ModelManager_FieldSet::ModelManager_FieldSet(tukp::Table                  *groupView,
                                             const ModelManager_FieldList &fields,
                                             kyrma::Allocator             *basicAllocator)
: tukx::ColumnSelectTableTransformer(basicAllocator, lent(groupView))
{
    if (fields.empty()) {
        return;
    }
    std::vector<Selection> selections;
    selections.reserve(fields.size());
    // The record id field maps to a fixed column without the prefix. Any other field is looked up
    // under the prefixed name that addFields gives its column.
    for (const auto &[field, column] : fields) {
        selections.emplace_back(field == ModelManager::RECORD_ID_FIELD
                                    ? std::string(ModelManager::RECORD_ID_COLUMN)
                                    : fieldColumnName(field),
                                column, basicAllocator);
    }
    setSelection(selections.data(), int(selections.size()));
}

ModelManager_FieldSet::~ModelManager_FieldSet() = default;

// Returns -1 for a null subscriber and -2 for one already in the set. The set stores the bare
// pointer, so the subscriber must stay alive until it is removed.
int ModelManager_FieldSet::addSubscriber(Subscriber *subscriber)
{
    if (!subscriber) {
        return -1;
    }
    if (d_subscribers.count(subscriber)) {
        return -2;
    }
    subscriber->setBaseTable(lent(this));
    d_subscribers.insert(subscriber);
    return 0;
}

// With detach false the subscriber must already read another table: the calling group set erases
// this set once it is empty, and a subscriber still pointing here would be left with a dead table.
int ModelManager_FieldSet::removeSubscriber(Subscriber *subscriber, bool detach)
{
    if (!subscriber) {
        return -1;
    }
    const auto found = d_subscribers.find(subscriber);
    if (found == d_subscribers.end()) {
        return -2;
    }
    if (detach) {
        subscriber->setBaseTable(lent(sharedEmptyTable()));
    }
    d_subscribers.erase(found);
    return 0;
}

bool ModelManager_FieldSet::hasSubscriber(Subscriber *subscriber) const
{
    return d_subscribers.count(subscriber) != 0;
}

// ---- ModelManager_GroupSet

ModelManager_GroupSet::ModelManager_GroupSet(tukp::Table                  *baseTable,
                                             const ModelManager_GroupList &groups,
                                             kyrma::Allocator             *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_view(d_allocator_p, lent(baseTable))
{
    if (groups.empty()) {
        return;   // no criterion: every row passes
    }
    // The criteria are joined by OR, so for groups 3 and 7 a row passes when its group id equals 3
    // or equals 7.
    auto any = std::make_shared<tukf::OrFilterCriterion>(d_allocator_p);
    for (const std::int32_t group : groups) {
        tukp::ColumnOrValue value(d_allocator_p);
        value.setValue(kemd::Datum::createInteger(group));
        any->addCriterion(std::make_shared<tukf::SimpleFilterCriterion>(
            tukf::SimpleFilterCriterion::e_EQUALS,
            tukp::ColumnOrValue(tukp::ColumnId(ModelManager::GROUP_ID_COLUMN, d_allocator_p),
                                d_allocator_p),
            value, true, d_allocator_p));
    }
    tukx::FilterTableTransformer::CriterionPtr criteria[] = {std::move(any)};
    d_view.setFilterCriterion(tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
}

ModelManager_GroupSet::~ModelManager_GroupSet()
{
    d_fieldSets.clear();   // the field sets read the filter view
}

int ModelManager_GroupSet::addSubscriber(Subscriber *subscriber, const ModelManager_FieldList &fields)
{
    // The whole field list is the key: a subscriber with an equal list joins the existing set, and
    // any other list gets its own column selection over the same filter view.
    auto found = d_fieldSets.find(fields);
    if (found == d_fieldSets.end()) {
        found = d_fieldSets
                    .emplace(fields, makeShared<ModelManager_FieldSet>(d_allocator_p, &d_view, fields))
                    .first;
    }
    if (const int rc = found->second->addSubscriber(subscriber)) {
        // A set made just above for a subscriber that was then refused is dropped again, so no set
        // without subscribers stays in the map.
        if (!found->second->hasSubscribers()) {
            d_fieldSets.erase(found);
        }
        // Each level appends a digit of its own to the code from below. A null subscriber gives -1
        // in the field set, -12 here, -122 from ModelManager::addToGroupSet and -1221 from
        // ModelManager::addSubscriber.
        return rc * 10 - 2;
    }
    return 0;
}

int ModelManager_GroupSet::removeSubscriber(Subscriber                   *subscriber,
                                            const ModelManager_FieldList &fields,
                                            bool                          detach)
{
    const auto found = d_fieldSets.find(fields);
    if (found == d_fieldSets.end()) {
        return -2;
    }
    if (const int rc = found->second->removeSubscriber(subscriber, detach)) {
        return rc * 10 - 3;
    }
    // Erasing the last field set here lets ModelManager::removeSubscriber see an empty group set
    // and drop that too.
    if (!found->second->hasSubscribers()) {
        d_fieldSets.erase(found);
    }
    return 0;
}

int ModelManager_GroupSet::changeFields(Subscriber                   *subscriber,
                                        const ModelManager_FieldList &oldFields,
                                        const ModelManager_FieldList &newFields)
{
    // Without this check, adding the subscriber to the set it is already in would fail as a
    // duplicate.
    if (oldFields == newFields) {
        return 0;
    }
    // Adding comes first: a refusal leaves the old subscription in place, and on success the
    // subscriber already reads the new set when it leaves the old one, hence no detaching.
    if (const int rc = addSubscriber(subscriber, newFields)) {
        return rc * 10 - 2;
    }
    return removeSubscriber(subscriber, oldFields, false);
}

// Returns null when nobody subscribes to this list. The pointer is good until the last subscriber
// of the set leaves, as the set is then erased.
const ModelManager_FieldSet *
ModelManager_GroupSet::fieldSet(const ModelManager_FieldList &fields) const
{
    const auto found = d_fieldSets.find(fields);
    return found == d_fieldSets.end() ? nullptr : found->second.get();
}

// ---- ModelManager

ModelManager::ModelManager(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_baseTable(tukp::ColumnId(RECORD_ID_COLUMN, d_allocator_p), d_allocator_p)
{
    // These take indexes 0 and 1. Field columns are appended behind them, and rebuildFieldColumns
    // relies on that by starting at 2.
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo(RECORD_ID_COLUMN, tukp::ColumnType::e_UNKNOWN, d_allocator_p),
        tukp::ColumnInfo(GROUP_ID_COLUMN, tukp::ColumnType::e_UNKNOWN, d_allocator_p)};
    d_baseTable.insertCols(0, columns, 2);
}

ModelManager::~ModelManager()
{
    d_groupSets.clear();   // the views read the base table
}

const ModelManager_GroupSet *ModelManager::groupSet(const GroupList &groups) const
{
    const auto found = d_groupSets.find(groups);
    return found == d_groupSets.end() ? nullptr : found->second.get();
}

void ModelManager::setFieldIds(const std::map<std::string, std::uint32_t> &fieldIds)
{
    // Copied by range because the two map types differ in their comparator. std::less<> lets
    // rebuildFieldColumns search with a string_view without building a string.
    d_fieldIds = std::map<std::string, std::uint32_t, std::less<>>(fieldIds.begin(), fieldIds.end());
    rebuildFieldColumns();
}

// Attaches the subscriber but leaves the field counts alone. The callers count the fields after
// this succeeds, so a refused subscriber does not change them.
int ModelManager::addToGroupSet(Subscriber      *subscriber,
                                const GroupList &groups,
                                const FieldList &fields)
{
    auto found = d_groupSets.find(groups);
    if (found == d_groupSets.end()) {
        found = d_groupSets
                    .emplace(groups, makeShared<ModelManager_GroupSet>(d_allocator_p, &d_baseTable,
                                                                        groups))
                    .first;
    }
    if (const int rc = found->second->addSubscriber(subscriber, fields)) {
        if (!found->second->hasFieldSets()) {
            d_groupSets.erase(found);
        }
        return rc * 10 - 2;
    }
    return 0;
}

int ModelManager::addSubscriber(Subscriber *subscriber, const GroupList &groups, const FieldList &fields)
{
    if (const int rc = addToGroupSet(subscriber, groups, fields)) {
        return rc * 10 - 1;
    }
    // A rebuild is needed just when columns were inserted; a field that already has its column
    // keeps its index.
    if (addFields(fields)) {
        rebuildFieldColumns();
    }
    return 0;
}

int ModelManager::changeSubscription(Subscriber      *subscriber,
                                     const GroupList &oldGroups,
                                     const FieldList &oldFields,
                                     const GroupList &newGroups,
                                     const FieldList &newFields)
{
    if (oldGroups != newGroups) {
        if (const int rc = addToGroupSet(subscriber, newGroups, newFields)) {
            return rc * 10 - 3;
        }
        // addToGroupSet has already pointed the subscriber at its new view, and detaching would
        // replace that with the empty table.
        removeSubscriber(subscriber, oldGroups, oldFields, false);
    }
    else {
        const auto found = d_groupSets.find(oldGroups);
        // An unknown group list gives -1 here and so -12 to the caller.
        const int  rc    = found == d_groupSets.end()
                               ? -1
                               : found->second->changeFields(subscriber, oldFields, newFields);
        if (rc) {
            return rc * 10 - 2;
        }
    }
    // Puts the insertion and the removals into one transaction on the base table. Going from
    // fields A and B to B and C, with one subscriber, B counts 1, 2, 1 and its column is
    // untouched, while C is inserted and A removed.
    tukb::TransactionGuard transaction(&d_baseTable);
    const bool added   = addFields(newFields);   // before removing: shared fields stay
    const bool removed = removeFields(oldFields);
    transaction.end();
    if (added || removed) {
        rebuildFieldColumns();
    }
    return 0;
}

int ModelManager::removeSubscriber(Subscriber      *subscriber,
                                   const GroupList &groups,
                                   const FieldList &fields,
                                   bool             detach)
{
    const auto found = d_groupSets.find(groups);
    if (found == d_groupSets.end()) {
        return -1;
    }
    if (const int rc = found->second->removeSubscriber(subscriber, fields, detach)) {
        return rc * 10 - 2;
    }
    // The filter view goes with its last field set, so an unused group list no longer filters the
    // base table.
    if (!found->second->hasFieldSets()) {
        d_groupSets.erase(found);
    }
    return 0;
}

// Counts one use per listed field and returns true if columns were inserted. The record id is not
// counted because its column is permanent.
bool ModelManager::addFields(const FieldList &fields)
{
    std::vector<tukp::ColumnInfo> columns;
    for (const auto &pair : fields) {
        const std::string &field = pair.first;
        if (field == RECORD_ID_FIELD) {
            continue;
        }
        int &count = d_fieldUseCounts[field];
        if (count == 0) {
            // A count of 0 is a column whose removal failed: it is used again.
            std::string name = fieldColumnName(field);
            if (d_baseTable.columnIndex(name) < 0) {
                columns.emplace_back(std::move(name), tukp::ColumnType::e_UNKNOWN, d_allocator_p);
            }
        }
        // Counting inside the loop means that a field listed twice is queued once: the second time
        // its count is already 1.
        ++count;
    }
    if (columns.empty()) {
        return false;
    }
    // Inserting at the end, in one call, leaves the indexes of the existing columns unchanged.
    d_baseTable.insertCols(d_baseTable.numColumns(), columns.data(), int(columns.size()));
    return true;
}

bool ModelManager::removeFields(const FieldList &fields)
{
    // Every field is counted out even when a removal fails (an observer of
    // the table, after the column went): the first failure goes on once
    // each count agrees with its column.
    bool               changed = false;
    std::exception_ptr failure;
    for (const auto &pair : fields) {
        const std::string &field = pair.first;
        if (field == RECORD_ID_FIELD) {
            continue;
        }
        const auto count = d_fieldUseCounts.find(field);
        if (count == d_fieldUseCounts.end()) {
            continue;
        }
        if (--count->second > 0) {
            continue;
        }
        // Starts as true so that an exception before the removal counts as a column still present.
        // A column that was not found, or was removed normally, ends as false and its count is
        // erased.
        bool kept = true;   // until the column is known to be gone
        try {
            const std::string name   = fieldColumnName(field);
            // The index is looked up afresh for each field because a removal shifts the columns
            // behind it: with A at 2 and B at 3, removing A moves B to 2.
            const int         column = d_baseTable.columnIndex(name);
            if (column >= 0) {
                try {
                    d_baseTable.removeCols(tukt::IndexRange{column, 1});
                }
                catch (...) {
                    kept = d_baseTable.columnIndex(name) >= 0;
                    throw;
                }
            }
            kept = false;
        }
        catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
            KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
                << "Removing the column of field " << field << " failed; the column "
                << (kept ? "stays, unused." : "went.");
        }
        changed = changed || !kept;
        if (!kept) {
            d_fieldUseCounts.erase(count);
        }
        else {
            count->second = 0;
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return changed;
}

// Maps field ids to column indexes, starting from nothing because a removal can shift any later
// index. It has to run after the columns or the ids change.
void ModelManager::rebuildFieldColumns()
{
    d_fieldColumns.clear();
    for (int column = 2; column < d_baseTable.numColumns(); ++column) {
        const std::string_view colName = d_baseTable.columnInfo(column).name;
        KYRS_ASSERT(colName.length() > FIELD_NAME_PREFIX.length());
        // Repeats the asserted condition for builds where the assertion is compiled out, so that a
        // name with nothing after the prefix is passed over.
        if (colName.length() <= FIELD_NAME_PREFIX.length()) {
            continue;
        }
        const auto id = d_fieldIds.find(colName.substr(FIELD_NAME_PREFIX.length()));
        // A column whose field has no id yet is left out, and a later setFieldIds picks it up. If
        // two fields share an id, the column further right wins.
        if (id != d_fieldIds.end()) {
            d_fieldColumns[id->second] = column;
        }
    }
}

}  // namespace a_moqme
