/*
 * Serves std::pmr::memory_resource requests through the class's own allocate and deallocate,
 * turning null results into std::bad_alloc and storing the raw pointer just ahead of over-aligned
 * blocks.
 */
#include <kyrma_allocator.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace kyrma {
namespace {

const std::size_t k_NATURAL_ALIGNMENT = 8;

}  // close unnamed namespace

Allocator::~Allocator() = default;

// Null text gives null back; a failed allocation throws instead.
char *Allocator::copyText(const char *text)
{
    if (!text) {
        return nullptr;
    }
    const std::size_t size = std::strlen(text) + 1;
    char *copy = static_cast<char *>(allocate(size));
    if (!copy) {
        throw std::bad_alloc();
    }
    std::memcpy(copy, text, size);
    return copy;
}

void *Allocator::do_allocate(std::size_t bytes, std::size_t alignment)
{
    if (bytes == 0) {
        bytes = 1;  // pmr never accepts null for a successful allocation
    }
    if (alignment <= k_NATURAL_ALIGNMENT) {
        void *block = allocate(bytes);
        if (!block) {
            throw std::bad_alloc();
        }
        return block;
    }
    char *raw = static_cast<char *>(
                          allocate(bytes + alignment + sizeof(void *)));
    if (!raw) {
        throw std::bad_alloc();
    }
    std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw)
                         + sizeof(void *);
    // With raw 0x1008, alignment 32 and 8-byte pointers, first is 0x1010 and aligned 0x1020;
    // rounding up from first leaves room for raw at 0x1018.
    std::uintptr_t aligned = (first + alignment - 1) & ~(alignment - 1);
    reinterpret_cast<void **>(aligned)[-1] = raw;
    return reinterpret_cast<void *>(aligned);
}

// The alignment must match the allocating call's, since it alone decides whether a raw pointer is
// read from just before p.
void Allocator::do_deallocate(void *p, std::size_t, std::size_t alignment)
{
    if (alignment <= k_NATURAL_ALIGNMENT) {
        deallocate(p);
        return;
    }
    deallocate(static_cast<void **>(p)[-1]);
}

// Distinct allocators never compare equal, whatever their state.
bool Allocator::do_is_equal(const std::pmr::memory_resource &other) const
    noexcept
{
    return this == &other;
}

}  // namespace kyrma
