#include <wybr_requestidtable.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

namespace wybr {
namespace {

// A bijective finaliser: neighbouring inputs give unrelated outputs.
std::uint64_t scramble(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// Random once a process.  Where the system offers no random device, the
// clock and an address (which differs by run where addresses are
// randomised) still give each run its own.
std::uint64_t processSeed()
{
    static const std::uint64_t seed = [] {
        std::uint64_t value = 0;
        try {
            std::random_device device;
            value = static_cast<std::uint64_t>(device()) << 32 ^ device();
        }
        catch (...) {
        }
        value ^= static_cast<std::uint64_t>(
            std::chrono::steady_clock::now().time_since_epoch().count());
        value ^= reinterpret_cast<std::uintptr_t>(&value);
        return scramble(value);
    }();
    return seed;
}

// Each table its own seed, so that what one table shows of its buckets
// tells nothing of another's.
std::uint64_t nextTableSeed()
{
    static std::atomic<std::uint64_t> tables{0};
    return scramble(processSeed() + tables.fetch_add(1, std::memory_order_relaxed));
}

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
: RequestIdTable(nextTableSeed(), allocator)
{
}

RequestIdTable::RequestIdTable(std::uint64_t seed, kyrma::Allocator *allocator)
: d_buckets(d_inline)
, d_seed(seed)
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

std::size_t RequestIdTable::longestChain() const
{
    std::size_t longest = 0;
    for (std::size_t bucket = 0; bucket < d_bucketCount; ++bucket) {
        std::size_t length = 0;
        for (const Entry *entry = d_buckets[bucket]; entry; entry = entry->chain) {
            ++length;
        }
        longest = length > longest ? length : longest;
    }
    return longest;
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
