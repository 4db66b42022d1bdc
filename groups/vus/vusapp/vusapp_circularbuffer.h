#ifndef INCLUDED_VUSAPP_CIRCULARBUFFER
#define INCLUDED_VUSAPP_CIRCULARBUFFER

// A ring of the most recent `capacity` elements, newest overwriting oldest
// in place.  The storage is reserved at construction, so pushing never
// allocates.
//
// Requires: capacity > 0.  Thread safety: a plain value; callers lock.
//
//   vusapp::CircularBuffer<int> ring(3);
//   ring.push(1); ring.push(2); ring.push(3); ring.push(4);
//   assert(ring.recent(0) == 4 && ring.recent(2) == 2);

#include <mefma_taggedallocatorutil.h>

#include <kyrma_defaultallocator.h>

#include <memory_resource>
#include <vector>

namespace vusapp {

template <class TYPE>
class CircularBuffer {
  public:
    // An empty ring of `capacity` slots; its vector's memory comes from the
    // allocator tagged "d_buffer" (the given one when tagging is off).
    explicit CircularBuffer(int capacity, kyrma::Allocator *basicAllocator = nullptr)
    : d_buffer(mefma::TaggedAllocatorUtil::allocatorFor(
          kyrma::DefaultAllocator::orDefault(basicAllocator), "d_buffer", 1))
    , d_capacity(capacity)
    , d_next(0)
    {
        d_buffer.reserve(static_cast<std::size_t>(capacity));
    }

    // Stores `value` over the oldest element once the ring is full, else
    // appends it; returns the slot written.
    int push(const TYPE &value)
    {
        const int slot = d_next;
        if (static_cast<int>(d_buffer.size()) == d_capacity) {
            d_buffer[static_cast<std::size_t>(slot)] = value;
        }
        else {
            d_buffer.push_back(value);
        }
        d_next = (d_next + 1) % d_capacity;
        return slot;
    }

    // The number of elements held (at most the capacity).
    int size() const { return static_cast<int>(d_buffer.size()); }
    int capacity() const { return d_capacity; }

    // The element `back` pushes before the most recent one (0: the most
    // recent).  Requires: 0 <= back < size().
    const TYPE &recent(int back) const
    {
        int slot = (d_next - 1 - back) % d_capacity;
        if (slot < 0) {
            slot += d_capacity;
        }
        return d_buffer[static_cast<std::size_t>(slot)];
    }

    // The element in `slot` (a value `push` returned).
    TYPE &slot(int slot) { return d_buffer[static_cast<std::size_t>(slot)]; }

  private:
    std::pmr::vector<TYPE> d_buffer;
    int                    d_capacity;
    int                    d_next;
};

}  // namespace vusapp

#endif
