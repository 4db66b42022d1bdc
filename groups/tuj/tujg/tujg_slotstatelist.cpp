/*
 * Copies, moves and grows a list whose bytes sit in the object or in a heap block it owns. Growth
 * past the inline room goes through `resizeOther`, which has `reserve` find room and then sets the
 * size. Once on the heap, a list stays there however small it gets, until it is moved from or
 * destroyed.
 */
#include <tujg_slotstatelist.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace tujg {

SlotStateList::SlotStateList(const SlotStateList &other)
: SlotStateList()
{
    *this = other;
}

SlotStateList::SlotStateList(SlotStateList &&other) noexcept
: d_size(other.d_size)
{
    // These bytes may hold a heap address, so copying them hands over the block.
    std::memcpy(d_bytes, other.d_bytes, k_INLINE);
    // The other keeps nothing: empty, its bytes its own and zero.
    std::memset(other.d_bytes, 0, k_INLINE);
    other.d_size = 0;
}

SlotStateList &SlotStateList::operator=(const SlotStateList &other)
{
    if (this != &other) {
        // Emptied first, so that `reserve` carries no old bytes into a new block.
        resize(0);
        resize(other.size());
        std::memcpy(data(), other.data(), other.size());
    }
    return *this;
}

SlotStateList &SlotStateList::operator=(SlotStateList &&other) noexcept
{
    if (this != &other) {
        // Frees this list's block before the other's is taken over.
        this->~SlotStateList();
        new (this) SlotStateList(std::move(other));
    }
    return *this;
}

void SlotStateList::assign(std::size_t size, unsigned char value)
{
    if (size > k_MAX_SIZE) {
        throw std::length_error("tujg::SlotStateList: more bytes than a list holds");
    }
    resize(0);
    resize(size);
    std::memset(data(), value, size);
}

void SlotStateList::reserve(std::size_t capacity)
{
    if (onHeap() && capacity <= heapCapacity()) {
        return;
    }
    // Within `k_MAX_SIZE` (the callers test it), so the room fits the
    // 32 bits it is kept in.
    const std::size_t room  = std::max<std::size_t>(capacity, 2 * k_INLINE);
    unsigned char    *bytes = new unsigned char[room];
    // Copied before `setHeap`, which overwrites the inline bytes.
    std::memcpy(bytes, data(), size());
    if (onHeap()) {
        delete[] heapData();
    }
    setHeap(bytes, std::uint32_t(room));
    d_size |= k_ON_HEAP;
}

void SlotStateList::resizeOther(std::size_t size)
{
    if (size > k_MAX_SIZE) {
        throw std::length_error("tujg::SlotStateList: more bytes than a list holds");
    }
    const std::size_t old = this->size();
    reserve(size);
    if (size > old) {
        std::memset(heapData() + old, 0, size - old);
    }
    d_size = k_ON_HEAP | std::uint32_t(size);
}

}  // namespace tujg
