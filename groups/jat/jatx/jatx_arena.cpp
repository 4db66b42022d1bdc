/*
 * Forwards construction and rewinding to a sequential allocator that starts in the arena's own
 * buffer.
 */
#include <jatx_arena.h>

namespace jatx {

Arena::Arena(kyrma::Allocator *basicAllocator)
: d_allocator(d_buffer, k_BUFFER_SIZE, basicAllocator)
{
}

Arena::~Arena() = default;

void Arena::deallocate(void *)
{
}

void Arena::rewind()
{
    d_allocator.rewind();
}

}  // namespace jatx
