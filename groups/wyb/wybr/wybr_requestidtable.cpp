#include <wybr_requestidtable.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <chrono>
#include <cstring>
#include <new>
#include <random>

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

// A bijective finaliser: neighbouring inputs give unrelated outputs.
std::uint64_t scramble(std::uint64_t value)
{
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// Whether the multiples of `fraction` / 2^64 spread evenly at every bucket
// count up to 2^22: its continued fraction has no partial quotient above 12
// before its convergents' denominators pass 2^22.  A large quotient means a
// fraction of small denominator close by, and ids that many apart landing
// in a few buckets only.
bool spreadsMultiples(std::uint64_t fraction)
{
    __extension__ typedef unsigned __int128 Wide;
    Wide numerator   = fraction;
    Wide denominator = Wide(1) << 64;
    Wide previous    = 0;
    Wide current     = 1;
    while (current < (Wide(1) << 22)) {
        if (numerator == 0) {
            return false;
        }
        const Wide quotient  = denominator / numerator;
        const Wide remainder = denominator % numerator;
        if (quotient > 12) {
            return false;
        }
        const Wide next = quotient * current + previous;
        previous        = current;
        current         = next;
        denominator     = numerator;
        numerator       = remainder;
    }
    return true;
}

// The first odd multiplier drawn from `seed` under which ids in sequence
// (consecutive requests) and ids 2^32 apart (consecutive sessions) spread.
std::uint64_t multiplierFrom(std::uint64_t seed)
{
    for (std::uint64_t draw = 0;; ++draw) {
        const std::uint64_t multiplier = scramble(scramble(seed) + draw) | 1;
        if (spreadsMultiples(multiplier) && spreadsMultiples(multiplier << 32)) {
            return multiplier;
        }
    }
}

// Random once a process.  Where the system offers no random device, the
// clock and an address (which differs by run where addresses are
// randomised) still give each run its own.
std::uint64_t processMultiplier()
{
    static const std::uint64_t multiplier = [] {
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
        return multiplierFrom(value);
    }();
    return multiplier;
}

}  // namespace

RequestIdTable::RequestIdTable(kyrma::Allocator *allocator)
: d_buckets(d_inline)
, d_multiplier(processMultiplier())
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_order.before = &d_order;
    d_order.after  = &d_order;
}

RequestIdTable::RequestIdTable(std::uint64_t seed, kyrma::Allocator *allocator)
: d_buckets(d_inline)
, d_multiplier(multiplierFrom(seed))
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
