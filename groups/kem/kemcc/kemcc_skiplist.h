#ifndef INCLUDED_KEMCC_SKIPLIST
#define INCLUDED_KEMCC_SKIPLIST

// A thread-safe ordered list of (key, data) pairs with reference-counted
// nodes.  A node stays valid for whoever holds a reference to it (the list
// while the node is linked, and every `PairHandle`), even after it has left
// the list; its data is destroyed by the last holder, outside the list's
// lock.  Among equal keys the most recently added pair comes first.  The
// event scheduler keeps its events in skip lists keyed by microseconds.
//
// Node levels come from a deterministic generator (a linear congruential
// sequence from a fixed seed, see `SkipList_RandomLevelGenerator`), so a
// given sequence of operations builds the same list on every run; each
// level is four times less likely than the one below, and a new node is at
// most one level above the list's highest level.  Positions are searched
// from the back, which keeps the usual case (a key later than most) short.
//
// Nodes come from per-level pools that recycle them without locks, so steady
// use allocates nothing.
//
// Requires: KEY is copyable and ordered by `<`; DATA is copy- or
// move-constructible (and built on the list's allocator where it is
// allocator-aware).  No `PairHandle` outlives its list.
//
// Thread safety: every operation from any thread at once; one mutex guards
// the links, the level and the length.  A `PairHandle` object is used by
// one thread at a time; copies of it may live in different threads.
//
//   kemcc::SkipList<long long, Job> list;
//   kemcc::SkipList<long long, Job>::PairHandle handle;
//   list.add(100, job, &handle);
//   if (list.remove(handle) == 0) { /* it will not be seen at the front */ }
#include <kemma_concurrentpool.h>
#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_mutex.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <new>
#include <utility>

namespace kemcc {

// The level generator of the skip list: seed = seed * 1103515245 + 12345
// (modulo 2^32) gives 14 random bits (bits 16-29 of the seed) per draw; a
// level is the number of zero 2-bit groups below the first non-zero one,
// counted from the low end across draws, at most 31.  Not thread-safe.
class SkipList_RandomLevelGenerator {
  public:
    static constexpr unsigned int k_INITIAL_SEED = 0x12b9b0a1u;
    static constexpr int          k_MAX_LEVEL    = 31;

    SkipList_RandomLevelGenerator() : d_seed(k_INITIAL_SEED), d_bits(1) {}

    // The next level of the sequence, 0 to 31.
    int randomLevel();

  private:
    unsigned int d_seed;
    int          d_bits;   // unused random bits below a sentinel bit; 1: none
};

// The per-level node pools of a skip list: pool L hands out blocks of
// `baseSize + (L + 1) * linkSize` bytes, lock-free once warm.
class SkipList_PoolSet {
  public:
    static constexpr int k_NUM_LEVELS = 32;

    SkipList_PoolSet(std::size_t       baseSize,
                     std::size_t       linkSize,
                     kyrma::Allocator *allocator);
    SkipList_PoolSet(const SkipList_PoolSet &) = delete;
    SkipList_PoolSet &operator=(const SkipList_PoolSet &) = delete;

    // Frees every chunk of every pool.
    ~SkipList_PoolSet();

    // A block for a node of `level`; propagates the allocator's exception.
    void *allocate(int level) { return pool(level)->allocate(); }

    // Gives back a block of a node of `level`.
    void deallocate(int level, void *block) { pool(level)->deallocate(block); }

  private:
    kemma::ConcurrentPool *pool(int level)
    {
        return std::launder(
                      reinterpret_cast<kemma::ConcurrentPool *>(d_pools[level]));
    }

    alignas(kemma::ConcurrentPool) unsigned char
                            d_pools[k_NUM_LEVELS][sizeof(kemma::ConcurrentPool)];
};

template <class KEY, class DATA>
class SkipList {
    static_assert(alignof(KEY) <= 8 && alignof(DATA) <= 8,
                  "pool blocks are 8-byte aligned");
    struct Node;

  public:
    static constexpr int k_MAX_LEVEL = SkipList_RandomLevelGenerator::k_MAX_LEVEL;

    // A counted reference to one node: copying takes another reference,
    // assignment and destruction drop the one held.  An empty handle holds
    // none.
    class PairHandle {
      public:
        PairHandle() : d_list_p(nullptr), d_node_p(nullptr) {}
        PairHandle(const PairHandle &original);
        PairHandle(PairHandle &&original) noexcept;
        PairHandle &operator=(const PairHandle &rhs);
        PairHandle &operator=(PairHandle &&rhs) noexcept;
        ~PairHandle() { release(); }

        // Drops the reference held, if any; the handle becomes empty.
        void release();

        // True when the handle holds a reference.
        bool isValid() const { return d_node_p != nullptr; }
        explicit operator bool() const { return isValid(); }

