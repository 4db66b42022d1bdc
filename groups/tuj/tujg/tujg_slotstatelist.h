#ifndef INCLUDED_TUJG_SLOTSTATELIST
#define INCLUDED_TUJG_SLOTSTATELIST

// The state bytes of one row's dynamic nodes (one a node), kept in the
// row's state: up to `k_INLINE` in the list itself, more on the heap.  A
// row's first read sizes its list from empty, so that growing within the
// list itself costs no call: the bytes there past the size are kept zero,
// and a resize within them only sets the size.
//
// Value semantics (a list moved from is empty); thread safety: none (a
// row's owner's thread).
//
//   tujg::SlotStateList states;
//   states.resize(5);           // five zero bytes
//   states[2] = 1;

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tujg {

class SlotStateList {
  public:
    // The bytes the list holds itself: the rest of its 16 bytes past the
    // size, so that a row's state keeps it in two words.
    enum { k_INLINE = 12 };

    // The most bytes a list holds: the size's top bit says where the bytes
    // are.  A list holds a byte a node of one template, far below it.
    static constexpr std::size_t k_MAX_SIZE = 0x7FFFFFFF;

    SlotStateList() { std::memset(d_bytes, 0, k_INLINE); }
    SlotStateList(const SlotStateList &other);
    SlotStateList(SlotStateList &&other) noexcept;
    SlotStateList &operator=(const SlotStateList &other);
    SlotStateList &operator=(SlotStateList &&other) noexcept;
    ~SlotStateList();

    std::size_t size() const { return d_size & k_MAX_SIZE; }
    bool        empty() const { return size() == 0; }

    unsigned char       *data() { return onHeap() ? heapData() : d_bytes; }
    const unsigned char *data() const { return onHeap() ? heapData() : d_bytes; }
    unsigned char       *begin() { return data(); }
    unsigned char       *end() { return data() + size(); }
    const unsigned char *begin() const { return data(); }
    const unsigned char *end() const { return data() + size(); }

    unsigned char       &operator[](std::size_t i) { return data()[i]; }
    const unsigned char &operator[](std::size_t i) const { return data()[i]; }

    // `size` bytes: those kept, then zero bytes.  Inline while the list
    // holds its bytes itself and they fit.  Throws `std::length_error`
    // past `k_MAX_SIZE`, with the list unchanged.
    void resize(std::size_t size)
    {
        // The size's top bit is clear while the bytes are the list's own.
        if (d_size <= k_INLINE && size <= k_INLINE) {
            if (size < d_size) {
                std::memset(d_bytes + size, 0, d_size - size);
            }
            d_size = std::uint32_t(size);
            return;
        }
        resizeOther(size);
    }

    // `size` bytes of `value`.
    void assign(std::size_t size, unsigned char value);

    // No bytes (the room kept).
    void clear() { resize(0); }

    bool operator==(const SlotStateList &other) const
    {
        return size() == other.size() && std::memcmp(data(), other.data(), size()) == 0;
    }

  private:
    enum : std::uint32_t { k_ON_HEAP = 0x80000000u };
    // Where the heap's room is kept: its capacity in the first four of the
    // inline bytes, its address in the last eight (8-aligned in the list).
    enum { k_CAPACITY_AT = 0, k_DATA_AT = 4 };

    bool onHeap() const { return (d_size & k_ON_HEAP) != 0; }

    unsigned char *heapData() const
    {
        unsigned char *bytes;
        std::memcpy(&bytes, d_bytes + k_DATA_AT, sizeof bytes);
        return bytes;
    }

    std::uint32_t heapCapacity() const
    {
        std::uint32_t capacity;
        std::memcpy(&capacity, d_bytes + k_CAPACITY_AT, sizeof capacity);
        return capacity;
    }

    // Keeps `bytes` of room `capacity` as the list's heap bytes.
    void setHeap(unsigned char *bytes, std::uint32_t capacity)
    {
        std::memcpy(d_bytes + k_DATA_AT, &bytes, sizeof bytes);
        std::memcpy(d_bytes + k_CAPACITY_AT, &capacity, sizeof capacity);
    }

    // `resize` on the heap, or onto it.
    void resizeOther(std::size_t size);

    // Room for `capacity` bytes at least, the bytes kept.
    void reserve(std::size_t capacity);

    // The size (its top bit: the bytes on the heap), then the bytes or
    // the heap's room.
    std::uint32_t d_size = 0;
    unsigned char d_bytes[k_INLINE];
};

static_assert(sizeof(SlotStateList) == 16, "a list is two words of a row's state");

// Inline: a row's state ends with its list, row after row as a section
// goes, mostly with the bytes in place.
inline SlotStateList::~SlotStateList()
{
    if (onHeap()) {
        delete[] heapData();
    }
}

}  // namespace tujg

#endif
