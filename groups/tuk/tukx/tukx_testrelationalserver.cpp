/*
 * Joins one integer key column against a list of partner values and shares the results between
 * rows. Evaluating a row finds or builds the table for its key in `d_cache` and takes a reference;
 * dropping the last reference destroys the table. `d_cache` and `d_keys` mirror each other and
 * must change together. New partner values pass through `announce` and then `deliver`, which
 * brings the cached tables up to date before it tells the observers.
 */
#include <tukx_testrelationalserver.h>

#include <tukx_relationalserverobserver.h>
#include <tukx_relationresultchange.h>
#include <tukx_vectorresulttable.h>

#include <tukp_table.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <memory>

namespace tukx {

TestRelationalServer::TestRelationalServer(const std::string      &sourceColumn,
                                           const std::vector<int> &partners,
                                           bool                    outer,
                                           int                     fixedCount,
                                           kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_sourceName(sourceColumn)
, d_sourceColumn(-1)
, d_partners(partners)
, d_outer(outer)
, d_fixedCount(fixedCount)
, d_lastObserver_p(nullptr)
, d_announcedEmpty(false)
, d_evaluations(0)
, d_destroyed_p(nullptr)
{
}

TestRelationalServer::~TestRelationalServer()
{
    for (auto &entry : d_cache) {
        delete entry.second;
    }
    if (d_destroyed_p) {
        *d_destroyed_p = true;
    }
}

// Scans the partners in order, so positions come out ascending. With partners {1, 2, 1}, key 1
// gives {0, 2}; key 5 gives {}, or {-1} when `d_outer` is set. `k_NO_KEY` skips the scan, so it
// matches nothing even if a partner holds that value.
std::vector<int> TestRelationalServer::entriesFor(int key) const
{
    std::vector<int> entries;
    if (key != k_NO_KEY) {
        for (int i = 0; i < int(d_partners.size()); ++i) {
            if (d_partners[i] == key) {
                entries.push_back(i);
            }
        }
    }
    if (entries.empty() && d_outer) {
        entries.push_back(-1);
    }
    return entries;
}

std::vector<int> TestRelationalServer::entriesForCell(const tukp::Table &table,
                                                      int                row,
                                                      int column) const
{
    kemd::ManagedDatum buffer;
    const kemd::Datum *cell = table.valuePtr(&buffer, row, column);
    return entriesFor(cell->type() == kemd::Datum::e_INTEGER ? cell->theInteger()
                                                             : k_NO_KEY);
}

// Looks the column up by name in the row's own table, not through `d_sourceColumn`, which belongs
// to the table last bound. A missing column counts as no key, like a cell that is not an integer.
int TestRelationalServer::keyOf(const RowRef &row) const
{
    const int column = row.table->columnIndex(d_sourceName);
    if (column < 0) {
        return k_NO_KEY;
    }
    kemd::ManagedDatum buffer(d_allocator_p);
    const kemd::Datum *cell = row.table->valuePtr(&buffer, row.row, column);
    return cell->type() == kemd::Datum::e_INTEGER ? cell->theInteger()
                                                  : k_NO_KEY;
}

void TestRelationalServer::fill(VectorResultTable *table, int key) const
{
    table->clearValues();
    for (int entry : entriesFor(key)) {
        table->appendValue(kemd::Datum::createInteger(entry));
    }
}

void *TestRelationalServer::evaluate(const RelationResultTable **table,
                                     int                        *selector,
                                     void                       *previous,
                                     const RowRef               &row,
                                     RelationalServerObserver   *observer)
{
    ++d_evaluations;
    const int key   = keyOf(row);
    auto      found = d_cache.find(key);
    if (found == d_cache.end()) {
        auto *created = new VectorResultTable(d_allocator_p);
        fill(created, key);
        found = d_cache.emplace(key, created).first;
        // `release` gets only the table pointer and finds the cache entry to erase through this
        // reverse map.
        d_keys.emplace(created, key);
    }
    VectorResultTable *result = found->second;
    *table                    = result;
    *selector                 = 0;
    d_lastObserver_p          = observer;
    // Getting the same result again keeps the reference already held. Otherwise the reference on
    // `previous` is given up here, so the caller must not release it as well.
    if (previous != result) {
        result->addReference(observer);
        if (previous) {
            release(previous);
        }
    }
    return result;
}

void TestRelationalServer::release(void *handle)
{
    auto *table = static_cast<VectorResultTable *>(handle);
    if (table->dropReference() == 0) {
        const auto key = d_keys.find(table);
        d_cache.erase(key->second);
        d_keys.erase(key);
        delete table;
    }
}

void TestRelationalServer::bindSource(const tukp::Table &source)
{
    d_sourceColumn = source.columnIndex(d_sourceName);
}

void TestRelationalServer::appendSourceColumns(std::vector<int> *columns)
{
    if (d_sourceColumn >= 0) {
        columns->push_back(d_sourceColumn);
    }
}

int TestRelationalServer::references() const
{
    int count = 0;
    for (const auto &entry : d_cache) {
        count += entry.second->referenceCount();
    }
    return count;
}

void TestRelationalServer::announce()
{
    if (d_cache.empty()) {
        // An observer is known only once `evaluate` has run; before that there is nobody to tell.
        if (d_lastObserver_p) {
            d_announcedEmpty = true;
            d_lastObserver_p->serverPending(this, true);
        }
        return;
    }
    std::map<RelationalServerObserver *, std::vector<const RelationResultTable *>>
        tables;
    for (const auto &entry : d_cache) {
        tables[entry.second->observer()].push_back(entry.second);
    }
    for (auto &[observer, list] : tables) {
        d_announced.insert(observer);
        observer->resultsPending(list);
    }
}

void TestRelationalServer::deliver(const std::vector<int> &partners)
{
    // Replaced first because `entriesFor` below reads it. The cached tables still hold the entries
    // for the old partners, which gives the comparison its other side.
    d_partners = partners;
    if (d_announcedEmpty) {
        d_announcedEmpty = false;
        if (d_cache.empty() && d_lastObserver_p) {
            d_lastObserver_p->serverPending(this, false);
            return;
        }
    }
    // Every list the records point into lives until the calls are done;
    // the observers may evaluate and release results meanwhile.
    struct Lists {
        tukt::IndexRange              deleted;
        tukt::IndexRange              inserted;
        std::vector<tukt::CellRange>  updated;
    };
    std::map<RelationalServerObserver *, std::vector<RelationResultChange>>
                                    changes;
    // Held by pointer because the change records keep spans into each `Lists`, whose address must
    // stay put while this vector grows.
    std::vector<std::unique_ptr<Lists>> lists;
    for (const auto &[key, table] : d_cache) {
        const int before = table->numRows();
        std::vector<int> old;
        for (int p = 0; p < before; ++p) {
            old.push_back(table->value(nullptr, p, 0)->theInteger());
        }
        const std::vector<int> now = entriesFor(key);
        RelationResultChange   change;
        change.table = table;
        lists.push_back(std::make_unique<Lists>());
        Lists &list = *lists.back();
        // Equal lengths need no row changes: {0, 2} becoming {0, 1} is one cell update at row 1,
        // and an outer {-1} that finds a match at 3 is an update at row 0.
        if (old.size() == now.size()) {
            for (std::size_t p = 0; p < now.size(); ++p) {
                if (old[p] != now[p]) {
                    list.updated.push_back(tukt::CellRange{int(p), 1, 0, 1});
                    table->setValue(int(p), kemd::Datum::createInteger(now[p]));
                }
            }
            change.cellUpdates = tukt::Span<tukt::CellRange>(list.updated);
        }
        else {
            // The entries the two lists share at the front and the back
            // stay; the ones between are deleted and inserted.
            const int after  = int(now.size());
            int       prefix = 0;
            while (prefix < before && prefix < after
                   && old[prefix] == now[prefix]) {
                ++prefix;
            }
            int suffix = 0;
            // Stopping at the prefix keeps an entry from counting at both ends and the indices of
            // the shorter list in range.
            while (suffix < before - prefix && suffix < after - prefix
                   && old[before - 1 - suffix] == now[after - 1 - suffix]) {
                ++suffix;
            }
            // For {0, 2} becoming {0, 1, 2}, prefix and suffix are both 1, so nothing is deleted
            // and one row is inserted at 1. Both ranges start at the prefix, the insert being
            // numbered after the delete.
            list.deleted  = tukt::IndexRange{prefix, before - prefix - suffix};
            list.inserted = tukt::IndexRange{prefix, after - prefix - suffix};
            if (list.deleted.count) {
                change.rowDeletes = tukt::Span<tukt::IndexRange>(&list.deleted, 1);
            }
            if (list.inserted.count) {
                change.rowInserts =
                    tukt::Span<tukt::IndexRange>(&list.inserted, 1);
            }
            fill(table, key);
        }
        if (!change.isEmpty() || d_announced.count(table->observer())) {
            changes[table->observer()].push_back(change);
        }
    }
    // Cleared before the callbacks, so an `announce` made from inside one is kept for the next
    // delivery.
    d_announced.clear();
    for (auto &[observer, records] : changes) {
        observer->resultsChanged(records);
    }
}

}  // namespace tukx