        // The node's current key (read under the list's lock, since
        // `update` may change it).  The handle must hold a reference.
        KEY key() const;

        // The node's data.  The handle must hold a reference.
        const DATA &data() const { return *d_node_p->data(); }

        // The node's level (0 to 31), for diagnostics.
        int level() const { return d_node_p->d_level; }

        // Whether both handles refer to the same node (or both are empty).
        friend bool operator==(const PairHandle &lhs, const PairHandle &rhs)
        {
            return lhs.d_node_p == rhs.d_node_p;
        }

      private:
        friend class SkipList;
        PairHandle(const SkipList *list, Node *node)   // takes over a count
        : d_list_p(list), d_node_p(node)
        {
        }

        const SkipList *d_list_p;
        Node           *d_node_p;
    };

    // An empty list on `basicAllocator` (null: the default allocator).
    explicit SkipList(kyrma::Allocator *basicAllocator = nullptr);

    SkipList(const SkipList &) = delete;
    SkipList &operator=(const SkipList &) = delete;

    // Destroys the data of every node still linked and frees all memory.
    ~SkipList();

    // Inserts (`key`, `data`) before every pair with a key greater than or
    // equal to `key`.  When `result` is not null it then refers to the new
    // node; when `newFront` is not null it tells whether the pair became
    // the first one.  Propagates the allocator's or DATA's exception with
    // the list unchanged.
    void add(const KEY &key, const DATA &data, PairHandle *result = nullptr,
             bool *newFront = nullptr);
    void add(const KEY &key, DATA &&data, PairHandle *result = nullptr,
             bool *newFront = nullptr);

    // Makes `*result` refer to the first pair and returns 0, or returns 1
    // (and empties `*result`) when the list is empty.
    int front(PairHandle *result) const;

    // Unlinks the node of `handle` and drops the list's reference to it:
    // 0, or 1 when the node was not in the list (already removed) or the
    // handle is empty.  The handle keeps its own reference.
    int remove(const PairHandle &handle);

    // Moves the node of `handle` to the position of `newKey` (before every
    // pair with a key greater than or equal to it) and sets its key: 0, or
    // 1 when the node was not in the list or the handle is empty.
    int update(const PairHandle &handle, const KEY &newKey);

    // Unlinks every node and drops the list's references, front to back;
    // returns the number removed.
    int removeAll();

    // The number of pairs in the list.
    int length() const;

    bool isEmpty() const { return length() == 0; }

    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    struct Links {
        Node *d_next_p;
        Node *d_prev_p;
    };

    struct Node {
        std::atomic<int> d_refCount;
        int              d_level;
        alignas(KEY) unsigned char  d_key[sizeof(KEY)];
        alignas(DATA) unsigned char d_data[sizeof(DATA)];

        KEY *key() { return std::launder(reinterpret_cast<KEY *>(d_key)); }
        DATA *data()
        {
            return std::launder(reinterpret_cast<DATA *>(d_data));
        }
    };

    static constexpr std::size_t k_LINKS_OFFSET =
                    (sizeof(Node) + alignof(Links) - 1) & ~(alignof(Links) - 1);

    static Links *links(Node *node)
    {
        return reinterpret_cast<Links *>(reinterpret_cast<char *>(node)
                                         + k_LINKS_OFFSET);
    }
    static Node *next(Node *node, int level)
    {
        return links(node)[level].d_next_p;
    }
    static Node *prev(Node *node, int level)
    {
        return links(node)[level].d_prev_p;
    }

    template <class ARG>
    void addImp(const KEY &key, ARG &&data, PairHandle *result,
                bool *newFront);

    // A sentinel node of level 31 from the allocator.
    Node *makeSentinel();

    // Fills `found[0 .. topLevel]` with the nodes before which `key` goes,
    // searching from the back, from the list level down.  Under the mutex.
    void findPosition(Node **found, const KEY &key, int topLevel) const;

    // Links `node` before `before` on `level`.  Under the mutex.
    static void linkBefore(Node *node, Node *before, int level);

    // Unlinks `node` from its neighbours on `level`.  Under the mutex.
    static void unlinkLevel(Node *node, int level);

    void acquire(Node *node) const
    {
        node->d_refCount.fetch_add(1, std::memory_order_relaxed);
    }

    // Drops one reference; the last one destroys the key and data and
    // gives the node back to its pool.
    void releaseNode(Node *node) const;

