#ifndef INCLUDED_KUWB_BLOBBUFFERLIST
#define INCLUDED_KUWB_BLOBBUFFERLIST

// The list of a kuwb::Blob's buffer slots: a vector of kuwb::BlobBuffer whose
// first slot lies in the list object itself, so that a list that never
// holds more than one slot takes no memory of its allocator.  Most blobs
// hold one buffer, and many are made on one thread and let go on another
// (a request built by its sender and freed by the router): a list block
// made on the one and freed on the other overflowed the freeing thread's
// malloc cache on every message.
//
// Past one slot the slots move to a block of the allocator, which the list
// keeps as a vector keeps its storage: emptied or shrunk it stays there, and
// only the list's end, a move of the whole list or a list of empty slots let
// go of (`dropEmptySlots`) gives it back.  Slots are
// addressed by pointer; the in-line slot's address is the list's own, so a
// move of a list holding its slot in line moves the buffer to the new list
// (pointers to it do not follow), while a list in a block gives the block
// to the other list whole.
//
// Every operation that adds slots may throw `std::bad_alloc` when it needs
// a block; the list is then as it was, except that `assign` and
// `assignMoved` have let go of the old slots first.  Buffers move and swap
// without throwing, so nothing else throws.
//
// A slot's place costs a test: the slots lie in line or in the block, which
// a bit of the resource's address says (a resource is aligned, its low bit
// free), and the block's address and capacity are kept where the in-line
// slot would be.  A pointer to the slots of its own would make a blob 72
// bytes, past the 64 that the layouts holding blobs are made around.
//
// Thread safety: as any value, one thread at a time.

#include <kuwb_blobbuffer.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <utility>

namespace kuwb {

class BlobBufferList {
  public:
    typedef BlobBuffer       *iterator;
    typedef const BlobBuffer *const_iterator;

    // An empty list whose blocks come from `memory` (not null).
    explicit BlobBufferList(std::pmr::memory_resource *memory)
    : d_memory(reinterpret_cast<std::uintptr_t>(memory)), d_size(0)
    {
    }

    // A list of copies (shares) of the buffers `first` .. `last`.
    BlobBufferList(const BlobBuffer         *first,
                   const BlobBuffer         *last,
                   std::pmr::memory_resource *memory)
    : BlobBufferList(memory)
    {
        assign(first, last);
    }

    BlobBufferList(const BlobBufferList &)            = delete;
    BlobBufferList &operator=(const BlobBufferList &) = delete;

    // Lets go of every slot, the last first, and of the block.
    ~BlobBufferList()
    {
        clear();
        freeBlock();
    }

    std::pmr::memory_resource *resource() const
    {
        return reinterpret_cast<std::pmr::memory_resource *>(d_memory & ~k_IN_BLOCK);
    }

    BlobBuffer       *data() { return inLine() ? inLineSlot() : d_block.d_slots_p; }
    const BlobBuffer *data() const { return inLine() ? inLineSlot() : d_block.d_slots_p; }
    BlobBuffer       *begin() { return data(); }
    const BlobBuffer *begin() const { return data(); }
    BlobBuffer       *end() { return data() + d_size; }
    const BlobBuffer *end() const { return data() + d_size; }

    std::size_t size() const { return d_size; }
    std::size_t capacity() const { return inLine() ? 1 : d_block.d_capacity; }
    bool        empty() const { return d_size == 0; }

    // Whether the slots lie in the list object (no block held).
    bool inLine() const { return !(d_memory & k_IN_BLOCK); }

    // A slot in line is the only one, so its index needs no arithmetic:
    // most blobs hold one buffer, and their every slot access saves the
    // index's scaling.
    BlobBuffer       &operator[](std::size_t i) { return inLine() ? *inLineSlot() : d_block.d_slots_p[i]; }
    const BlobBuffer &operator[](std::size_t i) const
    {
        return inLine() ? *inLineSlot() : d_block.d_slots_p[i];
    }
    BlobBuffer       &front() { return data()[0]; }
    const BlobBuffer &front() const { return data()[0]; }
    BlobBuffer       &back() { return (*this)[d_size - 1]; }
    const BlobBuffer &back() const { return (*this)[d_size - 1]; }

    // Makes room for `count` slots in all, in one block of exactly that
    // many when more than the list has.
    void reserve(std::size_t count)
    {
        if (count > capacity()) {
            moveToBlock(count);
        }
    }

    // A new last slot made of `args` (a buffer's constructor arguments,
    // which may be a slot of this list); a full list doubles.
    template <class... ARGS>
    BlobBuffer &emplace_back(ARGS &&...args)
    {
        if (d_size == capacity()) {
            return emplaceInNewBlock(std::forward<ARGS>(args)...);
        }
        BlobBuffer *const slot = new (data() + d_size) BlobBuffer(std::forward<ARGS>(args)...);
        ++d_size;
        return *slot;
    }

    void push_back(BlobBuffer &&buffer) { emplace_back(std::move(buffer)); }
    void push_back(const BlobBuffer &buffer) { emplace_back(buffer); }

    // Lets go of the last slot.
    void pop_back()
    {
        --d_size;
        data()[d_size].~BlobBuffer();
    }

    // Lets go of every slot, the last first; the block stays.
    void clear() { popBackTo(0); }

    // Lets go of the slots after the first `count` (at most size()), the
    // last first; the block stays.  The slots' place is worked out once: a
    // buffer let go may, as far as the compiler knows, write the list.
    void popBackTo(std::size_t count)
    {
        BlobBuffer *const slots = data();
        while (d_size > count) {
            --d_size;
            slots[d_size].~BlobBuffer();
        }
    }

    // `count` slots: the last ones let go, or empty ones added.
    void resize(std::size_t count);

