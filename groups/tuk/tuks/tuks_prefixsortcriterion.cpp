/*
 * Orders rows so that a row whose text is a prefix of another's comes before it, and rows sharing
 * an enclosing text stay together. Rows hang in a tree of nodes, one node per distinct text, with
 * labels relative to the parent; property 0 of a row points to its node, property 1 to a cell
 * holding its list position, and the rest belong to the inner criterion. The property calls move
 * rows between nodes and mark what changed, compare() sorts a node's rows when it needs the first
 * one, and collectAffectedRows() reports and clears the marks.
 */
#include <tuks_prefixsortcriterion.h>

#include <tuks_mergesort.h>

#include <tukp_indexrangeset.h>
#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <new>
#include <vector>

namespace tuks {
namespace {
namespace prefix {

// Counts equal leading bytes: "abc" and "abd" give 2, and an empty argument gives 0.
std::size_t commonLength(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return i;
}

}  // namespace prefix
}  // namespace

PrefixSortCriterion::Children::iterator
PrefixSortCriterion::Children::upper_bound(std::string_view text)
{
    // The entries are kept sorted by label, which the binary searches here and in find() rely on.
    // An entry equal to the text lies before the result.
    return std::upper_bound(d_entries.begin(), d_entries.end(), text,
                            [](std::string_view t, const value_type &child) {
                                return t < std::string_view(child.first);
                            });
}

PrefixSortCriterion::Children::const_iterator
PrefixSortCriterion::Children::find(std::string_view label) const
{
    const auto found =
        std::lower_bound(d_entries.begin(), d_entries.end(), label,
                         [](const value_type &child, std::string_view l) {
                             return std::string_view(child.first) < l;
                         });
    return found != d_entries.end() && found->first == label ? found
                                                             : d_entries.end();
}

void PrefixSortCriterion::Children::insert(std::string_view label, Node *node)
{
    std::pmr::string text(label, d_entries.get_allocator());
    // The key is a copy of the node's d_label, so whoever changes a label has to take the entry
    // out and insert it again.
    d_entries.emplace(upper_bound(label), std::move(text), node);
}

void PrefixSortCriterion::Children::replace(iterator         first,
                                            iterator         last,
                                            std::string_view label,
                                            Node            *node)
{
    // Puts one entry in place of the range. The caller guarantees the order: the replaced labels
    // all begin with the new one, so it sorts where they stood. An empty range makes this a plain
    // insertion.
    std::pmr::string text(label, d_entries.get_allocator());
    if (first == last) {
        d_entries.emplace(first, std::move(text), node);
        return;
    }
    first->first  = std::move(text);
    first->second = node;
    d_entries.erase(first + 1, last);
}

void PrefixSortCriterion::Children::erase(std::string_view label)
{
    // The label must be present, since erasing the end iterator is undefined.
    const const_iterator found = find(label);
    d_entries.erase(found);
}

// Rows from d_sortedEnd on are unsorted; end() means that all are sorted, which holds for an empty
// node.
PrefixSortCriterion::Node::Node(std::string_view label, kyrma::Allocator *pool)
: d_rows(pool)
, d_sortedEnd(d_rows.end())
, d_label(label, pool)
, d_children(pool)
{}

PrefixSortCriterion::PrefixSortCriterion(
    kyrma::Allocator                     *basicAllocator,
    kyrma::ManagedPtr<v2::SortCriterion>  inner)
: d_pool(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_inner(std::move(inner))
, d_innerUpdater_p(d_inner ? d_inner->propertyUpdater() : nullptr)
, d_root_p(nullptr)
{
    // The root has the empty label and holds the rows whose text is empty. Unlike other nodes it
    // stays when it has no rows.
    d_root_p = new (d_pool.allocate(sizeof(Node))) Node(std::string_view(),
                                                          &d_pool);
}

PrefixSortCriterion::~PrefixSortCriterion()
{
    destroyTree(d_root_p);
    d_inner.reset();
}

void PrefixSortCriterion::destroyTree(Node *node)
{
    // Children go first because the list of them is part of the node.
    for (const auto &child : node->d_children) {
        destroyTree(child.second);
    }
    node->~Node();
    d_pool.deallocate(node);
}

void PrefixSortCriterion::setColumn(std::string_view name)
{
    d_column = tukp::ColumnId(name, d_column.allocator());
}

void PrefixSortCriterion::setColumn(int index)
{
    d_column = tukp::ColumnId(index, d_column.allocator());
}

int PrefixSortCriterion::numProperties() const
{
    // With an inner criterion of 3 properties this gives 5, and innerSpan() hands it the 3 that
    // start at index 2.
    return 2 + (d_innerUpdater_p ? d_innerUpdater_p->numProperties() : 0);
}

PropertySpan PrefixSortCriterion::innerSpan(const PropertySpan &properties) const
{
    return properties.sub(2, numProperties() - 2);
}

PrefixSortCriterion::Node *
PrefixSortCriterion::nodeProperty(const PropertySpan &properties)
{
    const kemd::Datum &datum = properties.values[0];
    // A property that was never set to a user-defined datum reads as null, just like one that
    // holds a null pointer.
    return datum.type() == kemd::Datum::e_USERDEFINED
               ? static_cast<Node *>(datum.theUdt().data())
               : nullptr;
}

PrefixSortCriterion::Entries::iterator *
PrefixSortCriterion::cellProperty(const PropertySpan &properties)
{
    const kemd::Datum &datum = properties.values[1];
    return datum.type() == kemd::Datum::e_USERDEFINED
               ? static_cast<Entries::iterator *>(datum.theUdt().data())
               : nullptr;
}

std::string_view PrefixSortCriterion::textOf(const v2::RowView &row,
                                             std::pmr::string  *scratch) const
{
    // The column must be resolved. The result may point into the scratch string, so it lasts only
    // as long as that is left unchanged; two texts in use at once need two strings.
    const kemd::Datum &value = row.value(d_column.resolvedIndex());
    if (value.type() == kemd::Datum::e_STRING) {
        return value.theString();
    }
    tukt::DatumUtil::toString(value, scratch);
    return *scratch;
}

void PrefixSortCriterion::markDirty(Node *node)
{
    node->d_dirty = true;
    // The climb stops at the first ancestor already flagged, because the ones above it were
    // flagged with it. Parent links must therefore be up to date before a node is marked.
    for (Node *up = node->d_parent_p; up && !up->d_descendantDirty;
         up = up->d_parent_p) {
        up->d_descendantDirty = true;
    }
}

PrefixSortCriterion::Node *PrefixSortCriterion::newNode(Node            *parent,
                                                        std::string_view label)
{
    Node *node = new (d_pool.allocate(sizeof(Node))) Node(label, &d_pool);
    node->d_parent_p   = parent;
    // The length of the whole text from the root. It stays right when nodes are put in above or
    // dissolved, since only the split into labels changes.
    node->d_fullLength = parent->d_fullLength + int(label.size());
    return node;
}

// Finds the node for exactly this text or creates it. With a node "ab" under the root, "abc"
// matches "ab", goes on with "c" and gets a new child "c". Two texts that merely share a
// beginning, such as "abc" and "abd", stay siblings until some row has the text "ab". A created
// node is empty, so the caller must add a row to it.
PrefixSortCriterion::Node *PrefixSortCriterion::nodeOf(std::string_view text)
{
    Node            *current   = d_root_p;
    std::string_view remainder = text;
    while (!remainder.empty()) {
        Children &children = current->d_children;
        auto      it       = children.upper_bound(remainder);
        if (it != children.begin()) {
            // Siblings' labels are never prefixes of each other, so only
            // the greatest label not after the remainder can be its prefix.
            const auto candidate = std::prev(it);
            if (remainder.starts_with(candidate->first)) {
                if (remainder.size() == candidate->first.size()) {
                    return candidate->second;
                }
                remainder.remove_prefix(candidate->first.size());
                current = candidate->second;
                continue;
            }
        }
        // The children whose labels begin with the remainder follow each
        // other from `it`: they move, in their order, under the new node,
        // which takes their place.
        Node *created = newNode(current, remainder);
        // With siblings "abc", "abd" and "b", the text "ab" moves the first two under the new node
        // as "c" and "d", and leaves "ab" and "b" here.
        auto  last    = it;
        while (last != children.end()
               && std::string_view(last->first).starts_with(remainder)) {
            ++last;
        }
        for (auto moved = it; moved != last; ++moved) {
            Node *child = moved->second;
            // The label is shortened before the insertion because it is the key there.
            child->d_label.erase(0, remainder.size());
            child->d_parent_p = created;
            created->d_children.insert(child->d_label, child);
            // Marked after the parent link is set, so that the flags climb through the new node.
            markDirty(child);
        }
        children.replace(it, last, remainder, created);
        return created;
    }
    // Reached for the empty text, whose node is the root.
    return current;
}

PrefixSortCriterion::Entries::iterator
PrefixSortCriterion::addRow(Node               *node,
                            const v2::RowView  &row,
                            const PropertySpan &properties)
{
    // Tested before the append, as end() would afterwards no longer tell whether the new row is
    // the first unsorted one.
    const bool allSorted = node->d_sortedEnd == node->d_rows.end();
    node->d_rows.push_back(Entry{row, properties});
    const auto added = std::prev(node->d_rows.end());
    if (allSorted) {
        node->d_sortedEnd = added;
    }
    markDirty(node);
    return added;
}

// Puts a changed row into the unsorted part. With a, b, c all sorted and b changed, the list
// becomes a, c, b with d_sortedEnd at b. Splicing keeps the iterator in the row's cell valid.
void PrefixSortCriterion::moveRow(Node *node, Entries::iterator entry)
{
    // An entry at d_sortedEnd is already unsorted, and moving it would drag the boundary along
    // past other unsorted rows.
    if (entry != node->d_sortedEnd) {
        const bool allSorted = node->d_sortedEnd == node->d_rows.end();
        if (std::next(entry) != node->d_rows.end()) {
            node->d_rows.splice(node->d_rows.end(), node->d_rows, entry);
        }
        if (allSorted) {
            node->d_sortedEnd = entry;
        }
    }
    markDirty(node);
}

void PrefixSortCriterion::removeRow(Node *node, Entries::iterator entry)
{
    // The boundary steps off the entry before the erase invalidates it.
    if (entry == node->d_sortedEnd) {
        ++node->d_sortedEnd;
    }
    node->d_rows.erase(entry);
    if (!node->d_rows.empty()) {
        markDirty(node);
    }
    else if (node != d_root_p) {
        // A node without rows stands for no text any more. The caller must not use the node
        // pointer after this.
        dissolve(node);
    }
}

void PrefixSortCriterion::dissolve(Node *node)
{
    Node *parent = node->d_parent_p;
    // Has to happen while d_label still matches the key in the parent.
    parent->d_children.erase(node->d_label);
    for (const auto &entry : node->d_children) {
        Node *child = entry.second;
        // Undoes the split made by nodeOf(): when "b" under "a" goes, its child "c" becomes "bc"
        // under "a".
        child->d_label.insert(0, node->d_label);
        child->d_parent_p = parent;
        parent->d_children.insert(child->d_label, child);
        markDirty(child);
    }
    node->d_children.clear();
    node->~Node();
    d_pool.deallocate(node);
}

int PrefixSortCriterion::innerCompare(const Entry &a, const Entry &b)
{
    return d_inner ? d_inner->compare(a.row, b.row, innerSpan(a.properties),
                                      innerSpan(b.properties))
                   : 0;
}

bool PrefixSortCriterion::entryBefore(const Entry &a, const Entry &b)
{
    const int order = innerCompare(a, b);
    // Equal rows fall back on tieBreak(), so the result does not depend on the order in which rows
    // joined the node.
    return order != 0 ? order < 0 : a.row.tieBreak() < b.row.tieBreak();
}

void PrefixSortCriterion::sortRows(Node *node)
{
    Entries &rows = node->d_rows;
    if (rows.size() < 2 || node->d_sortedEnd == rows.end()) {
        return;
    }
    // Cut out the unsorted part and sort it on its own.
    Entries unsorted(&d_pool);
    // Splicing between lists requires equal allocators, hence d_pool for both. The entries are
    // relinked, not copied, so the iterators in the rows' cells stay valid.
    unsorted.splice(unsorted.end(), rows, node->d_sortedEnd, rows.end());
    kemma::LocalSequentialAllocator<1024> scratch(&d_pool);
    std::pmr::vector<Entries::iterator>   order(&scratch);
    for (auto it = unsorted.begin(); it != unsorted.end(); ++it) {
        order.push_back(it);
    }
    MergeSort::sort(&order, [this](Entries::iterator a, Entries::iterator b) {
        return entryBefore(*a, *b);
    });
    // Merge into the sorted part: each new entry goes before the first
    // sorted entry it is strictly before, after the equal ones.
    auto position = rows.begin();
    // The new entries come in order, so the position never has to go back and the merge is one
    // pass. With tie-breaks 2, 5 sorted and 3, 9 new, 3 goes before 5 and 9 goes to the end.
    for (const Entries::iterator entry : order) {
        while (position != rows.end() && !entryBefore(*entry, *position)) {
            ++position;
        }
        rows.splice(position, unsorted, entry);
    }
    node->d_sortedEnd = rows.end();
}

int PrefixSortCriterion::compare(const v2::RowView  &rowA,
                                 const v2::RowView  &rowB,
                                 const PropertySpan &propertiesA,
                                 const PropertySpan &propertiesB)
{
    const auto inner = [&] {
        return d_inner ? d_inner->compare(rowA, rowB, innerSpan(propertiesA),
                                          innerSpan(propertiesB))
                       : 0;
    };
    if (d_column.resolvedIndex() < 0) {
        return inner();
    }
    Node *nodeA = nodeProperty(propertiesA), *nodeB = nodeProperty(propertiesB);
    // Rows with the same text, or without a place in the tree, are left to the inner criterion.
    if (!nodeA || !nodeB || nodeA == nodeB) {
        return inner();
    }
    kemma::LocalSequentialAllocator<512> scratch(&d_pool);
    std::pmr::string                     bufferA(&scratch), bufferB(&scratch);
    const int common = int(prefix::commonLength(textOf(rowA, &bufferA),
                                                textOf(rowB, &bufferB)));
    // Climbs to the branch just below the deepest text that encloses both rows. With nodes "a",
    // "ab", "abc" and "ad", comparing "abc" with "ad" has 1 byte in common: "abc" climbs to "ab",
    // whose parent "a" has length 1, and "ad" stays.
    while (nodeA->d_parent_p && nodeA->d_parent_p->d_fullLength > common) {
        nodeA = nodeA->d_parent_p;
    }
    while (nodeB->d_parent_p && nodeB->d_parent_p->d_fullLength > common) {
        nodeB = nodeB->d_parent_p;
    }
    // One branch encloses the other, so the enclosing text comes first, whatever the inner
    // criterion says.
    if (nodeB->d_parent_p == nodeA) {
        return -1;
    }
    if (nodeA->d_parent_p == nodeB) {
        return 1;
    }
    if (nodeA == nodeB) {
        return inner();
    }
    // Separate branches are ordered by their first rows alone, so every pair of rows from the two
    // gets the same answer and the branches do not interleave. Sorting waits until here, where the
    // first row is needed.
    sortRows(nodeA);
    sortRows(nodeB);
    if (nodeA->d_rows.empty() || nodeB->d_rows.empty()) {
        return inner();
    }
    const Entry &headA = nodeA->d_rows.front(), &headB = nodeB->d_rows.front();
    if (const int order = innerCompare(headA, headB)) {
        return order;
    }
    const std::int64_t a = headA.row.tieBreak(), b = headB.row.tieBreak();
    // Gives -1, 0 or 1 without a subtraction that could overflow: 3 and 7 give 0 - 1.
    return (a > b) - (a < b);
}

void PrefixSortCriterion::initProperties(const v2::RowView  &row,
                                         const PropertySpan &properties)
{
    Node              *node = nullptr;
    Entries::iterator *cell = nullptr;
    if (d_column.resolvedIndex() >= 0) {
        kemma::LocalSequentialAllocator<256> scratch(&d_pool);
        std::pmr::string                     buffer(&scratch);
        node = nodeOf(textOf(row, &buffer));
        // The property carries a pointer, so the list iterator gets a pool block of its own, which
        // releaseProperties() frees. addRow() compares nothing, so the inner properties can be
        // filled in afterwards.
        cell = new (d_pool.allocate(sizeof(Entries::iterator)))
            Entries::iterator(addRow(node, row, properties));
    }
    properties.setProperty(0, kemd::Datum::createUdt(node, 0));
    properties.setProperty(1, kemd::Datum::createUdt(cell, 1));
    if (d_innerUpdater_p) {
        d_innerUpdater_p->initProperties(row, innerSpan(properties));
    }
}

void PrefixSortCriterion::updateProperties(const v2::RowView  &row,
                                           const PropertySpan &properties)
{
    Node              *old  = nodeProperty(properties);
    Entries::iterator *cell = cellProperty(properties);
    if (d_column.resolvedIndex() >= 0) {
        kemma::LocalSequentialAllocator<256> scratch(&d_pool);
        std::pmr::string                     buffer(&scratch);
        Node *node = nodeOf(textOf(row, &buffer));
        if (node == old && cell) {
            (*cell)->row        = row;
            (*cell)->properties = properties;
            // The text is unchanged, but the inner order may not be, so the row still has to be
            // sorted again.
            moveRow(node, *cell);
        }
        else {
            // Join the new node first: leaving may dissolve the old one,
            // which never touches the new.
            const Entries::iterator added = addRow(node, row, properties);
            if (old && cell) {
                removeRow(old, *cell);
            }
            // A row that left the tree while the column was unresolved still has its cell, and
            // that one is reused.
            if (!cell) {
                cell = new (d_pool.allocate(sizeof(Entries::iterator)))
                    Entries::iterator(added);
                properties.setProperty(1, kemd::Datum::createUdt(cell, 1));
            }
            *cell = added;
            properties.setProperty(0, kemd::Datum::createUdt(node, 0));
        }
    }
    else if (old && cell) {
        removeRow(old, *cell);
        // removeRow() may have destroyed the node, so the pointer is cleared. The cell is kept for
        // a later update.
        properties.setProperty(0, kemd::Datum::createUdt(nullptr, 0));
    }
    if (d_innerUpdater_p) {
        d_innerUpdater_p->updateProperties(row, innerSpan(properties));
    }
}

void PrefixSortCriterion::releaseProperties(const PropertySpan &properties)
{
    Node              *node = nodeProperty(properties);
    Entries::iterator *cell = cellProperty(properties);
    // The row leaves the tree first, because its position is read from the cell freed next.
    if (node && cell) {
        removeRow(node, *cell);
    }
    if (cell) {
        d_pool.deallocate(cell);
    }
    properties.setProperty(0, kemd::Datum::createUdt(nullptr, 0));
    properties.setProperty(1, kemd::Datum::createUdt(nullptr, 1));
    if (d_innerUpdater_p) {
        d_innerUpdater_p->releaseProperties(innerSpan(properties));
    }
}

void PrefixSortCriterion::report(Node *node, tukp::IndexRangeSet *rows,
                                 bool whole)
{
    // A dirty node takes its whole subtree along. If just "ab" is dirty, "a" is passed through
    // without reporting its rows, while the rows of "ab" and "abc" are added.
    whole = whole || node->d_dirty;
    if (whole) {
        for (const Entry &entry : node->d_rows) {
            rows->add(tukt::IndexRange{int(entry.row.tieBreak()), 1});
        }
    }
    if (whole || node->d_descendantDirty) {
        for (const auto &child : node->d_children) {
            report(child.second, rows, whole);
        }
    }
    // Clearing the marks on the way out means that the next call reports later changes only.
    node->d_dirty           = false;
    node->d_descendantDirty = false;
}

void PrefixSortCriterion::collectAffectedRows(tukp::IndexRangeSet *rows)
{
    if (d_column.resolvedIndex() >= 0) {
        report(d_root_p, rows, false);
    }
    if (d_innerUpdater_p) {
        d_innerUpdater_p->collectAffectedRows(rows);
    }
}

void PrefixSortCriterion::resolve(const tukp::Table &table,
                                  std::pmr::set<int> *columns)
{
    // The tree is left as it is; rows move to the nodes of a new column as updateProperties() is
    // called for them.
    d_column.resolve(table);
    if (d_column.resolvedIndex() >= 0) {
        columns->insert(d_column.resolvedIndex());
    }
    if (d_inner) {
        d_inner->resolve(table, columns);
    }
}

}  // namespace tuks
