#ifndef INCLUDED_WYBR_REQUESTIDTABLE
#define INCLUDED_WYBR_REQUESTIDTABLE

// The router's table of a handler's request records by their (session id,
// request id) key.  A request enters and leaves two of these; the standard
// unordered map cost it a node from the allocator each time and a division
// in every look-up, insertion and removal.
//
// Order: the table walks its entries in the order their keys were added,
// oldest first.  An entry keeps its place while it stays (finding it or
// changing its value does not move it); a key removed and added again goes
// last.  Growth and `clear` do not disturb the order of what remains.  The
// router's log-off walks a handler's tables in this order, so what it
// cancels and retries goes out oldest request first.
//
// Entries come from a free list of the table's own (back to the allocator
// only when the table goes); the bucket of a key is the top bits of its
// product with an odd multiplier, with a power-of-two bucket count grown by
// doubling once the table holds as many entries as buckets.  The ids come
// from peers: with a fixed multiplier a peer could choose ids that all share
// one bucket and make every look-up walk them all.  The multiplier is drawn
// at random once a process, so no peer knows which ids share a bucket.  Of
// the multipliers drawn, one is kept only if ids in sequence,
// and sessions in sequence, still spread evenly under it (no bucket holds
// more than a few of them at any bucket count), as they did under the fixed
// one: the usual traffic keeps its one look-up a probe.
//
// Thread safety: one thread at a time.
//
//   wybr::RequestIdTable table(allocator);
//   bool added;
//   *table.emplace(Router_makeIds(0, 7), &added) = request;
//   table.find(Router_makeIds(0, 7));   // the slot holding `request`
//   table.erase(Router_makeIds(0, 7));

#include <kyrmt_threadutil.h>

#include <cstddef>
#include <cstdint>

namespace kyrma {
class Allocator;
}

namespace wybr {

struct Router_RequestInfo;

class RequestIdTable {
  public:
    typedef std::uint64_t       Key;
    typedef Router_RequestInfo *Value;

    // An empty table taking its memory from `allocator` (null: the default
    // allocator).
    explicit RequestIdTable(kyrma::Allocator *allocator = nullptr);
    // The same with the multiplier drawn from `seed` instead, for tests
    // that need the buckets to come out the same on every run.
    RequestIdTable(std::uint64_t seed, kyrma::Allocator *allocator);
    RequestIdTable(const RequestIdTable &)            = delete;
    RequestIdTable &operator=(const RequestIdTable &) = delete;
    ~RequestIdTable();

    // The value of `key`, added last as null when absent (`*added` tells
    // which).
    Value *emplace(Key key, bool *added)
    {
        Entry **const chain = &d_buckets[bucketOf(key)];
        if (Entry **const at = place(chain, key)) {
            *added = false;
            return &(*at)->value;
        }
        *added = true;
        // Growth and a new entry from the allocator are rare: out of line,
        // so that the usual insertion saves no register for them.
        if (d_size >= d_bucketCount || !d_free) {
            return insertGrowing(key);
        }
        Entry *const entry = d_free;
        d_free             = entry->chain;
        return &link(chain, entry, key)->value;
    }

    // The value of `key`; null when absent.
    Value *find(Key key)
    {
        Entry **const at = place(&d_buckets[bucketOf(key)], key);
        return at ? &(*at)->value : nullptr;
    }
    const Value *find(Key key) const { return const_cast<RequestIdTable *>(this)->find(key); }

    // `find` for look-ups that come about in the order of addition (a
    // handler answers about in the order its requests went out): also asks
    // for the entry two places after the one found, and gives in
    // `*following` the value of the one right after it (null when there is
    // none or `key` is absent), whose line the previous such look-up asked
    // for, so that the caller may ask for what it points to.  A hint: the
    // result is `find`'s.
    Value *findAhead(Key key, Value *following)
    {
        *following = nullptr;
        Entry **const at = place(&d_buckets[bucketOf(key)], key);
        if (!at) {
            return nullptr;
        }
        const Link *const next = (*at)->after;
        if (next != &d_order) {
            *following = static_cast<const Entry *>(next)->value;
            if (next->after != &d_order) {
                kyrmt::ThreadUtil::prefetchForWrite(next->after);
            }
        }
        return &(*at)->value;
    }

    // Removes `key`; whether it was there.
    bool erase(Key key)
    {
        Entry **const at = place(&d_buckets[bucketOf(key)], key);
        if (!at) {
            return false;
        }
        Entry *const entry   = *at;
        *at                  = entry->chain;
        entry->before->after = entry->after;
        entry->after->before = entry->before;
        entry->chain         = d_free;
        d_free               = entry;
        --d_size;
        return true;
    }

    // Every entry goes; the buckets and the entries' memory stay.
    void clear();

    bool        empty() const { return d_size == 0; }
    std::size_t size() const { return d_size; }
    std::size_t bucketCount() const { return d_bucketCount; }

    // The most entries any one bucket holds: what the slowest look-up
    // walks.  For tests.
    std::size_t longestChain() const;

    // The bucket `key` goes to at the present bucket count.  For tests.
    std::size_t bucketIndex(Key key) const { return bucketOf(key); }

    // The value of the oldest entry; the table is not empty.
    Value front() const { return static_cast<const Entry *>(d_order.after)->value; }

    // Calls `visit(key, value)` for each entry, oldest first; `visit`
    // changes no entry.
    template <class VISIT>
    void forEach(const VISIT &visit) const
    {
        for (const Link *link = d_order.after; link != &d_order; link = link->after) {
            const Entry *const entry = static_cast<const Entry *>(link);
            visit(entry->key, entry->value);
        }
    }

  private:
    // The order of addition: a ring through `d_order`.
    struct Link {
        Link *before;
        Link *after;
    };
    struct Entry : Link {
        Entry *chain;   // the next in its bucket, or on the free list
        Key    key;
        Value  value;
    };

    enum { k_INLINE_BUCKETS = 2 };

    std::size_t bucketOf(Key key) const
    {
        return static_cast<std::size_t>((key * d_multiplier) >> d_shift);
    }

    // Where the pointer to `key`'s entry is held in the chain starting at
    // `*chain`; null when absent.
    static Entry **place(Entry **chain, Key key)
    {
        for (; *chain; chain = &(*chain)->chain) {
            if ((*chain)->key == key) {
                return chain;
            }
        }
        return nullptr;
    }

    // `entry` holding `key` and a null value, at the head of `*chain` and
    // last in order.
    Entry *link(Entry **chain, Entry *entry, Key key)
    {
        entry->key      = key;
        entry->value    = nullptr;
        entry->chain    = *chain;
        *chain          = entry;
        entry->before   = d_order.before;
        entry->after    = &d_order;
        d_order.before->after = entry;
        d_order.before  = entry;
        ++d_size;
        return entry;
    }

    // `emplace` of an absent `key` that takes a new entry or grows first.
    [[gnu::noinline]] Value *insertGrowing(Key key);
    void                     grow();

    Link              d_order;   // before the oldest, after the newest
    Entry           **d_buckets;
    std::uint64_t     d_multiplier;   // odd
    std::size_t       d_bucketCount = k_INLINE_BUCKETS;
    unsigned          d_shift       = 63;   // 64 - log2(d_bucketCount)
    std::size_t       d_size        = 0;
    Entry            *d_free        = nullptr;
    Entry            *d_inline[k_INLINE_BUCKETS] = {};
    kyrma::Allocator *d_allocator_p;
};

}  // namespace wybr

#endif
