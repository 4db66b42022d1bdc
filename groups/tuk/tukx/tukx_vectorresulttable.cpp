/*
 * Keeps values in a vector and serves reads straight from it, by address and without a bounds
 * check. A write first makes or picks an entry, then assigns the value to it. The reference count
 * and the observer are plain bookkeeping beside the entries: nothing here destroys the table or
 * notifies the observer.
 */
#include <tukx_vectorresulttable.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

namespace tukx {

VectorResultTable::VectorResultTable(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_entries(d_allocator_p)
, d_cacheEntry_p(nullptr)
, d_observer_p(nullptr)
, d_referenceCount(0)
{
}

VectorResultTable::~VectorResultTable() = default;

const kemd::Datum *VectorResultTable::value(kemd::ManagedDatum *,
                                            int position,
                                            int) const
{
    return &d_entries[position].datum();
}

void VectorResultTable::appendValue(const kemd::Datum &value)
{
    d_entries.emplace_back(d_allocator_p);
    d_entries.back().assign(value);
}

void VectorResultTable::insertValue(int position, const kemd::Datum &value)
{
    // The later entries shift up, so the new one stands at `position` itself; a `position` equal
    // to the size appends.
    d_entries.emplace(d_entries.begin() + position, d_allocator_p);
    d_entries[position].assign(value);
}

void VectorResultTable::setValue(int position, const kemd::Datum &value)
{
    d_entries[position].assign(value);
}

void VectorResultTable::removeValues(int position, int count)
{
    d_entries.erase(d_entries.begin() + position,
                    d_entries.begin() + position + count);
}

void VectorResultTable::clearValues()
{
    d_entries.clear();
}

void VectorResultTable::addReference(RelationalServerObserver *observer)
{
    ++d_referenceCount;
    d_observer_p = observer;
}

int VectorResultTable::dropReference()
{
    // The observer stays stored even at 0; acting on that result is left to the caller.
    return --d_referenceCount;
}

}  // namespace tukx