    SkipList_RandomLevelGenerator  d_generator;
    int                            d_listLevel;
    Node                          *d_head_p;
    Node                          *d_tail_p;
    mutable kyrmt::Mutex           d_mutex;
    int                            d_length;
    SkipList_PoolSet              *d_pools_p;
    kyrma::Allocator              *d_allocator_p;
};

// ---------------------------------------------------------------------------
// Implementation

template <class KEY, class DATA>
SkipList<KEY, DATA>::PairHandle::PairHandle(const PairHandle &original)
: d_list_p(original.d_list_p), d_node_p(original.d_node_p)
{
    if (d_node_p) {
        d_list_p->acquire(d_node_p);
    }
}

template <class KEY, class DATA>
SkipList<KEY, DATA>::PairHandle::PairHandle(PairHandle &&original) noexcept
: d_list_p(original.d_list_p), d_node_p(original.d_node_p)
{
    original.d_list_p = nullptr;
    original.d_node_p = nullptr;
}

template <class KEY, class DATA>
typename SkipList<KEY, DATA>::PairHandle &
SkipList<KEY, DATA>::PairHandle::operator=(const PairHandle &rhs)
{
    if (this != &rhs) {
        if (rhs.d_node_p) {
            rhs.d_list_p->acquire(rhs.d_node_p);
        }
        release();
        d_list_p = rhs.d_list_p;
        d_node_p = rhs.d_node_p;
    }
    return *this;
}

template <class KEY, class DATA>
typename SkipList<KEY, DATA>::PairHandle &
SkipList<KEY, DATA>::PairHandle::operator=(PairHandle &&rhs) noexcept
{
    if (this != &rhs) {
        release();
        d_list_p = rhs.d_list_p;
        d_node_p = rhs.d_node_p;
        rhs.d_list_p = nullptr;
        rhs.d_node_p = nullptr;
    }
    return *this;
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::PairHandle::release()
{
    if (d_node_p) {
        Node *node = d_node_p;
        d_node_p = nullptr;
        d_list_p->releaseNode(node);
        d_list_p = nullptr;
    }
}

template <class KEY, class DATA>
KEY SkipList<KEY, DATA>::PairHandle::key() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_list_p->d_mutex);
    return *d_node_p->key();
}

template <class KEY, class DATA>
SkipList<KEY, DATA>::SkipList(kyrma::Allocator *basicAllocator)
: d_listLevel(0)
, d_head_p(nullptr)
, d_tail_p(nullptr)
, d_length(0)
, d_pools_p(nullptr)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_pools_p = new (d_allocator_p->allocate(sizeof(SkipList_PoolSet)))
                           SkipList_PoolSet(k_LINKS_OFFSET, sizeof(Links),
                                            d_allocator_p);
    try {
        d_head_p = makeSentinel();
        d_tail_p = makeSentinel();
    }
    catch (...) {
        d_allocator_p->deallocate(d_head_p);
        d_pools_p->~SkipList_PoolSet();
        d_allocator_p->deallocate(d_pools_p);
        throw;
    }
    for (int level = 0; level <= k_MAX_LEVEL; ++level) {
        links(d_head_p)[level] = Links{d_tail_p, nullptr};
        links(d_tail_p)[level] = Links{nullptr, d_head_p};
    }
}

template <class KEY, class DATA>
typename SkipList<KEY, DATA>::Node *SkipList<KEY, DATA>::makeSentinel()
{
    void *block = d_allocator_p->allocate(k_LINKS_OFFSET
                                          + (k_MAX_LEVEL + 1) * sizeof(Links));
    Node *node  = new (block) Node();
    node->d_refCount.store(1, std::memory_order_relaxed);
    node->d_level = k_MAX_LEVEL;
    return node;
}

