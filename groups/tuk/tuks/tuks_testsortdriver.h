#ifndef INCLUDED_TUKS_TESTSORTDRIVER
#define INCLUDED_TUKS_TESTSORTDRIVER

// Small drivers that call sort criteria the way the two sort views do, for
// tests, fuzz harnesses and benchmarks of the criteria (they are not sort
// views: no events, no observers).
//
// - `TestSortDriver::order`: the first-generation protocol: `resolve`,
//   `collectColumns`, `updateCache` of every row with the collected
//   columns, then a merge sort of the row indexes by `compare`, ties by the
//   smaller row index.
// - `TestSortDriverV2`: the second-generation protocol: copies each base
//   row's values (with an optional per-row column map that permutes them)
//   and appends the INTEGER tie-break (the row's number in the driver);
//   sizes, initialises, updates and releases each row's properties; sorts
//   by `compare`, ties by the tie-break.
//
// Both sort with tuks_mergesort.h, so inconsistent answers stay in bounds.
//
// Thread safety: one thread at a time.

#include <tuks_propertyupdater.h>

#include <kemd_datum.h>

#include <tukp_indexrangeset.h>

#include <cstdint>
#include <functional>
#include <string>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukp {
class Table;
}

namespace tuks {

class SortCriterion;

namespace v2 {
class SortCriterion;
}

struct TestSortDriver {
    // The flat order of rows grouped by path, worked out from the texts
    // alone: row i has text `texts[i]` (rows with `live[i]` false are
    // left out); a text's group encloses the groups of the texts it is a
    // prefix of, through the longest such text that has rows; rows in a
    // group by `before`, sibling groups by their first rows, every group
    // followed by those it encloses, the empty text's rows first.
    // `before(a, b)` must be a strict weak order.
    static std::vector<int> prefixOrder(
        const std::vector<std::string>         &texts,
        const std::vector<bool>                &live,
        const std::function<bool(int, int)>    &before);

    // The rows of `table` in the order `criterion` gives them (null: by
    // row index).
    static std::vector<int> order(const tukp::Table &table,
                                  SortCriterion     *criterion,
                                  kyrma::Allocator  *allocator = nullptr);
};

class TestSortDriverV2 {
  public:
    // Installs `criterion` on `table`: resolves it and takes every row of
    // the table in.  A non-empty `reversedRows` entry gives that row a
    // column map that stores its values in reverse column order.
    TestSortDriverV2(v2::SortCriterion *criterion,
                     const tukp::Table &table,
                     std::vector<bool>  reversedRows = {},
                     kyrma::Allocator  *allocator    = nullptr);
    TestSortDriverV2(const TestSortDriverV2 &)            = delete;
    TestSortDriverV2 &operator=(const TestSortDriverV2 &) = delete;

    // Releases every row's properties.
    ~TestSortDriverV2();

    // Appends a row holding `values` (one per base column, cloned).
    void appendRow(const std::vector<kemd::Datum> &values);

    // Replaces the value of `column` in row `row` and updates its
    // properties.
    void setValue(int row, int column, const kemd::Datum &value);

    // Releases the properties of row `row` and drops it from the order.
    void removeRow(int row);

    // The live rows in the criterion's order, ties by row number.
    std::vector<int> order();

    // `compare` on two rows.
    int compare(int rowA, int rowB);

    // The rows `collectAffectedRows` reports now (when the criterion has a
    // facet).
    std::vector<int> affectedRows();

    int numProperties() const { return d_numProperties; }

    // The view of row `row` and its property span.
    v2::RowView  rowView(int row) const;
    PropertySpan properties(int row) const;

  private:
    struct Row {
        std::vector<kemd::Datum> values;  // base columns, then the tie-break
        std::vector<kemd::Datum> properties;
        bool                     reversed = false;
        bool                     live     = true;
    };

    int  position(const Row &row, int column) const;

    v2::SortCriterion     *d_criterion_p;
    PropertyUpdater       *d_updater_p;
    kyrma::Allocator      *d_allocator_p;
    int                    d_numColumns;
    int                    d_numProperties = 0;
    std::pmr::vector<int>  d_reverseMap;
    std::vector<Row>       d_rows;
};

}  // namespace tuks

#endif
