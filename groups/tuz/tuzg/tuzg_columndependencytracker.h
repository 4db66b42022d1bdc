#ifndef INCLUDED_TUZG_COLUMNDEPENDENCYTRACKER
#define INCLUDED_TUZG_COLUMNDEPENDENCYTRACKER

// The base columns on which the bucketing along one template path (the
// templates from the root down to a bucket) depends.  Every bucket of that
// path shares it; a cell update that touches none of its columns cannot
// move a row of such a bucket to another bucket, so the view need not
// place the row again.
//
// Thread safety: the script thread.

#include <tukt_cellrange.h>

#include <set>
#include <vector>

namespace tuzg {

class BucketDescriptor;

class ColumnDependencyTracker {
  public:
    typedef std::vector<BucketDescriptor *> Path;

    explicit ColumnDependencyTracker(const Path &path);

    const Path &path() const { return d_path; }

    // Adds `columns` in order; an entry -1 stands for every column: it
    // empties the set, sets the all-columns flag and ends the walk.
    void addColumns(const std::vector<int> &columns);

    // Adds the columns of every bucketizer along the path, root first.
    void collectFromPath();

    // Empties the set and clears the all-columns flag.
    void clear();

    // Whether a change of the cells of `cells` can change the bucketing.
    bool touches(const tukt::CellRange &cells) const;

    bool                 allColumns() const { return d_allColumns; }
    const std::set<int> &columns() const { return d_columns; }

  private:
    Path          d_path;
    std::set<int> d_columns;
    bool          d_allColumns;
};

}  // namespace tuzg

#endif
