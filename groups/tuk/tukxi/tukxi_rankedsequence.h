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
// binary search over the list reads the leaves only.  A keyed list also
// keeps each leaf's first key in its node, and each node's first key in
// one array in list order, so that a list sorted by its keys is searched
// from the top in three short steps (`partitionPoint`), the first over
// memory a search of the whole list keeps in cache.
//
// The entries are leaves of at most 128 in order (32 in a keyed list, so
// that an insert or erase shifts few keys), leaves grouped in nodes of at
// most 32 (few first keys for a search to read).  Each node keeps the
// start of each of its leaves, and the nodes' starts are kept in blocks
// of 32 nodes, each node's start within its block and each block's start:
// the leaf of a position is three branchless counts of at most 32 starts
// at or before it, not a walk of one dependent step per level or a scan
// of sizes, and the start of a leaf is three reads.  Each handle knows its
// leaf, so a position is found from the handle by one leaf scan and three
// reads.  Handles are below 2^31 and appear at most once; positions lie
// inside the list (0 <= position <= size() for an insert).  Thread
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

    // The entries at the `count` positions at `positions` (each inside the
    // list, in any order) into `entries`: `at` of each, the look-ups of
    // several overlapped in memory rather than one after the other.
    void entriesAt(const int *positions, int count, std::uint32_t *entries) const;

    // The entry at `position` and (keyed lists) its key, in one look-up.
    std::uint32_t at(int position, const Key **key) const;

    // The key of the entry at `position` (keyed lists).
    const Key &keyAt(int position) const;

    // Replaces the key of the entry at `position` (keyed lists).
    void setKey(int position, const Key &key);

    // The position of `handle`, which is in the list.
    int positionOf(std::uint32_t handle) const;

    // The same, with the entry's flag into `*flagged`, read in the same
    // look-up.
    int positionOf(std::uint32_t handle, bool *flagged) const;

    // Where an entry stands: its position and whether it is flagged.
    struct Location {
        int  position;
        bool flagged;
    };

    // The locations of the `count` handles at `handles` (each in the list)
    // into `locations`: `positionOf` of each, the look-ups of several
    // overlapped in memory rather than one after the other, and (keyed)
    // the keys from each entry on asked for, which an erase there shifts.
    void positionsOf(const std::uint32_t *handles, int count, Location *locations) const;

    // Asks for the memory that an insert at each of the `count` positions
    // at `positions` (each inside the list or at its end) reads and
    // shifts, found in the list as it is, so that the misses of several
    // inserts overlap; changes nothing.
    void prefetchInserts(const int *positions, int count) const;

    // Whether `handle` is in the list.
    bool contains(std::uint32_t handle) const;

    // Sets or clears the flag of the entry at `position`.
    void setFlag(int position, bool flag);

    class Cursor;

    // The same for the entry under `cursor` (of this list), without
    // finding its place again.
    void setFlag(const Cursor &cursor, bool flag);

    // Inserts `entry` (a handle not in the list, maybe flagged) before
    // the entry at `position` (at the end for `size()`); a keyed list
    // keeps `key` beside it.
    void insert(int position, std::uint32_t entry, const Key &key = Key());

    // Removes the entry at `position` and returns it (its handle, with
    // `k_FLAG` when flagged).
    std::uint32_t erase(int position);

    // Removes the entries at the `count` ascending `positions` (of the
    // list as it is), as `erase` of each from the last to the first would,
    // and writes them in position order to `erased` (null: not written).  The places of several
    // are found and their leaves asked for before any entry is shifted, so
    // that their memory accesses overlap.
    void eraseAll(const int *positions, int count, std::uint32_t *erased);

    // Replaces the list with the `count` entries at `entries` (and, keyed,
    // the keys at `keys`).
    void assign(const std::uint32_t *entries, int count, const Key *keys = nullptr);

    // The first position whose key `before` is false for (`size()` when
    // none), in a keyed list whose keys are partitioned by `before`: true
    // for every key up to some position, false from there on (a list
    // sorted by its keys and a `before` that asks "comes before x" in the
    // same strict weak order).  Reads O(log n) keys: the first keys of the
    // nodes, of one node's leaves, then one leaf's.
    template <class BEFORE>
    int partitionPoint(const BEFORE &before) const;

    // `partitionPoint` for each of `count` searches into `points`:
    // `before(i, key)` is the `before` of search i.  The searches go
    // down the levels together, each asking for the keys of its next level
    // before any reads them, so that their memory accesses overlap.
    template <class BEFORE>
    void partitionPoints(int count, const BEFORE &before, int *points) const;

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
        friend class RankedSequence;

        const RankedSequence *d_list_p;
        int                   d_top;
        int                   d_slot;
        int                   d_offset;
    };

  private:
    static const int k_LEAF       = 128;
    static const int k_KEYED_LEAF = 32;
    static const int k_NODE       = 32;
    static constexpr int k_BLOCK  = 32;  // nodes whose starts are counted together
    static constexpr int k_PAST   = 0x7fffffff;  // a start no position reaches

    // The first index of `low` .. `high` - 1 whose key `before` does not
    // hold for (`high` when it holds for all): the keys are in order.
    template <class BEFORE>
    static int firstNotBefore(const Key *keys, int low, int high, const BEFORE &before);

    // A leaf's entries (and keys) are `d_capacity` slots of `d_entries`
    // (and `d_keys`) from `leaf * d_capacity` on.
    struct Leaf {
        int count;
        int node;
        int slot;
    };

    struct NodeKeys {
        Key first[k_NODE];  // the first key of each leaf of the node
    };

    struct Node {
        int count;   // entries below
        int leaves;
        // The start of each leaf in the node, k_PAST from `leaves` on: a
        // position search counts the starts at or before it.
        int childStart[k_NODE + 1];
        int child[k_NODE];
        int top;     // index in d_top
    };

    // The entries of the leaf at `slot` of `node`.
    static int childSize(const Node &node, int slot)
    {
        const int end = node.childStart[slot + 1];
        return (end < node.count ? end : node.count) - node.childStart[slot];
    }

    // Where a position lies: a node's place in d_top, a leaf's slot in
    // it, and the offset in the leaf.
    struct Place {
        int top;
        int slot;
        int offset;
    };

    Place find(int position) const;

    // `erase` at `place`, found in the list as it is.
    std::uint32_t eraseAt(const Place &place);

    // Asks for the memory of the leaf at `place` that an edit there reads
    // and shifts.
    void prefetchPlace(const Place &place) const;

    std::uint32_t *entriesOf(int leaf)
    {
        return d_entries.data() + std::size_t(leaf) * std::size_t(d_capacity);
    }
    const std::uint32_t *entriesOf(int leaf) const
    {
        return d_entries.data() + std::size_t(leaf) * std::size_t(d_capacity);
    }
    Key *keysOf(int leaf)
    {
        return d_keys.data() + std::size_t(leaf) * std::size_t(d_capacity);
    }
    const Key *keysOf(int leaf) const
    {
        return d_keys.data() + std::size_t(leaf) * std::size_t(d_capacity);
    }

    // The entry (and key) at `place`.
    std::uint32_t &entryAt(const Place &place)
    {
        return entriesOf(d_nodes[std::size_t(d_top[std::size_t(place.top)])]
                             .child[place.slot])[place.offset];
    }

    // Asks for the memory of `count` keys at once: a binary search over
    // them then waits for one memory access, not one a probe.
    static void prefetchKeys(const Key *keys, int count)
    {
        const char *bytes = reinterpret_cast<const char *>(keys);
        for (std::size_t at = 0; at < sizeof(Key) * std::size_t(count); at += 64) {
            __builtin_prefetch(bytes + at);
        }
    }

    int  newLeaf();
    int  newNode();
    void freeLeaf(int leaf);
    void freeNode(int node);

    // Moves the upper half of the leaves of the node at `top` (full) to a
    // new node after it.
    void splitNode(int top);

    // Copies the first key of the leaf at `slot` of `node` into the
    // node's keys, and the node's first into `d_topFirst` (keyed lists).
    void noteFirstKey(int node, int slot);

    // Moves the leaf at `from` of `node` to `to`, with its first key.
    void moveChild(Node &node, int nodeIndex, int from, int to);

    void removeLeaf(int node, int slot);
    void removeNode(int top);

    // Renumbers the nodes' places from `top` on and rebuilds the tree.
    void renumberTop(int top);

    // Adds `delta` to the starts of the leaves of `node` after `slot`.
    static void addToChildStarts(Node &node, int slot, int delta);

    // Adds `delta` to the starts of the nodes after the one at `top`.
    void addToStarts(int top, int delta);

    // The position of the first entry of the node at `top`.
    int sumBefore(int top) const
    {
        return d_blockStarts[std::size_t(top / k_BLOCK)] + d_starts[std::size_t(top)];
    }

    bool                            d_keyed;
    int                             d_capacity;  // entries a leaf
    std::pmr::vector<Leaf>          d_leaves;
    std::pmr::vector<std::uint32_t> d_entries;   // by leaf
    std::pmr::vector<Key>           d_keys;      // by leaf, keyed lists
    std::pmr::vector<Node>          d_nodes;
    std::pmr::vector<NodeKeys>      d_nodeKeys;  // by node, keyed lists
    std::pmr::vector<Key>           d_topFirst;  // first keys, as d_top
    std::pmr::vector<int>           d_freeLeaves;
    std::pmr::vector<int>           d_freeNodes;
    std::pmr::vector<int>           d_top;   // nodes in order
    // By place in d_top, in blocks of k_BLOCK: the start of each node
    // within its block, k_PAST past the last node.
    std::pmr::vector<int>           d_starts;
    // The start of each block, k_PAST past the last, to a multiple of 8.
    std::pmr::vector<int>           d_blockStarts;
    std::pmr::vector<std::int32_t>  d_leafOf;  // by handle, -1: absent
    int                             d_size;
};

