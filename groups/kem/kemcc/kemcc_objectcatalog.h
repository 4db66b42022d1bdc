#ifndef INCLUDED_KEMCC_OBJECTCATALOG
#define INCLUDED_KEMCC_OBJECTCATALOG

// A thread-safe map from int handles to stored values (usually pointers or
// shared pointers), whose handles detect reuse.  A handle is the value's
// node index (bits 0-22, so at most 2^23 values), an in-use bit (bit 23)
// and a generation (bits 24-31) that grows by one, modulo 256, each time the
// node is freed: a handle kept after `remove` is refused even when its node
// already holds a later value.  Lookups and iteration share a read lock;
// `add`, `remove`, `replace` and `removeAll` take the write lock.  Values
// are copied in and out under the lock, so callers work on their copies
// afterwards.  Nodes come from a pool and freed nodes are reused before new
// ones are made.
//
// Thread safety: every operation from any thread; an iterator holds the
// read lock for its whole life, so its thread must not use the catalog
// otherwise meanwhile (the lock is not recursive).
//
//   kemcc::ObjectCatalog<Clock *> clocks;
//   int handle = clocks.add(clock);
//   Clock *found;  if (clocks.find(handle, &found) == 0) { ... }

#include <kemma_pool.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>
#include <kyrmt_readerwriterlock.h>

#include <memory_resource>
#include <new>
#include <utility>
#include <vector>

namespace kyrma { class Allocator; }

namespace kemcc {

template <class TYPE> class ObjectCatalogIter;

template <class TYPE>
class ObjectCatalog {
  public:
    static constexpr int          k_INDEX_MASK    = 0x7fffff;
    static constexpr int          k_BUSY_BIT      = 0x800000;
    static constexpr unsigned int k_GENERATION_INC = 0x1000000;
    static constexpr int          k_MAX_NODES     = k_INDEX_MASK + 1;

    explicit ObjectCatalog(kyrma::Allocator *basicAllocator = nullptr);
    ObjectCatalog(const ObjectCatalog &) = delete;
    ObjectCatalog &operator=(const ObjectCatalog &) = delete;

    // Destroys every stored value.
    ~ObjectCatalog();

    // Stores a copy of `value` and returns its handle; -1 when the catalog
    // already holds 2^23 values.  Propagates the copy's or the allocator's
    // exception, with the catalog unchanged.
    int add(const TYPE &value);

    // Removes the value of `handle`, copying it to `*valueOut` first when
    // that is not null; 0, or -1 (nothing changed) for an invalid handle.
    int remove(int handle, TYPE *valueOut = nullptr);

    // Copies the value of `handle` to `*valueOut` when that is not null; 0,
    // or -1 for an invalid handle.
    int find(int handle, TYPE *valueOut = nullptr) const;

    // Replaces the value of `handle` by a copy of `value`; 0, or -1
    // (nothing changed) for an invalid handle.
    int replace(int handle, const TYPE &value);

    // Destroys every stored value and frees every node; the next `add`
    // starts again at index 0 with generation 0.  When `valuesOut` is not
    // null, the values are first appended to it in node order.
    void removeAll(std::vector<TYPE> *valuesOut = nullptr);

    // The number of stored values.
    int length() const;

  private:
    friend class ObjectCatalogIter<TYPE>;

    struct Node {
        union {
            alignas(TYPE) unsigned char d_value[sizeof(TYPE)];
            Node                       *d_nextFree_p;
        };
        int d_handle;

        TYPE *value() { return std::launder(reinterpret_cast<TYPE *>(d_value)); }
    };

    // The node of `handle`, or null when the handle is not valid.  Called
    // under the lock.
    Node *nodeOf(int handle) const;

    void destroyAll();

    std::pmr::vector<Node *>          d_nodes;
    kemma::Pool                       d_nodePool;
    Node                             *d_freeNodes_p;
    int                               d_length;
    mutable kyrmt::ReaderWriterLock   d_lock;
};

// Walks the values of a catalog in node order under its read lock, which it
// holds from construction to destruction.
//
//   for (kemcc::ObjectCatalogIter<Clock *> it(clocks); it; ++it) {
//       use(it.handle(), it.value());
//   }
template <class TYPE>
class ObjectCatalogIter {
  public:
    // Takes the read lock of `catalog` and stands on its first value.
    explicit ObjectCatalogIter(const ObjectCatalog<TYPE> &catalog)
    : d_catalog(catalog), d_index(-1)
    {
        d_catalog.d_lock.lockRead();
        advance();
    }
    ObjectCatalogIter(const ObjectCatalogIter &) = delete;
    ObjectCatalogIter &operator=(const ObjectCatalogIter &) = delete;

    // Releases the read lock.
    ~ObjectCatalogIter() { d_catalog.d_lock.unlock(); }

    // True while the iterator stands on a value.
    explicit operator bool() const
    {
        return d_index < static_cast<int>(d_catalog.d_nodes.size());
    }

