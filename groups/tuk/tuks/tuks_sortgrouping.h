#ifndef INCLUDED_TUKS_SORTGROUPING
#define INCLUDED_TUKS_SORTGROUPING

// The protocol through which the first-generation sort view nests its
// rows into a tree of groups: `groupOf` names (and creates when needed)
// the group of a row, `parentOf` the group that encloses a group (null at
// the top level), `releaseGroup` destroys a group the view no longer
// needs.  Groups may change parent without being asked: a caller that
// keeps answers of `parentOf` asks again after every creation (reported
// through `created`) and every release.
//
// Thread safety: one thread at a time, the owning view's.
//
//   bool created;
//   tuks::SortGrouping::GroupHandle *group =
//       grouping.groupOf(&created, tukp::RowRef{&table, row});

#include <tukp_rowref.h>

#include <memory_resource>
#include <vector>

namespace tukp {
class Table;
}

namespace tuks {

class SortGrouping {
  public:
    // The opaque identity of a group.
    class GroupHandle {
      public:
        virtual ~GroupHandle();
    };

    virtual ~SortGrouping();

    // Binds the grouping's column to `table`.
    virtual void resolve(const tukp::Table &table) = 0;

    // Destroys every group.
    virtual void clear() = 0;

    // The group of `row`, created when needed (`*created`, when `created`
    // is not null, tells whether this call created it); null while the
    // column is unresolved.
    virtual GroupHandle *groupOf(bool *created, const tukp::RowRef &row) = 0;

    // Destroys `group`, which the caller no longer needs.
    virtual void releaseGroup(GroupHandle *group) = 0;

    // The group that encloses `group`, null at the top level.
    virtual GroupHandle *parentOf(GroupHandle *group) const = 0;

    // Appends the index of the grouping's column when it is resolved.
    virtual void collectColumns(std::pmr::vector<int> *columns) const = 0;
};

}  // namespace tuks

#endif
