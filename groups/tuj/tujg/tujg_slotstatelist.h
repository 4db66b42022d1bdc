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
    enum { k_INLINE = 16 };

    SlotStateList() { std::memset(d_bytes.inline_, 0, k_INLINE); }
    SlotStateList(const SlotStateList &other);
    SlotStateList(SlotStateList &&other) noexcept;
    SlotStateList &operator=(const SlotStateList &other);
    SlotStateList &operator=(SlotStateList &&other) noexcept;
    ~SlotStateList();

    std::size_t size() const { return d_size; }
    bool        empty() const { return d_size == 0; }

    unsigned char       *data() { return d_onHeap ? d_bytes.heap.data : d_bytes.inline_; }
    const unsigned char *data() const
    {
        return d_onHeap ? d_bytes.heap.data : d_bytes.inline_;
    }
    unsigned char       *begin() { return data(); }
    unsigned char       *end() { return data() + d_size; }
    const unsigned char *begin() const { return data(); }
    const unsigned char *end() const { return data() + d_size; }

    unsigned char       &operator[](std::size_t i) { return data()[i]; }
    const unsigned char &operator[](std::size_t i) const { return data()[i]; }

    // `size` bytes: those kept, then zero bytes.  Inline while the list
    // holds its bytes itself and they fit.
    void resize(std::size_t size)
    {
        if (!d_onHeap && size <= k_INLINE) {
            if (size < d_size) {
                std::memset(d_bytes.inline_ + size, 0, d_size - size);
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
        return d_size == other.d_size && std::memcmp(data(), other.data(), d_size) == 0;
    }

  private:
    // `resize` on the heap, or onto it.
    void resizeOther(std::size_t size);

    // Room for `capacity` bytes at least, the bytes kept.
    void reserve(std::size_t capacity);

    union Bytes {
        unsigned char inline_[k_INLINE];
        struct {
            unsigned char *data;
            std::size_t    capacity;
        } heap;
    };

    Bytes         d_bytes;
    std::uint32_t d_size   = 0;
    bool          d_onHeap = false;
};

// Inline: a row's state ends with its list, row after row as a section
// goes, mostly with the bytes in place.
inline SlotStateList::~SlotStateList()
{
    if (d_onHeap) {
        delete[] d_bytes.heap.data;
    }
}

}  // namespace tujg

#endif
