#ifndef INCLUDED_TUKS_PATHSORTGROUPING
#define INCLUDED_TUKS_PATHSORTGROUPING

// The path grouping: a row's group is the group of exactly the text of
// its path column (a STRING's characters, any other datum's text form, so
// the INTEGER 12 groups with "12"); a group's parent is the group of the
// longest proper prefix of its text that has a group.  Prefixes are taken
// byte by byte, with no separator: "ab" encloses "abc" and "ab/x" alike;
// the empty text encloses everything.  Creating a group moves under it
// the groups it now encloses; releasing one lifts its children to its
// parent.
//
// Lookups are ordered-set searches; a new group's parent search costs one
// lookup per byte removed.  Groups come from the grouping's pool.
//
// Thread safety: one thread at a time, the owning view's.
//
//   tuks::PathSortGrouping grouping(allocator);
//   grouping.setColumn("path");
//   grouping.resolve(table);
//   bool created;
//   auto *group = grouping.groupOf(&created, tukp::RowRef{&table, row});
//   auto *parent = grouping.parentOf(group);

#include <tuks_sortgrouping.h>

#include <tukp_columnid.h>

#include <kemma_multipoolallocator.h>

#include <memory_resource>
#include <set>
#include <string>
#include <string_view>

namespace tuks {

class PathSortGrouping_Group;

// Orders groups by path, bytewise (unsigned), a proper prefix first; finds
// them by text as well.
struct PathSortGrouping_PathLess {
    typedef void is_transparent;

    static std::string_view pathOf(const PathSortGrouping_Group *group);
    static std::string_view pathOf(std::string_view text) { return text; }

    template <class L, class R>
    bool operator()(const L &lhs, const R &rhs) const
    {
        return pathOf(lhs) < pathOf(rhs);
    }
};

typedef std::pmr::set<PathSortGrouping_Group *, PathSortGrouping_PathLess>
    PathSortGrouping_GroupSet;

class PathSortGrouping_Group : public SortGrouping::GroupHandle {
  public:
    PathSortGrouping_Group(std::string_view path, kyrma::Allocator *allocator);

    std::pmr::string                    d_path;
    PathSortGrouping_GroupSet::iterator d_position;  // in the grouping's set
    PathSortGrouping_GroupSet           d_children;
    PathSortGrouping_Group             *d_parent_p = nullptr;
    PathSortGrouping_GroupSet::iterator d_positionInParent;
};

inline std::string_view
PathSortGrouping_PathLess::pathOf(const PathSortGrouping_Group *group)
{
    return group->d_path;
}

class PathSortGrouping : public SortGrouping {
  public:
    explicit PathSortGrouping(kyrma::Allocator *basicAllocator = nullptr);
    PathSortGrouping(const PathSortGrouping &)            = delete;
    PathSortGrouping &operator=(const PathSortGrouping &) = delete;
    ~PathSortGrouping() override;

    void setColumn(std::string_view name);
    void setColumn(int index);

    // Every group except the root, in path order.
    const PathSortGrouping_GroupSet &groups() const { return d_groups; }
    const PathSortGrouping_Group    &root() const { return d_root; }

    void         resolve(const tukp::Table &table) override;
    void         clear() override;
    GroupHandle *groupOf(bool *created, const tukp::RowRef &row) override;
    void         releaseGroup(GroupHandle *group) override;
    GroupHandle *parentOf(GroupHandle *group) const override;
    void         collectColumns(std::pmr::vector<int> *columns) const override;

  private:
    // Moves `group` under `parent` (null: detaches it), then moves under
    // `group` the siblings that follow it and begin with its path.
    void attach(PathSortGrouping_Group *group, PathSortGrouping_Group *parent);

    PathSortGrouping_Group *create(std::string_view text);

    kyrma::Allocator         *d_allocator_p;
    tukp::ColumnId            d_column;
    PathSortGrouping_GroupSet d_groups;
    PathSortGrouping_Group    d_root;
    kemma::MultipoolAllocator d_pool;
};

}  // namespace tuks

#endif
