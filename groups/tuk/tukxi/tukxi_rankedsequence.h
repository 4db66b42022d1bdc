#ifndef INCLUDED_TUKXI_RANKEDSEQUENCE
#define INCLUDED_TUKXI_RANKEDSEQUENCE

// A list of distinct handles (small integers naming rows) that answers both
// ways in O(log n): the handle at a position and the position of a handle,
// with inserts and erases at any position in O(log n) too.  What a view
// keeps its rows in when an edit must cost the change, not the table: the
// rows in their view order, or in their base order, where a row insert or
// delete would renumber every row after it in a plain array.  Each entry
// carries one flag bit beside its handle (a sort view's "tied to the row
// before"), and a keyed list keeps a key beside each entry (a copy of the
// datum the entries are sorted by and a tie-breaking label), so that a
// binary search over the list reads the leaves only.
//
// The entries are leaves of at most 128 in order, leaves grouped in nodes
// of at most 64, the nodes' sizes in a binary indexed tree; each handle
// knows its leaf, so a position is found from the handle by one leaf scan
// and two sums.  Handles are below 2^31 and appear at most once; positions
// lie inside the list (0 <= position <= size() for an insert).  Thread
// safety: none; the owner's thread.
//
//   tukxi::RankedSequence rows(allocator);
//   rows.insert(0, 7);
//   rows.insert(0, 3 | tukxi::RankedSequence::k_FLAG);
//   rows.positionOf(7);               // 1
//   rows.handleAt(0);                 // 3
//   rows.isFlagged(0);                // true

#include <kemd_datum.h>

#include <cstdint>
#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace tukxi {

class RankedSequence {
  public:
    static const std::uint32_t k_FLAG   = 0x80000000u;
    static const std::uint32_t k_HANDLE = 0x7fffffffu;

    // What a keyed list keeps beside an entry: a copy of the datum its
    // entries are ordered by (not owned) and a label that breaks ties.
    struct Key {
        kemd::Datum   value;
        std::uint64_t label;
    };

    // Empty, without keys, on `basicAllocator` (null: the default
    // allocator).
    explicit RankedSequence(kyrma::Allocator *basicAllocator = nullptr);

    // Empty, with a key beside each entry when `keyed`.
    RankedSequence(bool keyed, kyrma::Allocator *basicAllocator);

    bool isKeyed() const { return d_keyed; }

    RankedSequence(const RankedSequence &)            = delete;
    RankedSequence &operator=(const RankedSequence &) = delete;

    int size() const { return d_size; }

    // The entry at `position`: its handle, with `k_FLAG` when flagged.
    std::uint32_t at(int position) const;

    std::uint32_t handleAt(int position) const { return at(position) & k_HANDLE; }
    bool          isFlagged(int position) const { return (at(position) & k_FLAG) != 0; }

    // The entry at `position` and (keyed lists) its key, in one look-up.
    std::uint32_t at(int position, const Key **key) const;

    // The key of the entry at `position` (keyed lists).
    const Key &keyAt(int position) const;

    // Replaces the key of the entry at `position` (keyed lists).
    void setKey(int position, const Key &key);

    // The position of `handle`, which is in the list.
    int positionOf(std::uint32_t handle) const;

    // Whether `handle` is in the list.
    bool contains(std::uint32_t handle) const;

    // Sets or clears the flag of the entry at `position`.
    void setFlag(int position, bool flag);

    // Inserts `entry` (a handle not in the list, maybe flagged) before
    // the entry at `position` (at the end for `size()`); a keyed list
    // keeps `key` beside it.
    void insert(int position, std::uint32_t entry, const Key &key = Key());

    // Removes the entry at `position`.
    void erase(int position);

    // Replaces the list with the `count` entries at `entries` (and, keyed,
    // the keys at `keys`).
    void assign(const std::uint32_t *entries, int count, const Key *keys = nullptr);

    // Appends every entry, in order, to `*out`.
    void appendTo(std::pmr::vector<std::uint32_t> *out) const;

    // Empties the list and frees its memory.
    void clear();

    // Reads the entries in order from a position on, each step O(1).
    class Cursor {
      public:
        // At `position` of `list` (not past its end).
        Cursor(const RankedSequence &list, int position);

        std::uint32_t entry() const;
        const Key    &key() const;  // keyed lists
        void          next();

      private:
        const RankedSequence *d_list_p;
        int                   d_top;
        int                   d_slot;
        int                   d_offset;
    };

  private:
    static const int k_LEAF = 128;
    static const int k_NODE = 64;

    struct Leaf {
        int           count;
        int           node;
        int           slot;
        std::uint32_t entries[k_LEAF];
    };

    struct KeyBlock {
        Key keys[k_LEAF];  // parallel to the entries of the leaf
    };

    struct Node {
        int count;   // entries below
        int leaves;
        int childCount[k_NODE];  // first: a position search scans these
        int child[k_NODE];
        int top;     // index in d_top
    };

    // Where a position lies: a node's place in d_top, a leaf's slot in
    // it, and the offset in the leaf.
    struct Place {
        int top;
        int slot;
        int offset;
    };

    Place find(int position) const;

    int  newLeaf();
    int  newNode();
    void freeLeaf(int leaf);
    void freeNode(int node);

    // Moves the upper half of the leaves of the node at `top` (full) to a
    // new node after it.
    void splitNode(int top);

    void removeLeaf(int node, int slot);
    void removeNode(int top);

    // Renumbers the nodes' places from `top` on and rebuilds the tree.
    void renumberTop(int top);

    void addToTree(int top, int delta);
    int  sumBefore(int top) const;

    bool                            d_keyed;
    std::pmr::vector<Leaf>          d_leaves;
    std::pmr::vector<KeyBlock>      d_keys;  // by leaf, keyed lists
    std::pmr::vector<Node>          d_nodes;
    std::pmr::vector<int>           d_freeLeaves;
    std::pmr::vector<int>           d_freeNodes;
    std::pmr::vector<int>           d_top;   // nodes in order
    std::pmr::vector<int>           d_tree;  // [1 .. d_top.size()]
    std::pmr::vector<std::int32_t>  d_leafOf;  // by handle, -1: absent
    int                             d_treeTop;
    int                             d_size;
};

}  // namespace tukxi

#endif