    // Moves to the next value.
    void operator++() { advance(); }

    // The handle and value stood on (the iterator must be on a value).
    int handle() const { return d_catalog.d_nodes[d_index]->d_handle; }
    const TYPE &value() const { return *d_catalog.d_nodes[d_index]->value(); }
    std::pair<int, TYPE> operator()() const { return {handle(), value()}; }

  private:
    void advance()
    {
        const int size = static_cast<int>(d_catalog.d_nodes.size());
        do {
            ++d_index;
        } while (d_index < size && !(d_catalog.d_nodes[d_index]->d_handle
                                     & ObjectCatalog<TYPE>::k_BUSY_BIT));
    }

    const ObjectCatalog<TYPE> &d_catalog;
    int                        d_index;
};

// ---------------------------------------------------------------------------
// Implementation

template <class TYPE>
ObjectCatalog<TYPE>::ObjectCatalog(kyrma::Allocator *basicAllocator)
: d_nodes(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_nodePool(sizeof(Node), kemma::BlockGrowth::e_GEOMETRIC,
             kemma::Pool::k_DEFAULT_MAX_BLOCKS_PER_CHUNK,
             kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_freeNodes_p(nullptr)
, d_length(0)
{
}

template <class TYPE>
ObjectCatalog<TYPE>::~ObjectCatalog()
{
    destroyAll();
}

template <class TYPE>
typename ObjectCatalog<TYPE>::Node *ObjectCatalog<TYPE>::nodeOf(
                                                            int handle) const
{
    const int index = handle & k_INDEX_MASK;
    if (!(handle & k_BUSY_BIT)
        || index >= static_cast<int>(d_nodes.size())
        || d_nodes[index]->d_handle != handle) {
        return nullptr;
    }
    return d_nodes[index];
}

template <class TYPE>
int ObjectCatalog<TYPE>::add(const TYPE &value)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    Node *node = d_freeNodes_p;
    if (node) {
        // The value takes the place of the free link.
        Node *next = node->d_nextFree_p;
        try {
            new (node->d_value) TYPE(value);
        }
        catch (...) {
            node->d_nextFree_p = next;   // the node stays free
            throw;
        }
        d_freeNodes_p = next;
    }
    else {
        if (d_nodes.size() >= static_cast<std::size_t>(k_MAX_NODES)) {
            return -1;
        }
        node = static_cast<Node *>(d_nodePool.allocate());
        try {
            d_nodes.push_back(node);
            new (node->d_value) TYPE(value);
        }
        catch (...) {
            if (!d_nodes.empty() && d_nodes.back() == node) {
                d_nodes.pop_back();
            }
            d_nodePool.deallocate(node);
            throw;
        }
        node->d_handle = static_cast<int>(d_nodes.size() - 1);
    }
    node->d_handle |= k_BUSY_BIT;
    ++d_length;
    return node->d_handle;
}

template <class TYPE>
int ObjectCatalog<TYPE>::remove(int handle, TYPE *valueOut)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    Node *node = nodeOf(handle);
    if (!node) {
        return -1;
    }
    if (valueOut) {
        *valueOut = *node->value();
    }
    node->value()->~TYPE();
    node->d_handle = static_cast<int>(
                  (static_cast<unsigned int>(node->d_handle) + k_GENERATION_INC)
                  & ~static_cast<unsigned int>(k_BUSY_BIT));
    node->d_nextFree_p = d_freeNodes_p;
    d_freeNodes_p = node;
    --d_length;
    return 0;
}

template <class TYPE>
int ObjectCatalog<TYPE>::find(int handle, TYPE *valueOut) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    Node *node = nodeOf(handle);
    if (!node) {
        return -1;
    }
    if (valueOut) {
        *valueOut = *node->value();
    }
    return 0;
}

template <class TYPE>
int ObjectCatalog<TYPE>::replace(int handle, const TYPE &value)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    Node *node = nodeOf(handle);
    if (!node) {
        return -1;
    }
    *node->value() = value;
    return 0;
}

template <class TYPE>
void ObjectCatalog<TYPE>::destroyAll()
{
    for (Node *node : d_nodes) {
        if (node->d_handle & k_BUSY_BIT) {
            node->value()->~TYPE();
        }
    }
    std::pmr::vector<Node *>(d_nodes.get_allocator()).swap(d_nodes);
    d_nodePool.release();
    d_freeNodes_p = nullptr;
    d_length = 0;
}

template <class TYPE>
void ObjectCatalog<TYPE>::removeAll(std::vector<TYPE> *valuesOut)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    if (valuesOut) {
        for (Node *node : d_nodes) {
            if (node->d_handle & k_BUSY_BIT) {
                valuesOut->push_back(*node->value());
            }
        }
    }
    destroyAll();
}

template <class TYPE>
int ObjectCatalog<TYPE>::length() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return d_length;
}

}  // namespace kemcc

#endif
