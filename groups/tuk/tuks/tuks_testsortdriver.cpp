/*
 * Runs sort criteria over whole tables for tests, without a sort view. `TestSortDriver::order`
 * takes a first-generation criterion through resolve, cache, sort and destroy in one call, and
 * `prefixOrder` computes the expected order of rows nested by text prefix. `TestSortDriverV2`
 * keeps its own copy of the table's rows, each with property values that the criterion's updater
 * maintains. Its edits tell the updater at once, so `compare` and `order` see current properties.
 * Removed rows keep their index and are only marked as not live.
 */
#include <tuks_testsortdriver.h>

#include <tuks_mergesort.h>
#include <tuks_sortcriterion.h>
#include <tuks_v2sortcriterion.h>

#include <tukp_table.h>

#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <map>
#include <set>

namespace tuks {

std::vector<int> TestSortDriver::order(const tukp::Table &table,
                                       SortCriterion     *criterion,
                                       kyrma::Allocator  *allocator)
{
    std::vector<int> rows(std::size_t(table.numRows()));
    for (int row = 0; row < table.numRows(); ++row) {
        rows[std::size_t(row)] = row;
    }
    // Without a criterion the base order is the answer.
    if (!criterion) {
        return rows;
    }
    criterion->resolve(table);
    std::pmr::vector<int> columns(kyrma::DefaultAllocator::orDefault(allocator));
    criterion->collectColumns(&columns);
    tukp::IndexRangeSet columnSet(allocator);
    for (const int column : columns) {
        columnSet.add(tukt::IndexRange{column, 1});
    }
    // The pointers start null so that the first `updateCache` makes each cache. They stay null if
    // the criterion cannot resolve its column, which `destroy` accepts.
    std::vector<SortCriterionCache *> caches(rows.size(), nullptr);
    for (const int row : rows) {
        criterion->updateCache(caches[std::size_t(row)], &columnSet,
                               tukp::RowRef{&table, row}, allocator);
    }
    MergeSort::sort(&rows, [&](int a, int b) {
        const int order = criterion->compare(
            tukp::RowRef{&table, a}, tukp::RowRef{&table, b},
            caches[std::size_t(a)], caches[std::size_t(b)]);
        // Ties fall back to the row number, so rows the criterion does not separate keep their
        // base order.
        return order != 0 ? order < 0 : a < b;
    });
    for (SortCriterionCache *cache : caches) {
        // Has to be the allocator passed to `updateCache` above.
        SortCriterionCache::destroy(cache, allocator);
    }
    return rows;
}

// Rows with equal text form a group, and a group hangs below the longest proper prefix of its text
// that has live rows. The result lists a group's rows first, then its subgroups, each followed by
// its own. `live` needs an entry for every text.
std::vector<int> TestSortDriver::prefixOrder(
    const std::vector<std::string>      &texts,
    const std::vector<bool>             &live,
    const std::function<bool(int, int)> &before)
{
    std::map<std::string, std::vector<int>> groups;  // text -> rows
    // The empty text is the root of the walk and must exist even when no row has it.
    groups[""];
    for (std::size_t row = 0; row < texts.size(); ++row) {
        if (live[row]) {
            groups[texts[row]].push_back(int(row));
        }
    }
    std::map<std::string, std::vector<std::string>> children;
    for (auto &group : groups) {
        MergeSort::sort(&group.second, before);
        if (group.first.empty()) {
            continue;
        }
        std::string parent = group.first;
        // Shortens the text until a group with rows is found or nothing is left. With only "a" and
        // "abc" present, "abc" tries "ab", then stops at "a". `count` is asked first because
        // `groups[parent]` would insert an empty group into the map being iterated.
        do {
            parent.pop_back();
        } while (!parent.empty()
                 && (groups.count(parent) == 0 || groups[parent].empty()));
        children[parent].push_back(group.first);
    }
    std::vector<int> order;
    std::function<void(const std::string &)> walk =
        [&](const std::string &text) {
            const std::vector<int> &rows = groups[text];
            order.insert(order.end(), rows.begin(), rows.end());
            // A copy, so that sorting it leaves `children` alone.
            std::vector<std::string> below = children[text];
            MergeSort::sort(&below, [&](const std::string &a,
                                        const std::string &b) {
                // Each group was sorted above, so `front` is its first row under `before`. It
                // exists because only the root group can be empty.
                return before(groups[a].front(), groups[b].front());
            });
            for (const std::string &child : below) {
                walk(child);
            }
        };
    walk("");
    return order;
}

TestSortDriverV2::TestSortDriverV2(v2::SortCriterion *criterion,
                                   const tukp::Table &table,
                                   std::vector<bool>  reversedRows,
                                   kyrma::Allocator  *allocator)
: d_criterion_p(criterion)
, d_updater_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_numColumns(table.numColumns())
, d_reverseMap(d_allocator_p)
{
    for (int column = 0; column < d_numColumns; ++column) {
        // With three columns the map is 2, 1, 0, which is its own inverse.
        d_reverseMap.push_back(d_numColumns - 1 - column);
    }
    std::pmr::set<int> columns(d_allocator_p);
    d_criterion_p->resolve(table, &columns);
    d_updater_p     = d_criterion_p->propertyUpdater();
    // Must be known before the first `appendRow`, which makes that many properties for each row.
    d_numProperties = d_updater_p ? d_updater_p->numProperties() : 0;
    for (int row = 0; row < table.numRows(); ++row) {
        std::vector<kemd::Datum> values;
        kemd::ManagedDatum       buffer(d_allocator_p);
        for (int column = 0; column < d_numColumns; ++column) {
            values.push_back(*table.valuePtr(&buffer, row, column));
        }
        // Adds the row in plain column order and initialises its properties; a reversed layout is
        // applied only afterwards.
        appendRow(values);
        if (std::size_t(row) < reversedRows.size() && reversedRows[std::size_t(row)]) {
            Row &added = d_rows.back();
            // The last value is the row's index, not a column, and stays in place: a, b, c, index
            // becomes c, b, a, index.
            std::reverse(added.values.begin(), added.values.end() - 1);
            added.reversed = true;
            // The values have moved since `initProperties` ran, so the properties are refreshed
            // through the view that carries the reverse map.
            if (d_updater_p) {
                d_updater_p->updateProperties(rowView(row), properties(row));
            }
        }
    }
}

TestSortDriverV2::~TestSortDriverV2()
{
    // Live rows go through `removeRow` so that the updater releases their properties, which means
    // the criterion must outlive the driver. The values of all rows are freed afterwards, as
    // `removeRow` leaves them.
    for (std::size_t row = 0; row < d_rows.size(); ++row) {
        if (d_rows[row].live) {
            removeRow(int(row));
        }
    }
    for (Row &row : d_rows) {
        for (const kemd::Datum &value : row.values) {
            kemd::Datum::destroy(value, d_allocator_p);
        }
    }
}

// Turns a logical column into its place in the row's storage: column 0 of three is at 2 in a
// reversed row.
int TestSortDriverV2::position(const Row &row, int column) const
{
    return row.reversed ? d_reverseMap[std::size_t(column)] : column;
}

// Missing values become null and surplus ones are ignored, so a row has exactly `d_numColumns`
// cells plus its index.
void TestSortDriverV2::appendRow(const std::vector<kemd::Datum> &values)
{
    Row row;
    for (int column = 0; column < d_numColumns; ++column) {
        row.values.push_back(
            column < int(values.size())
                ? kemd::Datum::clone(values[std::size_t(column)], d_allocator_p)
                : kemd::Datum::createNull());
    }
    // The size is read before the row is pushed, so it equals the index the row is about to get.
    row.values.push_back(kemd::Datum::createInteger(int(d_rows.size())));
    row.properties.assign(std::size_t(d_numProperties),
                          kemd::Datum::createNull());
    d_rows.push_back(std::move(row));
    if (d_updater_p) {
        const int index = int(d_rows.size()) - 1;
        d_updater_p->initProperties(rowView(index), properties(index));
    }
}

void TestSortDriverV2::setValue(int row, int column, const kemd::Datum &value)
{
    Row              &target = d_rows[std::size_t(row)];
    const std::size_t at     = std::size_t(position(target, column));
    // The old value is destroyed before the new one is cloned, so `value` must not refer to the
    // cell being replaced.
    kemd::Datum::destroy(target.values[at], d_allocator_p);
    target.values[at] = kemd::Datum::clone(value, d_allocator_p);
    if (d_updater_p) {
        d_updater_p->updateProperties(rowView(row), properties(row));
    }
}

// Expects a live row. The updater releases the properties while they are still intact, and only
// then are they destroyed.
void TestSortDriverV2::removeRow(int row)
{
    Row &target = d_rows[std::size_t(row)];
    if (d_updater_p) {
        d_updater_p->releaseProperties(properties(row));
    }
    for (const kemd::Datum &property : target.properties) {
        kemd::Datum::destroy(property, d_allocator_p);
    }
    target.properties.clear();
    target.live = false;
}

v2::RowView TestSortDriverV2::rowView(int row) const
{
    const Row &target = d_rows[std::size_t(row)];
    return v2::RowView{target.values.data(), &target,
                       target.reversed ? &d_reverseMap : nullptr,
                       d_numColumns};
}

// The cast lets the updater write property values through a span made in a const method. The span
// borrows the row's storage and is empty once the row is removed.
PropertySpan TestSortDriverV2::properties(int row) const
{
    const Row &target = d_rows[std::size_t(row)];
    return PropertySpan{
        d_allocator_p,
        const_cast<kemd::Datum *>(target.properties.data()),
        int(target.properties.size())};
}

int TestSortDriverV2::compare(int rowA, int rowB)
{
    return d_criterion_p->compare(rowView(rowA), rowView(rowB),
                                  properties(rowA), properties(rowB));
}

std::vector<int> TestSortDriverV2::order()
{
    std::vector<int> rows;
    for (std::size_t row = 0; row < d_rows.size(); ++row) {
        if (d_rows[row].live) {
            rows.push_back(int(row));
        }
    }
    MergeSort::sort(&rows, [this](int a, int b) {
        const int order = compare(a, b);
        return order != 0 ? order < 0 : a < b;
    });
    return rows;
}

std::vector<int> TestSortDriverV2::affectedRows()
{
    std::vector<int> result;
    if (!d_updater_p) {
        return result;
    }
    tukp::IndexRangeSet rows(d_allocator_p);
    d_updater_p->collectAffectedRows(&rows);
    for (const tukt::IndexRange &range : rows) {
        // Expands each range into single rows: position 4 with count 3 gives 4, 5, 6.
        for (int i = 0; i < range.count; ++i) {
            result.push_back(range.position + i);
        }
    }
    return result;
}

}  // namespace tuks
