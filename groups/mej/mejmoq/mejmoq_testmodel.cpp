/*
 * Keeps published records in one table and copies them, cell by cell, into the tables of its
 * subscribers. A field name leads through `d_fieldMap` to a record column, and each target's own
 * map leads from there to a target column; `copyRow` joins the two. `publish` writes the record
 * and then fans it out, while `recap` and `refresh` fill a target from the records at hand. Slot
 * tables are fed through managers, shared for recap subscriptions and separate otherwise; indexed
 * tables are arranged by `reconcileColumns` and written directly.
 */
#include <mejmoq_testmodel.h>

#include <zukt_conversionexception.h>
#include <zuku_reader.h>

#include <tukb_transactionguard.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukt_indexmove.h>
#include <tukt_indexrange.h>
#include <tukx_slottabletransformer.h>

#include <kemd_datumarraybuilder.h>
#include <kemd_datummapowningkeysbuilder.h>
#include <kemd_manageddatum.h>
#include <kivl_logstream.h>
#include <kyrma_bufferallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sequentialallocator.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory_resource>

namespace mejmoq {

KIVL_LOG_SET_CATEGORY("MEJMOQ.TESTMODEL");

namespace {

typedef a_moqme::ModelManager::GroupList GroupList;

// The manager's own pair type is the same vector of pairs.
const a_moqme::ModelManager::FieldList &asFieldList(const MoqTestModel_Pairs &pairs)
{
    return pairs;
}

std::string fieldColumnName(std::string_view field)
{
    std::string name(MoqTestModel::FIELD_NAME_PREFIX);
    name += field;
    return name;
}

// Whether `table` names a key column (kept first by the reconciliation).
bool isKeyed(const tukb::IndexedTable &table)
{
    return table.keyColumn().kind() != tukp::ColumnId::e_NONE;
}

void clearRows(tukb::IndexedTable *table)
{
    if (table->numRows() > 0) {
        table->removeRows(tukt::IndexRange{0, table->numRows()});
    }
}

// A key without a row gives a negative row number, so erasing an unknown key changes nothing.
void removeKeyRow(tukb::IndexedTable *table, const kemd::Datum &key)
{
    const int row = table->getRowNumber(key);
    if (row >= 0) {
        table->removeRows(tukt::IndexRange{row, 1});
    }
}

}  // close unnamed namespace

// ---- MoqTestSubscription

MoqTestSubscription::MoqTestSubscription(const void                   *table,
                                         const moqit::ModelDescriptor &descriptor,
                                         const MoqTestModel_Pairs     &pairs,
                                         bool                          recapModel,
                                         bool                          clearOnDisconnect,
                                         a_moqme::ModelManager        *manager,
                                         kyrma::Allocator             *basicAllocator)
: d_table_p(table)
, d_descriptor(descriptor, basicAllocator)
, d_pairs(pairs)
, d_recapModel(recapModel)
, d_clearOnDisconnect(clearOnDisconnect)
, d_manager_p(manager)
{
}

// Pairs hold the field first and the column name second: {"bid", "Bid"} becomes name "Bid", field
// "bid". Strings are copied with `allocator`, so the result does not depend on this record's
// lifetime.
kemd::Datum MoqTestSubscription::describe(kyrma::Allocator *allocator) const
{
    kemd::DatumArrayBuilder columns(int(d_pairs.size()), allocator);
    for (const auto &pair : d_pairs) {
        kemd::DatumMapOwningKeysBuilder column(2, 16, allocator);
        column.pushBack("name", kemd::Datum::copyString(pair.second, allocator));
        column.pushBack("field", kemd::Datum::copyString(pair.first, allocator));
        const kemd::Datum entry = column.commit();
        columns.append(&entry, 1);
    }
    kemd::DatumMapOwningKeysBuilder result(3, 48, allocator);
    result.pushBack("columns", columns.commit());
    result.pushBack("recapModel", kemd::Datum::createBoolean(d_recapModel));
    result.pushBack("clearOnDisconnect", kemd::Datum::createBoolean(d_clearOnDisconnect));
    return result.commit();
}

// ---- MoqTestModel::IndexedSubscriptionInfo

MoqTestModel::IndexedSubscriptionInfo::IndexedSubscriptionInfo(tukb::IndexedTable *table_,
                                                               bool recapModel_,
                                                               bool clearOnDisconnect_)
: table(table_)
, recapModel(recapModel_)
, clearOnDisconnect(clearOnDisconnect_)
{
}

// Numbers the columns from `fields`, which lists them in table order after the key. A name unknown
// to the model still counts: on a keyed table, fields bid, x, ask with a field map of bid 1, ask 2
// give 1 to 1 and 2 to 3. Without counting x, ask would be written into its column.
void MoqTestModel::IndexedSubscriptionInfo::buildColumnMap(const FieldMap &fieldMap)
{
    columnMap.clear();
    int column = isKeyed(*table) ? 1 : 0;
    for (const std::string &field : fields) {
        const auto found = fieldMap.find(field);
        if (found != fieldMap.end()) {
            columnMap[found->second] = column;
        }
        ++column;
    }
}

// ---- MoqTestModel

MoqTestModel::MoqTestModel(const moqit::ModelDescriptor   &descriptor,
                           const std::vector<std::string> &fields,
                           kyrma::Allocator               *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_descriptor(descriptor, d_allocator_p)
, d_recordTable(tukp::ColumnId(RECORD_ID_COLUMN, d_allocator_p), d_allocator_p)
, d_recapWithClear(d_allocator_p)
, d_recap(d_allocator_p)
{
    // The key column must be there before `addFields` runs, which numbers fields from 1 because
    // column 0 is taken.
    const tukp::ColumnInfo key(RECORD_ID_COLUMN, tukp::ColumnType::e_UNKNOWN, d_allocator_p);
    d_recordTable.insertCols(0, &key, 1);
    addFields(fields);
}

MoqTestModel::~MoqTestModel()
{
    d_subscriptions.clear();
    d_indexed.clear();
}

// Fixes the fan-out order in one place; `f` gets each table with its map from record column to
// table column. The shared managers are visited even without subscribers, so their tables can
// collect rows before anyone reads them.
template <class FUNCTION>
void MoqTestModel::forEachSubscriber(FUNCTION f)
{
    f(&d_recapWithClear.baseTable(), d_recapWithClear.fieldColumns());
    f(&d_recap.baseTable(), d_recap.fieldColumns());
    for (const auto &manager : d_ownManagersWithClear) {
        f(&manager->baseTable(), manager->fieldColumns());
    }
    for (const auto &manager : d_ownManagers) {
        f(&manager->baseTable(), manager->fieldColumns());
    }
    for (const auto &entry : d_indexed) {
        f(entry.second->table, entry.second->columnMap);
    }
}

// Record columns serve as the manager's field ids. Each new manager needs them before its first
// subscriber, and all managers need them again when fields are added.
void MoqTestModel::giveFieldMap(a_moqme::ModelManager *manager) const
{
    manager->setFieldIds(d_fieldMap);
}

// Numbers continue from the map's size: after bid 1 and ask 2, adding {"ask", "last"} skips ask
// and gives last column 3. Existing numbers never change, so maps built earlier stay valid. A name
// enters the map at once, which also drops one repeated within the call.
void MoqTestModel::addFields(const std::vector<std::string> &names)
{
    std::vector<tukp::ColumnInfo> columns;
    for (const std::string &name : names) {
        if (d_fieldMap.count(name)) {
            continue;
        }
        const std::uint32_t column = std::uint32_t(d_fieldMap.size() + 1);
        d_fieldMap.emplace(name, column);
        columns.emplace_back(fieldColumnName(name), tukp::ColumnType::e_UNKNOWN, d_allocator_p);
    }
    giveFieldMap(&d_recapWithClear);
    giveFieldMap(&d_recap);
    for (const auto &manager : d_ownManagersWithClear) {
        giveFieldMap(manager.get());
    }
    for (const auto &manager : d_ownManagers) {
        giveFieldMap(manager.get());
    }
    if (!columns.empty()) {
        d_recordTable.insertCols(d_recordTable.numColumns(), columns.data(), int(columns.size()));
    }
}

// All names are read before a row is added, so a value that is not a map leaves no empty record
// behind. Fields not named keep what they held. The fan-out runs once, after the last field.
void MoqTestModel::publish(const kemd::Datum &key, const kemd::Datum &values)
{
    kyrma::SequentialAllocator arena(d_allocator_p);   // the reader never frees
    zuku::Reader reader(&arena, values);
    std::pmr::vector<std::pmr::string> names;
    try {
        reader.propertyNames(&names);   // throws, before any change, on a non-map
    }
    catch (const zukt::ConversionException &error) {
        // The error's path lives in the arena: the copy takes it out.
        throw zukt::ConversionException(error);
    }

    const int row = d_recordTable.getAddRowNumber(key);
    for (const auto &name : names) {
        const zuku::Reader value = reader.property(name);
        setFieldValue(row, name, value.value());
    }
    if (d_connected) {
        propagateRow(key, row);
    }
}

void MoqTestModel::setFieldValue(int row, std::string_view field, const kemd::Datum &value)
{
    const auto found = d_fieldMap.find(std::string(field));
    if (found != d_fieldMap.end()) {
        d_recordTable.setValue(row, int(found->second), value);
    }
}

// Adds the key's row where a subscriber lacks it. Results are joined with `|=`, so a table with a
// column out of range does not keep later tables from getting the row.
int MoqTestModel::propagateRow(const kemd::Datum &key, int row)
{
    int rc = 0;
    forEachSubscriber([&](tukb::IndexedTable *table, const ColumnMap &map) {
        rc |= copyRow(table, map, row, table->getAddRowNumber(key));
    });
    return rc;
}

// Goes through every field of the model, not only those just published, so a newly added target
// row gets all mapped values of the record. With bid 1, ask 2 and a map of 2 to 1, bid is passed
// over and record column 2 goes to target column 1. A field missing from the map is normal; only
// one mapped outside the target counts as skipped.
int MoqTestModel::copyRow(tukp::Table *target, const ColumnMap &map, int modelRow, int targetRow)
{
    // An indexed table belongs to its subscriber, who may take columns
    // away after the model arranged them: a column no longer there is
    // skipped, never written past the table's end.
    const int columns = target->numColumns();
    int       skipped = 0;
    for (const auto &field : d_fieldMap) {
        const auto mapped = map.find(field.second);
        if (mapped == map.end()) {
            continue;
        }
        if (mapped->second < 0 || mapped->second >= columns) {
            ++skipped;
            continue;
        }
        char             buffer[1024];
        kyrma::BufferAllocator bufferAllocator(buffer, sizeof buffer);
        kemd::ManagedDatum cell(&bufferAllocator);
        d_recordTable.getValue(&cell, modelRow, int(field.second));
        target->setValue(targetRow, mapped->second, cell.datum());
    }
    if (skipped) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Test model " << d_descriptor << ": " << skipped
            << " mapped columns out of range of a subscriber's table of " << columns
            << " columns; not written.";
        return 1;
    }
    return 0;
}

// While disconnected the subscribers keep the row. For a recap subscription the next `connect`
// drops it, because `recap` clears its target first.
void MoqTestModel::erase(const kemd::Datum &key)
{
    removeKeyRow(&d_recordTable, key);
    if (d_connected) {
        forEachSubscriber([&](tukb::IndexedTable *table, const ColumnMap &) {
            removeKeyRow(table, key);
        });
    }
}

void MoqTestModel::beginTransaction()
{
    d_recordTable.beginTransaction();
    forEachSubscriber([](tukb::IndexedTable *table, const ColumnMap &) {
        table->beginTransaction();
    });
}

void MoqTestModel::endTransaction()
{
    // Every table ends even when an end before it throws (an observer's
    // failure): one that stayed open would never be heard of again.  The
    // first failure goes on.
    std::exception_ptr failure;
    const auto         end = [&failure](tukb::IndexedTable *table) {
        try {
            table->endTransaction();
        }
        catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    };
    end(&d_recordTable);
    forEachSubscriber([&end](tukb::IndexedTable *table, const ColumnMap &) { end(table); });
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Answers for the record table alone, which `beginTransaction` opens first and `endTransaction`
// ends first.
bool MoqTestModel::isTransactionActive() const
{
    return d_recordTable.isTransactionActive();
}

// A second call returns at once and spares the tables another clear and refill. A shared manager
// without group sets is left for `subscribe` to recap when its first subscriber arrives. Own
// managers are not visited: their tables get only what is published while connected.
void MoqTestModel::connect()
{
    if (d_connected) {
        return;
    }
    d_connected = true;
    if (d_recapWithClear.hasGroupSets()) {
        recap(&d_recapWithClear.baseTable(), d_recapWithClear.fieldColumns());
    }
    if (d_recap.hasGroupSets()) {
        recap(&d_recap.baseTable(), d_recap.fieldColumns());
    }
    for (const auto &entry : d_indexed) {
        if (entry.second->recapModel) {
            recap(entry.second->table, entry.second->columnMap);
        }
    }
}

// The flag goes down first, so nothing published from here on is fanned out. `d_recap` and the own
// managers without clear keep their rows; the next `connect` rebuilds those of `d_recap` only.
void MoqTestModel::disconnect()
{
    if (!d_connected) {
        return;
    }
    d_connected = false;
    clearRows(&d_recapWithClear.baseTable());
    for (const auto &manager : d_ownManagersWithClear) {
        clearRows(&manager->baseTable());
    }
    for (const auto &entry : d_indexed) {
        if (entry.second->clearOnDisconnect) {
            clearRows(entry.second->table);
        }
    }
}

// Rebuilds the target in record order. Without the clearing, rows whose keys were erased from the
// records would survive.
int MoqTestModel::recap(tukb::IndexedTable *target, const ColumnMap &map)
{
    clearRows(target);
    kemd::ManagedDatum key(d_allocator_p);
    int                rc = 0;
    for (int i = 0; i < d_recordTable.numRows(); ++i) {
        d_recordTable.getValue(&key, i, 0);
        rc |= copyRow(target, map, i, target->getAddRowNumber(key.datum()));
    }
    return rc;
}

// Unlike `recap`, this neither clears nor adds rows: only keys the target already has are written
// again.
int MoqTestModel::refresh(tukb::IndexedTable *target, const ColumnMap &map)
{
    kemd::ManagedDatum key(d_allocator_p);
    int                rc = 0;
    for (int i = 0; i < d_recordTable.numRows(); ++i) {
        d_recordTable.getValue(&key, i, 0);
        const int row = target->getRowNumber(key.datum());
        if (row >= 0) {
            rc |= copyRow(target, map, i, row);
        }
    }
    return rc;
}

// ---- subscriptions

a_moqme::ModelManager *MoqTestModel::managerFor(bool recapModel, bool clearOnDisconnect)
{
    // Recap subscriptions with equal flags can share one table, as they all show the same records.
    // Without recap a table must not start with rows published before it subscribed, so it gets a
    // manager of its own.
    if (recapModel) {
        return clearOnDisconnect ? &d_recapWithClear : &d_recap;
    }
    // Every call that gets here makes another manager, so a subscription asks once and keeps the
    // pointer. The list of `unique_ptr` keeps that pointer valid while other managers come and go.
    Managers &list = clearOnDisconnect ? d_ownManagersWithClear : d_ownManagers;
    list.push_back(std::make_unique<a_moqme::ModelManager>(d_allocator_p));
    giveFieldMap(list.back().get());
    return list.back().get();
}

void MoqTestModel::removeManager(a_moqme::ModelManager *manager, bool clearOnDisconnect)
{
    Managers &list = clearOnDisconnect ? d_ownManagersWithClear : d_ownManagers;
    list.remove_if([manager](const auto &own) { return own.get() == manager; });
}

// `record` must be the old one, with the pairs the manager last got for this table. Field columns
// are dropped only if removing the subscriber returned 0. An own manager is destroyed last, and
// `record.manager()` must not be used after that; a shared manager stays, even without
// subscribers.
void MoqTestModel::leaveManager(tukx::SlotTableTransformer *table,
                                const MoqTestSubscription  &record,
                                bool                        detach)
{
    a_moqme::ModelManager *manager = record.manager();
    if (manager->removeSubscriber(table, GroupList(), asFieldList(record.pairs()), detach) == 0) {
        // Ended on every path: a removal that throws would otherwise leave
        // the manager's table in its transaction, and every slot it feeds
        // would stop hearing of it.
        tukb::TransactionGuard transaction(&manager->baseTable());
        bool                   removed = false;
        try {
            removed = manager->removeFields(asFieldList(record.pairs()));
            transaction.end();
        }
        catch (...) {
            // A removal that failed part way may have taken a column: the
            // field columns follow the table before the failure goes on,
            // or the next record would be written past the table's end.
            manager->rebuildFieldColumns();
            throw;
        }
        if (removed) {
            manager->rebuildFieldColumns();
        }
    }
    if (!record.recapModel()) {
        removeManager(manager, record.clearOnDisconnect());
    }
}

// Equal flags keep the manager and only exchange the pairs; a new table or other flags need
// another manager. The table joins the new manager before it leaves the old one, and leaves with
// `detach` false because the new one already feeds it.
int MoqTestModel::subscribe(tukx::SlotTableTransformer *table,
                            const Pairs                &pairs,
                            bool                        recapModel,
                            bool                        clearOnDisconnect)
{
    // A reference into the map: the old record stays readable until the last step replaces it,
    // since `changeSubscription` and `leaveManager` need its pairs.
    std::shared_ptr<MoqTestSubscription> &record = d_subscriptions[table];
    a_moqme::ModelManager *manager = nullptr;
    bool                   idle    = false;
    if (record && record->recapModel() == recapModel
        && record->clearOnDisconnect() == clearOnDisconnect) {
        manager = record->manager();
        manager->changeSubscription(table, GroupList(), asFieldList(record->pairs()),
                                    GroupList(), asFieldList(pairs));
    }
    else {
        manager = managerFor(recapModel, clearOnDisconnect);
        // Asked before the subscriber is added, as its own group sets would change the answer.
        idle    = !manager->hasGroupSets();
        // The manager adds the field columns of a new subscriber itself.
        manager->addSubscriber(table, GroupList(), asFieldList(pairs));
        if (record) {
            leaveManager(table, *record, false);
        }
    }
    if (d_connected && recapModel) {
        // The first subscriber of a shared manager needs a full recap, since the rows there may be
        // incomplete. For later ones a recap would needlessly clear the table under the other
        // subscribers.
        if (idle) {
            if (manager->hasGroupSets()) {
                recap(&manager->baseTable(), manager->fieldColumns());
            }
        }
        else {
            // Rows already there lack the columns just added.
            refresh(&manager->baseTable(), manager->fieldColumns());
        }
    }
    record = std::make_shared<MoqTestSubscription>(table, d_descriptor, pairs, recapModel,
                                                   clearOnDisconnect, manager, d_allocator_p);
    return 0;
}

int MoqTestModel::unsubscribe(tukx::SlotTableTransformer *table)
{
    const auto found = d_subscriptions.find(table);
    if (found != d_subscriptions.end()) {
        // The copy keeps the record alive past the `erase`, as `leaveManager` still reads its
        // pairs and manager.
        const std::shared_ptr<MoqTestSubscription> record = found->second;
        d_subscriptions.erase(found);
        if (record) {
            leaveManager(table, *record, true);
        }
    }
    return 0;
}

// The columns are brought in line first, because the map is built from the result and the rows are
// written through the map. While connected with recap, a first subscription is filled completely,
// a later one with changed columns is only refreshed, and one with the same columns needs neither.
int MoqTestModel::subscribeIndexed(tukb::IndexedTable *table,
                                   const Pairs        &pairs,
                                   bool                recapModel,
                                   bool                clearOnDisconnect)
{
    std::shared_ptr<MoqTestSubscription>     &record = d_subscriptions[table];
    std::shared_ptr<IndexedSubscriptionInfo> &info   = d_indexed[table];
    const bool isNew = !record;
    if (isNew || !info) {
        info = std::make_shared<IndexedSubscriptionInfo>(table, recapModel, clearOnDisconnect);
    }
    const bool changed = reconcileColumns(table, &info->fields, pairs);
    if (changed) {
        info->buildColumnMap(d_fieldMap);
    }
    if (d_connected && recapModel) {
        if (isNew) {
            recap(table, info->columnMap);
        }
        else if (changed) {
            refresh(table, info->columnMap);
        }
    }
    record = std::make_shared<MoqTestSubscription>(table, d_descriptor, pairs, recapModel,
                                                   clearOnDisconnect, nullptr, d_allocator_p);
    return 0;
}

// The subscription leaves both maps before the columns go, so no fan-out can reach the table
// through an outdated map. A table without an indexed subscription is left untouched.
int MoqTestModel::unsubscribeIndexed(tukb::IndexedTable *table)
{
    const auto found = d_indexed.find(table);
    if (found == d_indexed.end()) {
        return 0;
    }
    d_indexed.erase(found);
    d_subscriptions.erase(table);
    if (table->numColumns() > 1) {
        table->removeCols(tukt::IndexRange{1, table->numColumns() - 1});
    }
    return 0;
}

// Counts through an `unordered_map`, so an index does not follow the order of subscribing, and a
// new subscription may shift it.
kemd::Datum MoqTestModel::subscription(int index, kyrma::Allocator *allocator) const
{
    if (index < 0 || index >= subscriptionCount()) {
        return kemd::Datum::createNull();
    }
    auto it = d_subscriptions.begin();
    std::advance(it, index);
    return it->second->describe(allocator);
}

// Removes the columns no pair keeps, moves the kept ones into order, then inserts the new ones, so
// kept columns hold on to their cells. Take fields a, b, c shown as Key, A, B, C and pairs c/C,
// a/A, d/D: `wanted` is 0, 3, 1, -1 and `keptBy` is 0, 2, -1, 1. B is removed, C moves ahead of A
// and D is inserted at 3, giving Key, C, A, D.
bool MoqTestModel::reconcileColumns(tukb::IndexedTable       *table,
                                    std::vector<std::string> *fields,
                                    const Pairs              &pairs)
{
    const bool keyed  = isKeyed(*table);
    const int  offset = keyed ? 1 : 0;

    // Wanted columns: the current position to keep, or -1 for a new one.
    std::vector<int> wanted;
    if (keyed) {
        wanted.push_back(table->numColumns() > 0 ? 0 : -1);
    }
    for (const auto &pair : pairs) {
        const int position = table->columnIndex(pair.second);
        const int entry    = position - offset;
        // Name and field must both match, since the same heading may now stand for another field.
        // Testing `offset` first keeps `entry` from being negative when it is used as an index.
        const bool keep    = position >= offset && entry < int(fields->size())
                          && (*fields)[entry] == pair.first;
        wanted.push_back(keep ? position : -1);
    }

    // Current columns in order, each with the wanted slot that keeps it.
    std::vector<int> keptBy(table->numColumns(), -1);
    for (int slot = 0; slot < int(wanted.size()); ++slot) {
        if (wanted[slot] >= 0 && keptBy[wanted[slot]] < 0) {
            keptBy[wanted[slot]] = slot;
        }
        else if (wanted[slot] >= 0) {
            wanted[slot] = -1;   // a column shown twice: the second is new
        }
    }
    bool nothingToDo = int(wanted.size()) == table->numColumns();
    for (int slot = 0; nothingToDo && slot < int(wanted.size()); ++slot) {
        nothingToDo = wanted[slot] == slot;
    }
    if (nothingToDo) {
        return false;
    }

    // Read before any column changes, for a keyed table that has no columns yet and needs its key
    // column inserted.
    const std::string keyName(table->keyColumn().name());
    // Ended on every path: a column change that throws would otherwise
    // leave the subscriber's table in its transaction for good.
    tukb::TransactionGuard transaction(table);
    // From last to first, so a removal does not shift the columns still to be checked against
    // `keptBy`.
    for (int column = table->numColumns() - 1; column >= 0; --column) {
        if (keptBy[column] < 0) {
            table->removeCols(tukt::IndexRange{column, 1});
        }
    }
    // The kept columns, now in their old order, take their wanted order by
    // backward moves only.
    std::vector<int> order;   // wanted slots of the kept columns, as they stand
    for (int column = 0; column < int(keptBy.size()); ++column) {
        if (keptBy[column] >= 0) {
            order.push_back(keptBy[column]);
        }
    }
    std::vector<int> sorted(order);
    std::sort(sorted.begin(), sorted.end());
    // Everything before `target` is already in place, so `from` is never below it. `order` repeats
    // each move made on the table: in 0, 2, 1 slot 1 is found at 2 and moved to 1, which gives 0,
    // 1, 2.
    for (int target = 0; target < int(sorted.size()); ++target) {
        const int from = int(std::find(order.begin(), order.end(), sorted[target]) - order.begin());
        if (from != target) {
            table->moveCols(tukt::IndexMove{target, from, 1});
            order.erase(order.begin() + from);
            order.insert(order.begin() + target, sorted[target]);
        }
    }
    // Ascending, so that all slots before the current one are filled and its number is already the
    // column's final position.
    for (int slot = 0; slot < int(wanted.size()); ++slot) {
        if (wanted[slot] >= 0) {
            continue;
        }
        const bool isKey = keyed && slot == 0;
        const std::string name = isKey ? keyName : pairs[slot - (keyed ? 1 : 0)].second;
        const tukp::ColumnInfo column(name, tukp::ColumnType::e_UNKNOWN, nullptr);
        table->insertCols(slot, &column, 1);
    }
    transaction.end();

    // The next call and `buildColumnMap` both take this list as the table's column order, so it
    // must follow the pairs exactly.
    fields->clear();
    for (const auto &pair : pairs) {
        fields->push_back(pair.first);
    }
    return true;
}

}  // namespace mejmoq
