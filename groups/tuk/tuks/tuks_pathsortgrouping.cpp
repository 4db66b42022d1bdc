/*
 * Keeps a forest of groups nested by text prefix. groupOf() turns a row's cell into text, looks it
 * up in d_groups and calls create() on a miss; create() finds the parent, and attach() links the
 * group in and pulls enclosed siblings under it. A group stands in two ordered sets, d_groups and
 * its parent's d_children, and keeps its iterator into both, so releaseGroup() unlinks it without
 * a search. The column must be set and resolved before rows are grouped.
 */
#include <tuks_pathsortgrouping.h>

#include <tukp_table.h>
#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <new>

namespace tuks {

PathSortGrouping_Group::PathSortGrouping_Group(std::string_view  path,
                                               kyrma::Allocator *allocator)
: d_path(path, allocator)
, d_children(allocator)
{}

PathSortGrouping::PathSortGrouping(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(d_allocator_p)
, d_groups(d_allocator_p)
, d_root(std::string_view(), d_allocator_p)
, d_pool(d_allocator_p)
{}

// Groups are built by placement new in d_pool, so their destructors have to be run here, while the
// pool and the sets still exist.
PathSortGrouping::~PathSortGrouping() { clear(); }

void PathSortGrouping::setColumn(std::string_view name)
{
    d_column = tukp::ColumnId(name, d_allocator_p);
}

void PathSortGrouping::setColumn(int index)
{
    d_column = tukp::ColumnId(index, d_allocator_p);
}

void PathSortGrouping::resolve(const tukp::Table &table)
{
    d_column.resolve(table);
}

void PathSortGrouping::clear()
{
    // Each release removes one group from d_groups and lifts its children, so the loop ends with
    // d_root childless too.
    while (!d_groups.empty()) {
        releaseGroup(*d_groups.begin());
    }
}

void PathSortGrouping::attach(PathSortGrouping_Group *group,
                              PathSortGrouping_Group *parent)
{
    // d_positionInParent points into the old parent's set, so this erase must come before the
    // iterator is overwritten below.
    if (group->d_parent_p) {
        group->d_parent_p->d_children.erase(group->d_positionInParent);
    }
    group->d_parent_p = parent;
    if (!parent) {
        return;
    }
    group->d_positionInParent = parent->d_children.insert(group).first;
    // Children are in path order, so the siblings the group now encloses
    // stand right after it.
    auto next = std::next(group->d_positionInParent);
    while (next != parent->d_children.end()
           && std::string_view((*next)->d_path).starts_with(group->d_path)) {
        PathSortGrouping_Group *sibling   = *next;
        // attach() erases the sibling from this set, which invalidates its iterator, so the
        // successor is taken first.
        const auto              following = std::next(next);
        attach(sibling, group);
        next = following;
    }
}

PathSortGrouping_Group *PathSortGrouping::create(std::string_view text)
{
    PathSortGrouping_Group *parent = &d_root;
    // For "abc" this tries "ab", "a" and "", and stops at the first that has a group. d_root is
    // not in d_groups; it is the parent when nothing matches.
    for (std::size_t length = text.size(); length-- > 0;) {
        const auto found = d_groups.find(text.substr(0, length));
        if (found != d_groups.end()) {
            parent = *found;
            break;
        }
    }
    void *memory = d_pool.allocate(sizeof(PathSortGrouping_Group));
    auto *group  = new (memory) PathSortGrouping_Group(text, d_allocator_p);
    attach(group, parent);
    group->d_position = d_groups.insert(group).first;
    return group;
}

SortGrouping::GroupHandle *PathSortGrouping::groupOf(bool               *created,
                                                     const tukp::RowRef &row)
{
    if (created) {
        *created = false;
    }
    const int column = d_column.resolvedIndex();
    if (column < 0) {
        return nullptr;
    }
    // The text may point into this scratch storage, which therefore has to last until create() has
    // copied it into d_path.
    kemma::LocalSequentialAllocator<1024> scratch(d_allocator_p);
    kemd::ManagedDatum                    buffer(&scratch);
    std::pmr::string                      converted(&scratch);
    const kemd::Datum *cell = row.table->valuePtr(&buffer, row.row, column);
    std::string_view   text;
    if (cell->type() == kemd::Datum::e_STRING) {
        text = cell->theString();
    }
    else {
        tukt::DatumUtil::toString(*cell, &converted);
        text = converted;
    }
    const auto found = d_groups.find(text);
    if (found != d_groups.end()) {
        return *found;
    }
    if (created) {
        *created = true;
    }
    return create(text);
}

void PathSortGrouping::releaseGroup(GroupHandle *handle)
{
    auto *group = static_cast<PathSortGrouping_Group *>(handle);
    // The root is a member rather than a pool block, so it must not reach the deallocation below.
    if (!group || group == &d_root) {
        return;
    }
    d_groups.erase(group->d_position);
    while (!group->d_children.empty()) {
        attach(*group->d_children.begin(), group->d_parent_p);
    }
    // The group leaves its parent's set before it is destroyed, because that set orders its
    // members by reading their d_path.
    attach(group, nullptr);
    group->~PathSortGrouping_Group();
    d_pool.deallocate(group);
}

SortGrouping::GroupHandle *PathSortGrouping::parentOf(GroupHandle *handle) const
{
    const auto *group = static_cast<const PathSortGrouping_Group *>(handle);
    // Top-level groups hang under d_root internally, but callers see them as having no parent.
    if (!group || group->d_parent_p == &d_root) {
        return nullptr;
    }
    return group->d_parent_p;
}

void PathSortGrouping::collectColumns(std::pmr::vector<int> *columns) const
{
    if (d_column.resolvedIndex() >= 0) {
        columns->push_back(d_column.resolvedIndex());
    }
}

}  // namespace tuks
