#ifndef INCLUDED_MOXMA_COUNTINGALLOCATORREGISTRY
#define INCLUDED_MOXMA_COUNTINGALLOCATORREGISTRY

// Hands out one named allocator per part of a larger component, so that
// each part's memory is counted separately when the component was given a
// `moxma::CountingAllocator`, at no cost otherwise:
//
//   moxma::CountingAllocatorRegistry parts(allocator);   // the component's
//   kyrma::Allocator *queues = parts.allocator("Queue Pool");
//   kyrma::Allocator *router = parts.allocator("Router 3");
//
// - `allocator` on a base that is not a counting allocator returns the
//   base itself and records nothing.
// - On a counting base, the first call for a name creates a counting child
//   of the base named after it (a subcontext of the base's statistics
//   context when the base counts), allocated from the base; later calls
//   for the name return the same child.
//
// Lifetime: every allocator handed out lives until the registry is
// destroyed, so the owner must have returned all memory taken from them
// before that (destroy the registry after the parts that use it).
//
// Thread safety: `allocator` and `numAllocators` from any thread; lookups
// and insertions are serialised by one mutex.  The handed-out allocators
// are thread-safe themselves.

#include <kyrmt_mutex.h>

#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kyrma {
class Allocator;
}

namespace moxma {

class CountingAllocator;

class CountingAllocatorRegistry {
  public:
    // A registry over `baseAllocator` (the default allocator when null),
    // which must outlive it.
    explicit CountingAllocatorRegistry(kyrma::Allocator *baseAllocator = nullptr);

    CountingAllocatorRegistry(const CountingAllocatorRegistry &)            = delete;
    CountingAllocatorRegistry &operator=(const CountingAllocatorRegistry &) = delete;

    // Destroys every counting allocator handed out (their memory goes back
    // to the base).
    ~CountingAllocatorRegistry();

    // The allocator for the part `name` (see the file comment); never null.
    kyrma::Allocator *allocator(std::string_view name);

    // Number of counting children created so far (0 on a non-counting base).
    int numAllocators() const;

    kyrma::Allocator *baseAllocator() const { return d_base_p; }

  private:
    typedef std::pmr::unordered_map<std::pmr::string, CountingAllocator *> Map;

    kyrma::Allocator     *d_base_p;
    CountingAllocator    *d_counting_p;  // d_base_p as a counting allocator
    mutable kyrmt::Mutex  d_lock;        // d_map
    Map                   d_map;
};

}  // namespace moxma

#endif
