/*
 * Keeps, for one topic, the sorted field names, a value per field and the listeners of each field.
 * A field is known by its position in the name list, and both the values and the (position,
 * listener) pairs follow that numbering, so adding a name renumbers those after it. Name and
 * option lists are interned in a shared pool and held by reference, so the pool must outlive the
 * tables and entries.
 */
#include <tuzz_rtdtopicentry.h>

#include <mefma_nullallocator.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <functional>

namespace tuzz {
namespace {

// The allocator of the empty list that looks up the interned one: it never
// hands out memory, and an empty list takes none.
kyrma::Allocator *noMemory()
{
    static mefma::NullAllocator allocator;
    return &allocator;
}

// `std::less` gives a total order even for unrelated pointers, which a plain `<` does not promise.
bool pairLess(const RtdFieldTable::Pair &lhs, const RtdFieldTable::Pair &rhs)
{
    if (lhs.first != rhs.first) {
        return lhs.first < rhs.first;
    }
    return std::less<RtdFieldTable::Listener *>()(lhs.second, rhs.second);
}

}  // close unnamed namespace

// RtdFieldTable

RtdFieldTable::RtdFieldTable(StringListPool *pool, kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_pool_p(pool)
, d_names_p(pool->intern(StringList(noMemory())))
, d_pairs(d_allocator_p)
, d_values(d_allocator_p)
, d_isNew(true)
, d_tickCounter(0)
, d_walk_p(nullptr)
{
}

RtdFieldTable::~RtdFieldTable()
{
    d_pool_p->release(d_names_p);
}

// The lower bound is only where the name would stand: in {"ASK", "LAST"}, "BID" lands on 1, which
// holds "LAST", so the result is -1.
int RtdFieldTable::find(std::string_view name) const
{
    const std::size_t index = d_names_p->lowerBound(name);
    return index < d_names_p->size() && (*d_names_p)[index] == name
               ? int(index)
               : -1;
}

// Returns the position of an existing name unchanged. Otherwise positions obtained earlier may go
// stale: adding "BID" to {"ASK", "LAST"} returns 1 and moves "LAST" to 2.
int RtdFieldTable::addField(std::string_view name)
{
    const std::size_t index = d_names_p->lowerBound(name);
    if (index < d_names_p->size() && (*d_names_p)[index] == name) {
        return int(index);
    }
    freeze();
    const StringList *names =
        d_pool_p->intern(StringList(*d_names_p, index, name, d_allocator_p));
    // Released only after the new list has been built from it.
    d_pool_p->release(d_names_p);
    d_names_p = names;
    // Raising every later position by one keeps the pairs sorted, so no new sort is needed.
    for (Pair &pair : d_pairs) {
        if (pair.first >= std::int32_t(index)) {
            ++pair.first;
        }
    }
    d_values.emplace(d_values.begin() + std::ptrdiff_t(index), d_allocator_p);
    return int(index);
}

// Equal pairs are kept, so a listener added twice to a field is held twice.
void RtdFieldTable::insertPair(std::int32_t index, Listener *listener)
{
    freeze();
    const Pair pair(index, listener);
    d_pairs.insert(std::upper_bound(d_pairs.begin(), d_pairs.end(), pair,
                                    pairLess),
                   pair);
}

// Removes one pair per call; repeat until false to drop a listener entirely. The scan is linear
// because pairs are sorted by field first.
bool RtdFieldTable::removeFirstPair(Listener *listener)
{
    const auto found = std::find_if(d_pairs.begin(), d_pairs.end(),
                                    [listener](const Pair &pair) {
                                        return pair.second == listener;
                                    });
    if (found == d_pairs.end()) {
        return false;
    }
    freeze();
    d_pairs.erase(d_pairs.begin() + (found - d_pairs.begin()));
    return true;
}

// With pairs at positions 0, 0 and 2, the results for 0, 1, 2 and 3 are 0, 2, 2 and 3, so a
// field's pairs end where the next position's begin.
std::size_t RtdFieldTable::firstPair(std::int32_t index) const
{
    return std::size_t(std::lower_bound(d_pairs.begin(), d_pairs.end(), index,
                                        [](const Pair &pair, std::int32_t value) {
                                            return pair.first < value;
                                        })
                       - d_pairs.begin());
}

// RtdTopicEntry

bool RtdTopicEntry::KeyLess::less(const LookupKey &lhs, const LookupKey &rhs)
{
    const int order = lhs.topic.compare(rhs.topic);
    if (order != 0) {
        return order < 0;
    }
    // Options decide only between equal topics.
    return StringList::compare(*lhs.options, *rhs.options) < 0;
}

RtdTopicEntry::RtdTopicEntry(std::string_view  topic,
                             const StringList *options,
                             StringListPool   *pool,
                             kyrma::Allocator *allocator)
: d_topic(topic, kyrma::DefaultAllocator::orDefault(allocator))
, d_pool_p(pool)
, d_options_p(options)
, d_fields(pool, allocator)
{
    pool->addReference(options);
}

RtdTopicEntry::~RtdTopicEntry()
{
    // Pairs with the `addReference` in the constructor.
    d_pool_p->release(d_options_p);
}

}  // namespace tuzz
