#ifndef INCLUDED_TUKS_PREFIXSORTCRITERION
#define INCLUDED_TUKS_PREFIXSORTCRITERION

// The prefix criterion of the second sort view: rows are grouped by the
// exact text of a path column (a STRING's characters, any other datum's
// text form), groups nest by byte prefix (the group of "ab" encloses
// those of "abc" and "ab/x"), and the order is flat: every group is
// followed by the groups it encloses.  Rows within a group, and sibling
// groups by their best rows (their heads), are ordered by an inner
// criterion, ties by the rows' tie-break integers.  Rows with the empty
// text sit in the root and come before every other row.
//
// The groups form a prefix tree: a node's label is its text less its
// parent's; a node is created for the first row of its text (between a
// node and its children when its text is a prefix of theirs) and
// dissolved when its last row leaves.  Each row keeps two properties, its
// node and a pool cell naming its entry in the node, then the inner
// criterion's own.  A node's rows are sorted lazily, when a comparison
// needs its head, and only the part added since is sorted and merged (by
// tuks_mergesort.h, as no order here is relied on to be a strict weak
// one).  Changes mark nodes dirty; `collectAffectedRows` reports the rows
// of every dirty node's subtree, whose heads may have changed.
//
// With the column unresolved the criterion is exactly its inner one.
//
// Thread safety: one thread at a time; `compare` changes state (it sorts
// node lists), so comparisons must not run concurrently either.
//
//   tuks::PrefixSortCriterion criterion(allocator,
//                                       tuks::AllEqualSortCriterion::instance());
//   criterion.setColumn("path");

#include <tuks_propertyupdater.h>
#include <tuks_v2sortcriterion.h>

#include <tukp_columnid.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory_resource>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuks {

class PrefixSortCriterion : public v2::SortCriterion, public PropertyUpdater {
  public:
    // A row in its node: copies of its view and of its property span.
    struct Entry {
        v2::RowView  row;
        PropertySpan properties;
    };
    typedef std::pmr::list<Entry> Entries;

    struct Node;

    // A node's children by label, in label order, in one array: a search
    // reads neighbouring labels rather than a chain of tree nodes.  Labels
    // are unique among siblings; iterators last until the next change.
    class Children {
      public:
        typedef std::pair<std::pmr::string, Node *>         value_type;
        typedef std::pmr::vector<value_type>::iterator       iterator;
        typedef std::pmr::vector<value_type>::const_iterator const_iterator;

        explicit Children(kyrma::Allocator *pool) : d_entries(pool) {}

        iterator       begin() { return d_entries.begin(); }
        iterator       end() { return d_entries.end(); }
        const_iterator begin() const { return d_entries.begin(); }
        const_iterator end() const { return d_entries.end(); }
        std::size_t    size() const { return d_entries.size(); }
        bool           empty() const { return d_entries.empty(); }

        // The first child whose label is after `text`.
        iterator upper_bound(std::string_view text);

        // The child labelled `label`, or end().
        const_iterator find(std::string_view label) const;

        // Adds `node` under `label` (not yet among the children).
        void insert(std::string_view label, Node *node);

        // Puts `node` under `label` in place of the children [first,
        // last), which sit where `label` belongs.
        void replace(iterator first, iterator last, std::string_view label, Node *node);

        // Removes the child labelled `label` (among the children).
        void erase(std::string_view label);

        void clear() { d_entries.clear(); }

      private:
        std::pmr::vector<value_type> d_entries;
    };

    struct Node {
        explicit Node(std::string_view label, kyrma::Allocator *pool);

        Entries            d_rows;
        Entries::iterator  d_sortedEnd;  // first entry not yet sorted
        Node              *d_parent_p = nullptr;
        std::pmr::string   d_label;
        int                d_fullLength = 0;  // length of the node's text
        Children           d_children;
        bool               d_dirty           = false;
        bool               d_descendantDirty = false;
    };

    // Takes ownership of `inner` (required) and records its facet.
    PrefixSortCriterion(kyrma::Allocator                     *basicAllocator,
                        kyrma::ManagedPtr<v2::SortCriterion>  inner);
    PrefixSortCriterion(const PrefixSortCriterion &)            = delete;
    PrefixSortCriterion &operator=(const PrefixSortCriterion &) = delete;
    ~PrefixSortCriterion() override;

    void setColumn(std::string_view name);
    void setColumn(int index);

    const Node &root() const { return *d_root_p; }

    // SortCriterion
    void             resolve(const tukp::Table &table,
                             std::pmr::set<int> *columns) override;
    PropertyUpdater *propertyUpdater() override { return this; }
    int              compare(const v2::RowView  &rowA,
                             const v2::RowView  &rowB,
                             const PropertySpan &propertiesA,
                             const PropertySpan &propertiesB) override;

    // PropertyUpdater
    int  numProperties() const override;
    bool affectsOtherRows() const override { return true; }
    void initProperties(const v2::RowView  &row,
                        const PropertySpan &properties) override;
    void updateProperties(const v2::RowView  &row,
                          const PropertySpan &properties) override;
    void releaseProperties(const PropertySpan &properties) override;
    void collectAffectedRows(tukp::IndexRangeSet *rows) override;

  private:
    PropertySpan innerSpan(const PropertySpan &properties) const;
    int          innerCompare(const Entry &a, const Entry &b);
    bool         entryBefore(const Entry &a, const Entry &b);

    // The text of `row` in `*scratch` (or the row's own string).
    std::string_view textOf(const v2::RowView &row,
                            std::pmr::string  *scratch) const;

    Node *nodeOf(std::string_view text);
    Node *newNode(Node *parent, std::string_view label);
    void  markDirty(Node *node);
    Entries::iterator addRow(Node *node, const v2::RowView &row,
                             const PropertySpan &properties);
    void  moveRow(Node *node, Entries::iterator entry);
    void  removeRow(Node *node, Entries::iterator entry);
    void  dissolve(Node *node);
    void  destroyTree(Node *node);
    void  sortRows(Node *node);
    void  report(Node *node, tukp::IndexRangeSet *rows, bool whole);

    static Node              *nodeProperty(const PropertySpan &properties);
    static Entries::iterator *cellProperty(const PropertySpan &properties);

    kemma::MultipoolAllocator            d_pool;
    tukp::ColumnId                       d_column;
    kyrma::ManagedPtr<v2::SortCriterion> d_inner;
    PropertyUpdater                     *d_innerUpdater_p;
    Node                                *d_root_p;
};

}  // namespace tuks

#endif
