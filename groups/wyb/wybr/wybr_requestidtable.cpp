#include <wybr_requestidtable.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <cstring>
#include <new>

namespace wybr {
namespace {

void *allocateOrThrow(kyrma::Allocator *allocator, std::size_t size)
{
    void *const block = allocator->allocate(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

RequestIdTable::RequestIdTable(kyrma::Allocator *allocator)
: d_buckets(d_inline)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_order.before = &d_order;
    d_order.after  = &d_order;
}

RequestIdTable::~RequestIdTable()
{
    clear();
    while (Entry *const entry = d_free) {
        d_free = entry->chain;
        d_allocator_p->deallocate(entry);
    }
    if (d_buckets != d_inline) {
        d_allocator_p->deallocate(d_buckets);
    }
}

RequestIdTable::Value *RequestIdTable::insertGrowing(Key key)
{
    Entry *entry = d_free;
    if (entry) {
        d_free = entry->chain;
    }
    else {
        entry = ::new (allocateOrThrow(d_allocator_p, sizeof(Entry))) Entry();
    }
    if (d_size >= d_bucketCount) {
        try {
            grow();
        }
        catch (...) {
            entry->chain = d_free;
            d_free       = entry;
            throw;
        }
    }
    return &link(&d_buckets[bucketOf(key)], entry, key)->value;
}

void RequestIdTable::grow()
{
    const std::size_t count   = d_bucketCount * 2;
    Entry **const     buckets = static_cast<Entry **>(
        allocateOrThrow(d_allocator_p, count * sizeof(Entry *)));
    std::memset(static_cast<void *>(buckets), 0, count * sizeof(Entry *));
    if (d_buckets != d_inline) {
        d_allocator_p->deallocate(d_buckets);
    }
    d_buckets     = buckets;
    d_bucketCount = count;
    --d_shift;
    // The chains are rebuilt from the order, which itself stays as it is.
    for (Link *at = d_order.after; at != &d_order; at = at->after) {
        Entry *const  entry = static_cast<Entry *>(at);
        Entry **const chain = &d_buckets[bucketOf(entry->key)];
        entry->chain        = *chain;
        *chain              = entry;
    }
}

void RequestIdTable::clear()
{
    for (Link *at = d_order.after; at != &d_order;) {
        Entry *const entry = static_cast<Entry *>(at);
        at                 = at->after;
        entry->chain       = d_free;
        d_free             = entry;
    }
    d_order.before = &d_order;
    d_order.after  = &d_order;
    std::memset(static_cast<void *>(d_buckets), 0, d_bucketCount * sizeof(Entry *));
    d_size = 0;
}

}  // namespace wybr