template <class KEY, class DATA>
SkipList<KEY, DATA>::~SkipList()
{
    for (Node *node = next(d_head_p, 0); node != d_tail_p;) {
        Node *following = next(node, 0);
        node->data()->~DATA();
        node->key()->~KEY();
        node = following;
    }
    d_allocator_p->deallocate(d_head_p);
    d_allocator_p->deallocate(d_tail_p);
    d_pools_p->~SkipList_PoolSet();
    d_allocator_p->deallocate(d_pools_p);
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::releaseNode(Node *node) const
{
    if (node->d_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        node->data()->~DATA();
        node->key()->~KEY();
        const int level = node->d_level;
        node->~Node();
        d_pools_p->deallocate(level, node);
    }
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::findPosition(Node      **found,
                                       const KEY  &key,
                                       int         topLevel) const
{
    Node *position = d_tail_p;
    for (int level = d_listLevel > topLevel ? d_listLevel : topLevel;
         level >= 0;
         --level) {
        for (Node *before = prev(position, level);
             before != d_head_p && !(*before->key() < key);
             before = prev(position, level)) {
            position = before;
        }
        if (level <= topLevel) {
            found[level] = position;
        }
    }
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::linkBefore(Node *node, Node *before, int level)
{
    Node *after = prev(before, level);
    links(node)[level]  = Links{before, after};
    links(after)[level].d_next_p  = node;
    links(before)[level].d_prev_p = node;
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::unlinkLevel(Node *node, int level)
{
    Links &own = links(node)[level];
    links(own.d_prev_p)[level].d_next_p = own.d_next_p;
    links(own.d_next_p)[level].d_prev_p = own.d_prev_p;
}

template <class KEY, class DATA>
template <class ARG>
void SkipList<KEY, DATA>::addImp(const KEY  &key,
                                 ARG       &&data,
                                 PairHandle *result,
                                 bool       *newFront)
{
    int level;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        level = d_generator.randomLevel();
        if (level > d_listLevel + 1) {
            level = d_listLevel + 1;
        }
    }

    // The node is made outside the lock: copying the data may be slow.
    Node *node = new (d_pools_p->allocate(level)) Node();
    node->d_level = level;
    try {
        new (node->d_key) KEY(key);
        try {
            std::uninitialized_construct_using_allocator(
                              node->data(),
                              std::pmr::polymorphic_allocator<>(d_allocator_p),
                              std::forward<ARG>(data));
        }
        catch (...) {
            node->key()->~KEY();
            throw;
        }
    }
    catch (...) {
        node->~Node();
        d_pools_p->deallocate(level, node);
        throw;
    }
    node->d_refCount.store(result ? 2 : 1, std::memory_order_relaxed);

    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    if (level > d_listLevel) {
        d_listLevel = level;
    }
    Node *found[k_MAX_LEVEL + 1];
    findPosition(found, key, level);
    for (int i = 0; i <= level; ++i) {
        linkBefore(node, found[i], i);
    }
    ++d_length;
    if (newFront) {
        *newFront = prev(node, 0) == d_head_p;
    }
    if (result) {
        *result = PairHandle(this, node);
    }
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::add(const KEY  &key,
                              const DATA &data,
                              PairHandle *result,
                              bool       *newFront)
{
    addImp(key, data, result, newFront);
}

template <class KEY, class DATA>
void SkipList<KEY, DATA>::add(const KEY  &key,
                              DATA      &&data,
                              PairHandle *result,
                              bool       *newFront)
{
    addImp(key, std::move(data), result, newFront);
}

template <class KEY, class DATA>
int SkipList<KEY, DATA>::front(PairHandle *result) const
{
    Node *node;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        node = next(d_head_p, 0);
        if (node == d_tail_p) {
            node = nullptr;
        }
        else {
            acquire(node);
        }
    }
    if (!node) {
        result->release();
        return 1;
    }
    *result = PairHandle(this, node);
    return 0;
}

template <class KEY, class DATA>
int SkipList<KEY, DATA>::remove(const PairHandle &handle)
{
    Node *node = handle.d_node_p;
    if (!node) {
        return 1;
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        if (!next(node, 0)) {
            return 1;
        }
        for (int level = 0; level <= node->d_level; ++level) {
            unlinkLevel(node, level);
        }
        links(node)[0].d_next_p = nullptr;
        --d_length;
    }
    releaseNode(node);   // the handle's reference keeps it alive
    return 0;
}

template <class KEY, class DATA>
int SkipList<KEY, DATA>::update(const PairHandle &handle, const KEY &newKey)
{
    Node *node = handle.d_node_p;
    if (!node) {
        return 1;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    if (!next(node, 0)) {
        return 1;
    }
    Node *found[k_MAX_LEVEL + 1];
    findPosition(found, newKey, node->d_level);
    *node->key() = newKey;
    for (int level = 0; level <= node->d_level; ++level) {
        if (found[level] == node || next(node, level) == found[level]) {
            break;   // in place here, hence on every level above
        }
        unlinkLevel(node, level);
        linkBefore(node, found[level], level);
    }
    return 0;
}

template <class KEY, class DATA>
int SkipList<KEY, DATA>::removeAll()
{
    // The unlinked nodes are chained through their level-0 previous links
    // until their references are dropped outside the lock.
    Node *chain = nullptr;
    int   count = 0;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
        Node **tail = &chain;
        for (Node *node = next(d_head_p, 0); node != d_tail_p;) {
            Node *following = next(node, 0);
            links(node)[0] = Links{nullptr, nullptr};
            *tail = node;
            tail  = &links(node)[0].d_prev_p;
            ++count;
            node = following;
        }
        for (int level = 0; level <= k_MAX_LEVEL; ++level) {
            links(d_head_p)[level].d_next_p = d_tail_p;
            links(d_tail_p)[level].d_prev_p = d_head_p;
        }
        d_length = 0;
    }
    while (chain) {
        Node *following = prev(chain, 0);
        releaseNode(chain);
        chain = following;
    }
    return count;
}

template <class KEY, class DATA>
int SkipList<KEY, DATA>::length() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_mutex);
    return d_length;
}

}  // namespace kemcc

#endif