    // Puts `buffer` in a new slot at `at`, the slots from there on moved
    // one place on; returns the new slot.
    BlobBuffer *insert(BlobBuffer *at, BlobBuffer &&buffer);

    // Moves the buffers `first` .. `last` (of another list) into new slots
    // at `at`, the slots from there on moved after them; returns the first.
    BlobBuffer *insertMoved(BlobBuffer *at, BlobBuffer *first, BlobBuffer *last);

    // Removes the slots `first` .. `last`, those after them moved into
    // their places; returns the slot after the last one left in place.
    BlobBuffer *erase(BlobBuffer *first, BlobBuffer *last);
    BlobBuffer *erase(BlobBuffer *at) { return erase(at, at + 1); }

    // Holds copies (shares) of `first` .. `last` instead of its slots.  In
    // line for an empty list in line given at most one (a copy of a blob
    // of one buffer).
    void assign(const BlobBuffer *first, const BlobBuffer *last)
    {
        if (d_size == 0 && inLine() && last - first <= 1) {
            if (first != last) {
                new (inLineSlot()) BlobBuffer(*first);
                d_size = 1;
            }
            return;
        }
        assignOutOfLine(first, last);
    }

    // Holds the buffers `first` .. `last` (of another list), moved,
    // instead of its slots.
    void assignMoved(BlobBuffer *first, BlobBuffer *last);

    // Exchanges the slots of the two lists; both must have the same
    // resource.  Blocks change hands whole; a slot in line moves to the
    // other list's own in-line slot.
    void swap(BlobBufferList &other) noexcept
    {
        // In line: an empty list in line and one of a slot in line (a
        // message moved into a blob just emptied, the usual move).
        if (d_size == 0 && other.d_size == 1 && inLine() && other.inLine()) {
            new (inLineSlot()) BlobBuffer(std::move(*other.inLineSlot()));
            other.inLineSlot()->~BlobBuffer();
            d_size       = 1;
            other.d_size = 0;
            return;
        }
        swapOutOfLine(other);
    }

    // Takes the slots of `other` and leaves it empty: its block whole when
    // the resources are equal (this list's own block let go), else each
    // buffer moved into this list's slots.
    void take(BlobBufferList *other);

    // Lets go of the block of a list whose every slot is empty (moved out
    // of or reset) without visiting them: an empty buffer's destructor
    // would find nothing to let go.  The list is left empty, in line.
    void dropEmptySlots();

  private:
    // `assign` beyond its inline case.
    void assignOutOfLine(const BlobBuffer *first, const BlobBuffer *last);

    // `swap` beyond its inline case.
    void swapOutOfLine(BlobBufferList &other) noexcept;

    BlobBuffer *inLineSlot() { return reinterpret_cast<BlobBuffer *>(d_inLine); }
    const BlobBuffer *inLineSlot() const
    {
        return reinterpret_cast<const BlobBuffer *>(d_inLine);
    }

    // Moves the slots to a new block of `count` (> size) slots.
    void moveToBlock(std::size_t count) { adoptBlock(newBlock(count), count); }

    // A block of `count` slots, none made.
    BlobBuffer *newBlock(std::size_t count)
    {
        return static_cast<BlobBuffer *>(
            resource()->allocate(count * sizeof(BlobBuffer), alignof(BlobBuffer)));
    }

    // Moves the slots into `block` of `count` (> size) slots, whose slots
    // from the size on are not made (or made by the caller), and lets go
    // of the old block.
    void adoptBlock(BlobBuffer *block, std::size_t count);

    // `emplace_back` of a full list: the new buffer made in the new block
    // before the slots move, since `args` may be one of them.
    template <class... ARGS>
    [[gnu::noinline]] BlobBuffer &emplaceInNewBlock(ARGS &&...args)
    {
        const std::size_t count = 2 * capacity();
        BlobBuffer *const block = newBlock(count);
        BlobBuffer *const slot  = new (block + d_size) BlobBuffer(std::forward<ARGS>(args)...);
        adoptBlock(block, count);
        ++d_size;
        return *slot;
    }

    // Returns the block, if any, to the resource; the slots are in line
    // again (all already let go).
    void freeBlock()
    {
        if (!inLine()) {
            resource()->deallocate(d_block.d_slots_p, d_block.d_capacity * sizeof(BlobBuffer),
                                   alignof(BlobBuffer));
            d_memory &= ~k_IN_BLOCK;
        }
    }

    // The slots go to `block` of `count` slots (the in-line one, if it
    // held a buffer, let go of already).
    void setBlock(BlobBuffer *block, std::size_t count)
    {
        d_block.d_slots_p  = block;
        d_block.d_capacity = unsigned(count);
        d_memory |= k_IN_BLOCK;
    }

    // The slots are in line again (the block given away or freed).
    void setInLine() { d_memory &= ~k_IN_BLOCK; }

    // Set in the resource's address while the slots lie in a block.
    static constexpr std::uintptr_t k_IN_BLOCK = 1;

    // 40 bytes, the size last with no member after it: a blob keeps a
    // counter of its own in the padding after it, and is 64 bytes with
    // its first slot in line (see kuwb::Blob).  The block's address and
    // capacity are kept where the in-line slot would be, and whether the
    // slots lie in line in the resource's address (aligned, its low bit
    // free).
    std::uintptr_t d_memory;  // the resource, k_IN_BLOCK while in a block
    union {
        alignas(BlobBuffer) unsigned char d_inLine[sizeof(BlobBuffer)];
        struct {
            BlobBuffer *d_slots_p;
            unsigned    d_capacity;
        } d_block;
    };
    unsigned d_size;
};

}  // namespace kuwb

#endif
