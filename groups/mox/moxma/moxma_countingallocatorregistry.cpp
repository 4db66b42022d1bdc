/*
 * Creates counting children on demand and keeps them in a map by name. The dynamic_cast in the
 * constructor fixes the mode: when d_counting_p is null, allocator returns the base before it
 * touches the lock or the map. Otherwise one lock covers lookup, creation and insertion, so
 * threads asking for the same name get the same child.
 */
#include <moxma_countingallocatorregistry.h>

#include <moxma_countingallocator.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <mutex>
#include <new>

namespace moxma {

CountingAllocatorRegistry::CountingAllocatorRegistry(kyrma::Allocator *baseAllocator)
: d_base_p(kyrma::DefaultAllocator::orDefault(baseAllocator))
, d_counting_p(dynamic_cast<CountingAllocator *>(d_base_p))
, d_map(d_base_p)
{
}

CountingAllocatorRegistry::~CountingAllocatorRegistry()
{
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    for (auto &entry : d_map) {
        // Children are built by placement new in memory from the base, so each is destroyed by
        // hand before that memory goes back.
        entry.second->~CountingAllocator();
        d_base_p->deallocate(entry.second);
    }
    d_map.clear();
}

kyrma::Allocator *CountingAllocatorRegistry::allocator(std::string_view name)
{
    if (!d_counting_p) {
        return d_base_p;
    }
    // The lookup key lives on the stack for ordinary names.
    kemma::LocalSequentialAllocator<128> scratch;
    std::pmr::string                     key(name, &scratch);

    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    auto found = d_map.find(key);
    if (found != d_map.end()) {
        return found->second;
    }
    void *memory = d_base_p->allocate(sizeof(CountingAllocator));
    CountingAllocator *child;
    try {
        child = new (memory) CountingAllocator(name, d_base_p);
    }
    catch (...) {
        d_base_p->deallocate(memory);
        throw;
    }
    try {
        // Until this succeeds nothing else owns the child, so the handler undoes both earlier
        // steps.
        d_map.emplace(std::pmr::string(name, d_base_p), child);
    }
    catch (...) {
        child->~CountingAllocator();
        d_base_p->deallocate(memory);
        throw;
    }
    return child;
}

int CountingAllocatorRegistry::numAllocators() const
{
    std::lock_guard<kyrmt::Mutex> guard(d_lock);
    return static_cast<int>(d_map.size());
}

}  // namespace moxma