template <class BEFORE>
int RankedSequence::firstNotBefore(const Key *keys, int low, int high, const BEFORE &before)
{
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (before(keys[middle])) {
            low = middle + 1;
        }
        else {
            high = middle;
        }
    }
    return low;
}

template <class BEFORE>
int RankedSequence::partitionPoint(const BEFORE &before) const
{
    // The last node whose first key comes before: none, the answer is 0.
    const int after = firstNotBefore(d_topFirst.data(), 0, int(d_top.size()), before);
    if (after == 0) {
        return 0;
    }
    const int   top   = after - 1;
    const int   index = d_top[std::size_t(top)];
    const Node &node  = d_nodes[std::size_t(index)];
    const Key  *first = d_nodeKeys[std::size_t(index)].first;
    prefetchKeys(first, node.leaves);

    // Its last leaf whose first key comes before (the first leaf's does).
    const int  slot = firstNotBefore(first, 1, node.leaves, before) - 1;
    const Key *keys = keysOf(node.child[slot]);
    const int  size = childSize(node, slot);
    prefetchKeys(keys, size);

    // In the leaf: its first key comes before.
    return sumBefore(top) + node.childStart[slot] + firstNotBefore(keys, 1, size, before);
}

template <class BEFORE>
void RankedSequence::partitionPoints(int count, const BEFORE &before, int *points) const
{
    // Per search: its node's place in d_top (-1: none comes before, the
    // answer is 0), then its leaf's slot.
    const int k_GROUP = 16;
    int       tops[k_GROUP];
    int       slots[k_GROUP];
    for (int first = 0; first < count; first += k_GROUP) {
        const int  size     = count - first < k_GROUP ? count - first : k_GROUP;
        const auto searchOf = [&](int g) {
            return [&before, i = first + g](const Key &key) { return before(i, key); };
        };
        for (int g = 0; g < size; ++g) {
            tops[g] = firstNotBefore(d_topFirst.data(), 0, int(d_top.size()), searchOf(g)) - 1;
            if (tops[g] >= 0) {
                const int index = d_top[std::size_t(tops[g])];
                prefetchKeys(d_nodeKeys[std::size_t(index)].first,
                             d_nodes[std::size_t(index)].leaves);
            }
        }
        for (int g = 0; g < size; ++g) {
            if (tops[g] < 0) {
                continue;
            }
            const int   index = d_top[std::size_t(tops[g])];
            const Node &node  = d_nodes[std::size_t(index)];
            const Key  *keys  = d_nodeKeys[std::size_t(index)].first;
            slots[g]       = firstNotBefore(keys, 1, node.leaves, searchOf(g)) - 1;
            const int leaf = node.child[slots[g]];
            prefetchKeys(keysOf(leaf), childSize(node, slots[g]));
            // What an insert at the answer reads and shifts besides.
            __builtin_prefetch(&d_leaves[std::size_t(leaf)]);
            __builtin_prefetch(entriesOf(leaf));
            __builtin_prefetch(entriesOf(leaf) + 16);
        }
        for (int g = 0; g < size; ++g) {
            if (tops[g] < 0) {
                points[first + g] = 0;
                continue;
            }
            const Node &node = d_nodes[std::size_t(d_top[std::size_t(tops[g])])];
            const int   slot = slots[g];
            const Key  *keys = keysOf(node.child[slot]);
            points[first + g] = sumBefore(tops[g]) + node.childStart[slot]
                                + firstNotBefore(keys, 1, childSize(node, slot), searchOf(g));
        }
    }
}

}  // namespace tukxi

#endif
