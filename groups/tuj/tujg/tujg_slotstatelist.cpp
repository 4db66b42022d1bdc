#include <tujg_slotstatelist.h>

#include <algorithm>
#include <new>
#include <utility>

namespace tujg {

SlotStateList::SlotStateList(const SlotStateList &other)
: SlotStateList()
{
    *this = other;
}

SlotStateList::SlotStateList(SlotStateList &&other) noexcept
: d_bytes(other.d_bytes)
, d_size(other.d_size)
, d_onHeap(other.d_onHeap)
{
    // The other keeps nothing: empty, its bytes its own and zero.
    std::memset(other.d_bytes.inline_, 0, k_INLINE);
    other.d_size   = 0;
    other.d_onHeap = false;
}

SlotStateList &SlotStateList::operator=(const SlotStateList &other)
{
    if (this != &other) {
        resize(0);
        resize(other.d_size);
        std::memcpy(data(), other.data(), other.d_size);
    }
    return *this;
}

SlotStateList &SlotStateList::operator=(SlotStateList &&other) noexcept
{
    if (this != &other) {
        this->~SlotStateList();
        new (this) SlotStateList(std::move(other));
    }
    return *this;
}

void SlotStateList::assign(std::size_t size, unsigned char value)
{
    resize(0);
    resize(size);
    std::memset(data(), value, size);
}

void SlotStateList::reserve(std::size_t capacity)
{
    if (d_onHeap && capacity <= d_bytes.heap.capacity) {
        return;
    }
    const std::size_t room  = std::max<std::size_t>(capacity, 2 * k_INLINE);
    unsigned char    *bytes = new unsigned char[room];
    std::memcpy(bytes, data(), d_size);
    if (d_onHeap) {
        delete[] d_bytes.heap.data;
    }
    d_bytes.heap.data     = bytes;
    d_bytes.heap.capacity = room;
    d_onHeap              = true;
}

void SlotStateList::resizeOther(std::size_t size)
{
    reserve(size);
    if (size > d_size) {
        std::memset(d_bytes.heap.data + d_size, 0, size - d_size);
    }
    d_size = std::uint32_t(size);
}

}  // namespace tujg
