/*
 * Holds a sequence of entries, each a handle with a flag bit, that can be read by position,
 * located by handle, and changed in the middle without shifting everything behind. Entries sit in
 * leaves, nodes list leaves in order, and d_top lists the nodes in order. A search by position
 * goes down through the starts kept at each level, while a search by handle goes up from the leaf
 * recorded in d_leafOf. Each insert and erase therefore has to keep the starts, the links upward
 * and, in a keyed list, the copies of first keys in step. Leaves and nodes are named by index
 * because their vectors may move when they grow.
 */
#include <tukxi_rankedsequence.h>

#include <tukxi_countutil.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <cstring>

namespace tukxi {

RankedSequence::RankedSequence(kyrma::Allocator *basicAllocator)
: RankedSequence(false, basicAllocator)
{
}

// The other vectors take their allocator from d_leaves, so that member has to be initialized
// before them. The leaf capacity is fixed here by whether the list is keyed, and clear() does not
// change it.
RankedSequence::RankedSequence(bool keyed, kyrma::Allocator *basicAllocator)
: d_keyed(keyed)
, d_capacity(keyed ? k_KEYED_LEAF : k_LEAF)
, d_leaves(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_entries(d_leaves.get_allocator())
, d_keys(d_leaves.get_allocator())
, d_nodes(d_leaves.get_allocator())
, d_nodeKeys(d_leaves.get_allocator())
, d_topFirst(d_leaves.get_allocator())
, d_freeLeaves(d_leaves.get_allocator())
, d_freeNodes(d_leaves.get_allocator())
, d_top(d_leaves.get_allocator())
, d_starts(d_leaves.get_allocator())
, d_blockStarts(d_leaves.get_allocator())
, d_leafOf(d_leaves.get_allocator())
, d_size(0)
{
}

// ---- the starts of the nodes

void RankedSequence::addToStarts(int top, int delta)
{
    const int nodes = int(d_top.size());
    const int block = top / k_BLOCK;
    const int first = block * k_BLOCK;
    // Stops at the last real node, so that the k_PAST filler behind it is not changed.
    const int end   = std::min(nodes - first, k_BLOCK);
    int      *starts = d_starts.data() + first;
    for (int i = top - first + 1; i < end; ++i) {
        starts[i] += delta;
    }
    const int blocks = (nodes + k_BLOCK - 1) / k_BLOCK;
    // Starts inside a block count from the block's own start, so a later block needs a single
    // addition however many nodes it has.
    for (int b = block + 1; b < blocks; ++b) {
        d_blockStarts[std::size_t(b)] += delta;
    }
}

void RankedSequence::addToChildStarts(Node &node, int slot, int delta)
{
    // The node at `slot` keeps its start, since only what follows it is displaced. Unused slots
    // are left alone and go on holding k_PAST.
    for (int s = slot + 1; s < node.leaves; ++s) {
        node.childStart[s] += delta;
    }
}

void RankedSequence::renumberTop(int top)
{
    const int nodes = int(d_top.size());
    for (int t = top; t < nodes; ++t) {
        d_nodes[std::size_t(d_top[std::size_t(t)])].top = t;
    }
    const int blocks = (nodes + k_BLOCK - 1) / k_BLOCK;
    // Rounded up to whole blocks, because find() always scans k_BLOCK starts. The filler has to be
    // greater than any position looked for, or a node that does not exist would be counted.
    d_starts.assign(std::size_t(blocks) * k_BLOCK, k_PAST);
    // Rounded up to a multiple of eight: three blocks get eight starts, five of them filler.
    d_blockStarts.assign(std::size_t(blocks + 7) / 8 * 8, k_PAST);
    int start = 0;
    for (int t = 0; t < nodes; ++t) {
        if (t % k_BLOCK == 0) {
            d_blockStarts[std::size_t(t / k_BLOCK)] = start;
        }
        // Nodes of 5, 7 and 4 entries at the head of a block start at 0, 5 and 12. If the next
        // node opened a new block, that block's start would be 16 and the node's own start 0.
        d_starts[std::size_t(t)] = start - d_blockStarts[std::size_t(t / k_BLOCK)];
        start += d_nodes[std::size_t(d_top[std::size_t(t)])].count;
    }
    // First keys before `top` belong to nodes that did not change. Those from `top` on are copied
    // from d_nodeKeys, which has to be up to date by then or be corrected afterwards through
    // noteFirstKey().
    if (d_keyed) {
        d_topFirst.resize(std::size_t(nodes));
        for (int t = top; t < nodes; ++t) {
            d_topFirst[std::size_t(t)] = d_nodeKeys[std::size_t(d_top[std::size_t(t)])].first[0];
        }
    }
}

// ---- finding

RankedSequence::Place RankedSequence::find(int position) const
{
    // The node: the last whose start is at or before `position` (at the
    // end, the last node), its block found first.  One node has no blocks
    // to count.
    int       top   = 0;
    int       rest  = position;
    const int nodes = int(d_top.size());
    if (nodes > 1) {
        int block = 0;
        if (nodes > k_BLOCK) {
            // The number of starts at or before the position, less one, is the index of the last
            // such block. The same count is used for the node and for the leaf.
            block = CountUtil::countAtMost(d_blockStarts.data(), int(d_blockStarts.size()), position) - 1;
            rest -= d_blockStarts[std::size_t(block)];
        }
        const int *starts = d_starts.data() + std::size_t(block) * k_BLOCK;
        const int  at     = CountUtil::countAtMost(starts, k_BLOCK, rest) - 1;
        top               = block * k_BLOCK + at;
        rest -= starts[at];
    }
    const Node &node = d_nodes[std::size_t(d_top[std::size_t(top)])];
    // With leaves starting at 0, 5 and 12, the rest 7 counts two starts, so it lies in slot 1 at
    // offset 2. A rest of 5 gives offset 0 of slot 1, not the end of slot 0. The position just
    // past the last entry gives the last leaf with an offset equal to its count, which is where
    // insert() appends. The list needs at least one node.
    const int   slot = CountUtil::countAtMost(node.childStart, k_NODE, rest) - 1;
    return Place{top, slot, rest - node.childStart[slot]};
}

// The position has to be below the size: find() also accepts the end, where there is no entry to
// read.
std::uint32_t RankedSequence::at(int position) const
{
    const Place place = find(position);
    const Node &node  = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
    return entriesOf(node.child[place.slot])[place.offset];
}

void RankedSequence::entriesAt(const int *positions, int count, std::uint32_t *entries) const
{
    // In groups, as `positionsOf`: every place found and its entry asked
    // for before any entry is read.
    const int k_GROUP = 16;
    const std::uint32_t *found[k_GROUP];
    for (int first = 0; first < count; first += k_GROUP) {
        const int last = std::min(count, first + k_GROUP);
        for (int i = first; i < last; ++i) {
            const Place place = find(positions[i]);
            const Node &node  = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
            found[i - first]  = entriesOf(node.child[place.slot]) + place.offset;
            __builtin_prefetch(found[i - first]);
        }
        // A second loop over the group, so that the memory requests of all its entries are under
        // way before the first one is waited for.
        for (int i = first; i < last; ++i) {
            entries[i] = *found[i - first];
        }
    }
}

std::uint32_t RankedSequence::at(int position, const Key **key) const
{
    const Place place = find(position);
    const Node &node  = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
    const int   leaf  = node.child[place.slot];
    // For a list without keys `*key` is left as the caller had it.
    if (d_keyed) {
        *key = &keysOf(leaf)[place.offset];
    }
    return entriesOf(leaf)[place.offset];
}

const RankedSequence::Key &RankedSequence::keyAt(int position) const
{
    // The entries' memory is not read: a search reads the keys alone.
    const Place place = find(position);
    const Node &node  = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
    return keysOf(node.child[place.slot])[place.offset];
}

void RankedSequence::setKey(int position, const Key &key)
{
    const Place place = find(position);
    const int   index = d_top[std::size_t(place.top)];
    const Node &node  = d_nodes[std::size_t(index)];
    keysOf(node.child[place.slot])[place.offset] = key;
    // The first key of a leaf is also kept in its node, and that of a node's first leaf at the
    // top, so a change at offset 0 has to be passed on.
    if (place.offset == 0) {
        noteFirstKey(index, place.slot);
    }
}

int RankedSequence::positionOf(std::uint32_t handle) const
{
    bool flagged;
    return positionOf(handle, &flagged);
}

// The handle has to be in the list: d_leafOf holds -1 for an erased one, and the scan ends only
// when it meets the handle. contains() answers that beforehand.
int RankedSequence::positionOf(std::uint32_t handle, bool *flagged) const
{
    const int            index   = d_leafOf[handle];
    const Leaf          &leaf    = d_leaves[std::size_t(index)];
    const std::uint32_t *entries = entriesOf(index);
    int                  offset  = 0;
    // The flag bit is masked off, so a flagged entry is found by its handle too.
    while ((entries[offset] & k_HANDLE) != handle) {
        ++offset;
    }
    *flagged = (entries[offset] & k_FLAG) != 0;
    const Node &node = d_nodes[std::size_t(leaf.node)];
    // Adds up the three levels: with 100 entries in the nodes before, 20 in the leaves before
    // within the node, and offset 3, the position is 123.
    return sumBefore(node.top) + node.childStart[leaf.slot] + offset;
}

void RankedSequence::positionsOf(const std::uint32_t *handles,
                                 int                  count,
                                 Location            *locations) const
{
    // In groups small enough that what one step asks for is still cached
    // at the next: each step asks for the memory the next one reads.
    const int k_GROUP = 16;
    for (int first = 0; first < count; first += k_GROUP) {
        const int last = std::min(count, first + k_GROUP);
        for (int i = first; i < last; ++i) {
            __builtin_prefetch(&d_leafOf[handles[i]]);
        }
        for (int i = first; i < last; ++i) {
            const int index = d_leafOf[handles[i]];
            __builtin_prefetch(&d_leaves[std::size_t(index)]);
            __builtin_prefetch(entriesOf(index));
        }
        for (int i = first; i < last; ++i) {
            const int   index = d_leafOf[handles[i]];
            const Leaf &leaf  = d_leaves[std::size_t(index)];
            const Node &node  = d_nodes[std::size_t(leaf.node)];
            __builtin_prefetch(&node.count);
            __builtin_prefetch(&node.top);
            // A leaf's entries past the first line, which the scan for
            // the handle reads.
            const char *entries = reinterpret_cast<const char *>(entriesOf(index));
            // Begins at byte 64 because the first line was already asked for in the step before.
            for (std::size_t at = 64; at < sizeof(std::uint32_t) * std::size_t(leaf.count);
                 at += 64) {
                __builtin_prefetch(entries + at);
            }
        }
        for (int i = first; i < last; ++i) {
            locations[i].position = positionOf(handles[i], &locations[i].flagged);
            if (d_keyed) {
                // The erase that often follows shifts the keys from the
                // entry on: those alone, not the whole leaf, so that the
                // lines asked for at once stay few.
                const int   index  = d_leafOf[handles[i]];
                const Leaf &leaf   = d_leaves[std::size_t(index)];
                const Node &node   = d_nodes[std::size_t(leaf.node)];
                // positionOf() returns only the position, so the offset in the leaf is recovered
                // by taking away the same two starts it added.
                const int   offset = locations[i].position - sumBefore(node.top)
                                   - node.childStart[leaf.slot];
                prefetchKeys(keysOf(index) + offset, leaf.count - offset);
            }
        }
    }
}

bool RankedSequence::contains(std::uint32_t handle) const
{
    // The table covers only handles up to some largest one, so the size is checked before the slot
    // is read.
    return handle < d_leafOf.size() && d_leafOf[handle] >= 0;
}

void RankedSequence::setFlag(int position, bool flag)
{
    std::uint32_t &entry = entryAt(find(position));
    // Clearing keeps just the handle bits. The entry stays where it is, so no start or link needs
    // an update.
    entry                = flag ? entry | k_FLAG : entry & k_HANDLE;
}

// Saves the search by using the place the cursor holds. That place is right only as long as no
// entry was inserted or erased since the cursor got there.
void RankedSequence::setFlag(const Cursor &cursor, bool flag)
{
    std::uint32_t &entry = entryAt(Place{cursor.d_top, cursor.d_slot, cursor.d_offset});
    entry                = flag ? entry | k_FLAG : entry & k_HANDLE;
}

// ---- leaves and nodes

int RankedSequence::newLeaf()
{
    // A reused leaf still has the fields of its former life; the caller sets count, node and slot.
    // Its entry and key slots already exist, since they belong to the leaf's index.
    if (!d_freeLeaves.empty()) {
        const int leaf = d_freeLeaves.back();
        d_freeLeaves.pop_back();
        return leaf;
    }
    // The slots first: a failure leaves the leaves as they were, and a
    // later try sizes the slots from the leaves again.
    const std::size_t slots = (d_leaves.size() + 1) * std::size_t(d_capacity);
    if (d_keyed) {
        d_keys.resize(slots);
    }
    d_entries.resize(slots);
    d_leaves.emplace_back();
    return int(d_leaves.size()) - 1;
}

int RankedSequence::newNode()
{
    if (!d_freeNodes.empty()) {
        const int node = d_freeNodes.back();
        d_freeNodes.pop_back();
        return node;
    }
    if (d_keyed) {
        d_nodeKeys.emplace_back();  // first: a failure leaves both as they were
    }
    d_nodes.emplace_back();
    return int(d_nodes.size()) - 1;
}

void RankedSequence::freeLeaf(int leaf)
{
    // The slots stay allocated for newLeaf() to hand out again, until clear() gives everything
    // back.
    d_freeLeaves.push_back(leaf);
}

void RankedSequence::freeNode(int node)
{
    d_freeNodes.push_back(node);
}

void RankedSequence::noteFirstKey(int node, int slot)
{
    if (d_keyed) {
        const Node &n = d_nodes[std::size_t(node)];
        // Reads the leaf's key at offset 0, so the leaf must not be empty and its keys must be in
        // place before this is called.
        d_nodeKeys[std::size_t(node)].first[slot] = keysOf(n.child[slot])[0];
        if (slot == 0) {
            d_topFirst[std::size_t(n.top)] = d_nodeKeys[std::size_t(node)].first[0];
        }
    }
}

void RankedSequence::moveChild(Node &node, int nodeIndex, int from, int to)
{
    // The leaves between are empty or split from the one before: the
    // start stays.
    node.child[to]      = node.child[from];
    node.childStart[to] = node.childStart[from];
    // positionOf() reads the leaf's start through this link, so it has to follow the leaf to its
    // new slot.
    d_leaves[std::size_t(node.child[to])].slot = to;
    if (d_keyed) {
        Key *first = d_nodeKeys[std::size_t(nodeIndex)].first;
        first[to]  = first[from];
        if (to == 0) {
            d_topFirst[std::size_t(node.top)] = first[0];
        }
    }
}

void RankedSequence::splitNode(int top)
{
    const int fresh = newNode();  // may move the nodes: indexes only below
    const int index = d_top[std::size_t(top)];
    // Directly behind the node being split, so that the order of the entries is kept. The nodes'
    // indexes say nothing about their order; only d_top does.
    d_top.insert(d_top.begin() + top + 1, fresh);
    Node     &node = d_nodes[std::size_t(index)];
    Node     &half = d_nodes[std::size_t(fresh)];
    const int keep = node.leaves / 2;
    // The number of entries that stay. If the kept leaves hold 60 of 100, the new node counts 40,
    // and a leaf that started at 75 starts at 15 there.
    const int from = node.childStart[keep];
    half.leaves    = node.leaves - keep;
    half.count     = node.count - from;
    std::fill(half.childStart, half.childStart + k_NODE + 1, k_PAST);
    for (int s = 0; s < half.leaves; ++s) {
        half.child[s]      = node.child[keep + s];
        half.childStart[s] = node.childStart[keep + s] - from;
        Leaf &leaf = d_leaves[std::size_t(half.child[s])];
        leaf.node  = fresh;
        leaf.slot  = s;
        if (d_keyed) {
            d_nodeKeys[std::size_t(fresh)].first[s] =
                d_nodeKeys[std::size_t(index)].first[keep + s];
        }
    }
    // Done after the upper starts were copied. The slots given up must read as k_PAST, or find()
    // would still count them.
    std::fill(node.childStart + keep, node.childStart + k_NODE + 1, k_PAST);
    node.leaves = keep;
    node.count -= half.count;
    // Comes last, as it computes the starts from both counts and copies the new node's first key.
    // It also gives every node from here on its new number.
    renumberTop(top);
}

void RankedSequence::insert(int position, std::uint32_t entry, const Key &key)
{
    const std::uint32_t handle = entry & k_HANDLE;
    // Growing to at least twice the size keeps a run of rising handles cheap: a table of 100 that
    // meets handle 100 grows to 200, not 101. New slots hold -1, meaning not in the list.
    if (handle >= d_leafOf.size()) {
        d_leafOf.resize(std::max<std::size_t>(std::size_t(handle) + 1,
                                              d_leafOf.size() * 2),
                        -1);
    }
    // Without a node find() has nothing to read, so the first entry gets an empty leaf in a node
    // of its own. The same happens when a list that was erased down to nothing is filled again.
    if (d_size == 0) {
        const int leaf = newLeaf();
        const int node = newNode();
        Leaf     &l    = d_leaves[std::size_t(leaf)];
        Node     &n    = d_nodes[std::size_t(node)];
        l.count        = 0;
        l.node         = node;
        l.slot         = 0;
        n.count        = 0;
        n.leaves       = 1;
        n.child[0]     = leaf;
        std::fill(n.childStart, n.childStart + k_NODE + 1, k_PAST);
        n.childStart[0] = 0;
        d_top.assign(1, node);
        // In a keyed list this copies a first key that is not set yet; the entry goes to offset 0,
        // so noteFirstKey() at the end replaces it.
        renumberTop(0);
    }
    Place place = find(position);
    {
        const Node &node = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
        if (d_leaves[std::size_t(node.child[place.slot])].count == d_capacity) {
            // Splitting the leaf takes one more slot in its node, so a full node is split first.
            // The leaf may then be in the new node, hence the second find().
            if (node.leaves == k_NODE) {
                splitNode(place.top);
                place = find(position);
            }
            // Split the leaf: its upper half moves to a new one after it.
            const int fresh = newLeaf();
            const int index = d_top[std::size_t(place.top)];
            Node     &n     = d_nodes[std::size_t(index)];
            const int leaf  = n.child[place.slot];
            Leaf     &full  = d_leaves[std::size_t(leaf)];
            Leaf     &half  = d_leaves[std::size_t(fresh)];
            const int keep  = d_capacity / 2;
            half.count      = d_capacity - keep;
            half.node       = index;
            std::memcpy(entriesOf(fresh), entriesOf(leaf) + keep,
                        sizeof(std::uint32_t) * std::size_t(half.count));
            if (d_keyed) {
                std::memcpy(keysOf(fresh), keysOf(leaf) + keep,
                            sizeof(Key) * std::size_t(half.count));
            }
            full.count = keep;
            for (int i = 0; i < half.count; ++i) {
                // The moved entries now live in the new leaf, and positionOf() would scan the old
                // one in vain if their links stayed.
                d_leafOf[entriesOf(fresh)[i] & k_HANDLE] = fresh;
            }
            // From the last slot down, so that no child is overwritten before it has been moved.
            for (int s = n.leaves; s > place.slot + 1; --s) {
                moveChild(n, index, s - 1, s);
            }
            n.child[place.slot + 1]      = fresh;
            // No entry has been added yet, so the starts behind the new leaf and the node's count
            // are still right.
            n.childStart[place.slot + 1] = n.childStart[place.slot] + keep;
            half.slot                    = place.slot + 1;
            ++n.leaves;
            noteFirstKey(index, place.slot + 1);
            // An offset equal to `keep` stays as an append to the old leaf, which leaves the new
            // leaf's first key valid. With a `keep` of 4, offset 4 is the end of the old leaf and
            // offset 5 becomes offset 1 of the new one.
            if (place.offset > keep) {
                place.offset -= keep;
                ++place.slot;
            }
        }
    }
    Node          &node    = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
    Leaf          &leaf    = d_leaves[std::size_t(node.child[place.slot])];
    std::uint32_t *entries = entriesOf(node.child[place.slot]);
    // The split above ensures one free slot, so the last entry has room to move up.
    std::memmove(entries + place.offset + 1, entries + place.offset,
                 sizeof(std::uint32_t) * std::size_t(leaf.count - place.offset));
    entries[place.offset] = entry;
    if (d_keyed) {
        Key *keys = keysOf(node.child[place.slot]);
        std::memmove(keys + place.offset + 1, keys + place.offset,
                     sizeof(Key) * std::size_t(leaf.count - place.offset));
        keys[place.offset] = key;
    }
    ++leaf.count;
    // These updates change only what comes after the leaf and after the node; the starts of both
    // stay as they are.
    addToChildStarts(node, place.slot, 1);
    ++node.count;
    addToStarts(place.top, 1);
    d_leafOf[handle] = node.child[place.slot];
    ++d_size;
    if (place.offset == 0) {
        noteFirstKey(d_top[std::size_t(place.top)], place.slot);
    }
}

void RankedSequence::removeLeaf(int node, int slot)
{
    Node &n = d_nodes[std::size_t(node)];
    freeLeaf(n.child[slot]);
    // Upward from the gap, so each child is moved into a slot that is already free. The leaf is
    // empty by now, so the next one has the same start and moveChild() can copy it unchanged.
    for (int s = slot; s + 1 < n.leaves; ++s) {
        moveChild(n, node, s + 1, s);
    }
    --n.leaves;
    n.childStart[n.leaves] = k_PAST;
}

void RankedSequence::removeNode(int top)
{
    // The index is read from d_top before the next line removes it there.
    freeNode(d_top[std::size_t(top)]);
    d_top.erase(d_top.begin() + top);
    renumberTop(top);
}

std::uint32_t RankedSequence::erase(int position)
{
    return eraseAt(find(position));
}

void RankedSequence::prefetchPlace(const Place &place) const
{
    const Node &node = d_nodes[std::size_t(d_top[std::size_t(place.top)])];
    const int   leaf = node.child[place.slot];
    // Only entries from the place to the end of the leaf are shifted by an insert or erase, so
    // only those are asked for.
    const int   tail = childSize(node, place.slot) - place.offset;
    __builtin_prefetch(&d_leaves[std::size_t(leaf)]);
    const char *entries = reinterpret_cast<const char *>(entriesOf(leaf) + place.offset);
    for (std::size_t at = 0; at < sizeof(std::uint32_t) * std::size_t(tail); at += 64) {
        __builtin_prefetch(entries + at);
    }
    if (d_keyed) {
        prefetchKeys(keysOf(leaf) + place.offset, tail);
    }
}

void RankedSequence::prefetchInserts(const int *positions, int count) const
{
    for (int i = 0; i < count; ++i) {
        // The end is a valid place to insert, hence the <=. Other positions are skipped, as is an
        // empty list, in which find() has no node.
        if (positions[i] >= 0 && positions[i] <= d_size && d_size > 0) {
            prefetchPlace(find(positions[i]));
        }
    }
}

// Positions refer to the list before any erase and have to be ascending and distinct. For 2, 5, 9
// the entry at 9 goes first, and 5 and 2 still mean what they meant.
void RankedSequence::eraseAll(const int *positions, int count, std::uint32_t *erased)
{
    // From the last group to the first, each from its last entry: an erase
    // shifts nothing before it, so the places found stay right.
    const int k_GROUP = 16;
    Place     places[k_GROUP];
    for (int end = count; end > 0; end -= k_GROUP) {
        const int first = end > k_GROUP ? end - k_GROUP : 0;
        for (int i = first; i < end; ++i) {
            places[i - first] = find(positions[i]);
            prefetchPlace(places[i - first]);
        }
        for (int i = first; i < end; ++i) {
            __builtin_prefetch(&d_leafOf[entryAt(places[i - first]) & k_HANDLE]);
        }
        // Even when an erase empties a leaf or a node, only the slots and nodes behind it move up,
        // so the earlier places of the group still hold.
        for (int i = end; i-- > first;) {
            const std::uint32_t entry = eraseAt(places[i - first]);
            if (erased) {
                erased[i] = entry;
            }
        }
    }
}

std::uint32_t RankedSequence::eraseAt(const Place &place)
{
    const int           index   = d_top[std::size_t(place.top)];
    Node               &node    = d_nodes[std::size_t(index)];
    Leaf               &leaf    = d_leaves[std::size_t(node.child[place.slot])];
    std::uint32_t      *entries = entriesOf(node.child[place.slot]);
    const std::uint32_t erased  = entries[place.offset];
    d_leafOf[erased & k_HANDLE] = -1;
    std::memmove(entries + place.offset, entries + place.offset + 1,
                 sizeof(std::uint32_t) * std::size_t(leaf.count - place.offset - 1));
    if (d_keyed) {
        Key *keys = keysOf(node.child[place.slot]);
        std::memmove(keys + place.offset, keys + place.offset + 1,
                     sizeof(Key) * std::size_t(leaf.count - place.offset - 1));
    }
    --leaf.count;
    // Done before an empty leaf is removed: the next leaf's start then equals that of the empty
    // one, as removeLeaf() needs.
    addToChildStarts(node, place.slot, -1);
    --node.count;
    addToStarts(place.top, -1);
    --d_size;
    // An empty leaf has no first key and would share its start with the next one, so it is not
    // kept; a node that lost its last leaf goes as well.
    if (leaf.count == 0) {
        removeLeaf(index, place.slot);
        if (d_nodes[std::size_t(index)].leaves == 0) {
            removeNode(place.top);
        }
    }
    else if (place.offset == 0) {
        noteFirstKey(index, place.slot);
    }
    return erased;
}

void RankedSequence::assign(const std::uint32_t *entries, int count, const Key *keys)
{
    // Frees the list's memory at once, so `entries` and `keys` must not point into this list.
    clear();
    if (count == 0) {
        return;
    }
    // Leaves three quarters full, so that inserts split seldom.
    const int perLeaf = d_capacity * 3 / 4;
    const int perNode = k_NODE * 3 / 4;
    // Rounded up: if a leaf took 48, then 100 entries would need (100 + 47) / 48 = 3 leaves,
    // holding 48, 48 and 4.
    const int leaves  = (count + perLeaf - 1) / perLeaf;
    const int nodes   = (leaves + perNode - 1) / perNode;
    d_leaves.resize(std::size_t(leaves));
    d_entries.resize(std::size_t(leaves) * std::size_t(d_capacity));
    if (d_keyed) {
        d_keys.resize(std::size_t(leaves) * std::size_t(d_capacity));
    }
    d_nodes.resize(std::size_t(nodes));
    if (d_keyed) {
        d_nodeKeys.resize(std::size_t(nodes));
    }
    d_top.resize(std::size_t(nodes));
    if (d_keyed) {
        d_topFirst.resize(std::size_t(nodes));
    }
    std::uint32_t largest = 0;
    for (int i = 0; i < count; ++i) {
        largest = std::max(largest, entries[i] & k_HANDLE);
    }
    // Sized by the largest handle given; handles below it that do not occur stay at -1.
    d_leafOf.assign(std::size_t(largest) + 1, -1);
    int done = 0;
    for (int l = 0; l < leaves; ++l) {
        Leaf     &leaf = d_leaves[std::size_t(l)];
        const int node = l / perNode;
        Node     &n    = d_nodes[std::size_t(node)];
        if (l % perNode == 0) {
            n.count  = 0;
            n.leaves = 0;
            std::fill(n.childStart, n.childStart + k_NODE + 1, k_PAST);
            // Set here although renumberTop() sets it again, because noteFirstKey() below already
            // uses it to reach d_topFirst.
            n.top    = node;
            d_top[std::size_t(node)] = node;
        }
        leaf.count = std::min(perLeaf, count - done);
        leaf.node  = node;
        leaf.slot  = n.leaves;
        std::memcpy(entriesOf(l), entries + done,
                    sizeof(std::uint32_t) * std::size_t(leaf.count));
        // A keyed list may be filled without keys; its keys then keep the values that the resize
        // gave them.
        if (d_keyed && keys) {
            std::memcpy(keysOf(l), keys + done, sizeof(Key) * std::size_t(leaf.count));
        }
        for (int i = 0; i < leaf.count; ++i) {
            d_leafOf[entries[done + i] & k_HANDLE] = l;
        }
        n.child[n.leaves]      = l;
        // The count so far is the start of this leaf, so it is stored before the leaf's own
        // entries are added.
        n.childStart[n.leaves] = n.count;
        noteFirstKey(node, n.leaves);
        ++n.leaves;
        n.count += leaf.count;
        done += leaf.count;
    }
    d_size = count;
    renumberTop(0);
}

void RankedSequence::appendTo(std::pmr::vector<std::uint32_t> *out) const
{
    out->reserve(out->size() + std::size_t(d_size));
    // Follows d_top rather than the order of d_nodes, since a split places the new node wherever
    // newNode() finds room.
    for (const int index : d_top) {
        const Node &node = d_nodes[std::size_t(index)];
        for (int s = 0; s < node.leaves; ++s) {
            const std::uint32_t *entries = entriesOf(node.child[s]);
            out->insert(out->end(), entries, entries + childSize(node, s));
        }
    }
}

void RankedSequence::clear()
{
    // Swapping with a new vector gives the memory back, which the vector's own clear() would keep.
    // The temporary is made with the same allocator, because swapping vectors with unequal ones is
    // undefined.
    std::pmr::vector<Leaf>(d_leaves.get_allocator()).swap(d_leaves);
    std::pmr::vector<std::uint32_t>(d_entries.get_allocator()).swap(d_entries);
    std::pmr::vector<Key>(d_keys.get_allocator()).swap(d_keys);
    std::pmr::vector<Node>(d_nodes.get_allocator()).swap(d_nodes);
    std::pmr::vector<NodeKeys>(d_nodeKeys.get_allocator()).swap(d_nodeKeys);
    std::pmr::vector<Key>(d_topFirst.get_allocator()).swap(d_topFirst);
    std::pmr::vector<int>(d_freeLeaves.get_allocator()).swap(d_freeLeaves);
    std::pmr::vector<int>(d_freeNodes.get_allocator()).swap(d_freeNodes);
    std::pmr::vector<int>(d_top.get_allocator()).swap(d_top);
    std::pmr::vector<std::int32_t>(d_leafOf.get_allocator()).swap(d_leafOf);
    std::pmr::vector<int>(d_starts.get_allocator()).swap(d_starts);
    std::pmr::vector<int>(d_blockStarts.get_allocator()).swap(d_blockStarts);
    d_size    = 0;
}

// ---- the cursor

RankedSequence::Cursor::Cursor(const RankedSequence &list, int position)
: d_list_p(&list)
, d_top(0)
, d_slot(0)
, d_offset(0)
{
    // At the end the place stays at zeros and nothing is looked up, which also covers an empty
    // list, where find() would have no node to read.
    if (position < list.size()) {
        const Place place = list.find(position);
        d_top             = place.top;
        d_slot            = place.slot;
        d_offset          = place.offset;
    }
}

std::uint32_t RankedSequence::Cursor::entry() const
{
    const Node &node =
        d_list_p->d_nodes[std::size_t(d_list_p->d_top[std::size_t(d_top)])];
    return d_list_p->entriesOf(node.child[d_slot])[d_offset];
}

const RankedSequence::Key &RankedSequence::Cursor::key() const
{
    const Node &node =
        d_list_p->d_nodes[std::size_t(d_list_p->d_top[std::size_t(d_top)])];
    return d_list_p->keysOf(node.child[d_slot])[d_offset];
}

void RankedSequence::Cursor::next()
{
    const Node &node =
        d_list_p->d_nodes[std::size_t(d_list_p->d_top[std::size_t(d_top)])];
    // Steps to the next leaf, and then to the next node, only when the current one is used up, so
    // walking the list needs no search per entry. After the last entry d_top is the number of
    // nodes, and entry() and key() must not be called there.
    if (++d_offset < childSize(node, d_slot)) {
        return;
    }
    d_offset = 0;
    if (++d_slot < node.leaves) {
        return;
    }
    d_slot = 0;
    ++d_top;
}

}  // namespace tukxi
