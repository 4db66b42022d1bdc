/*
 * Moves and copies runs of slots between a list's in-line slot, its block and another list. The
 * in-line slot and the block's address and capacity share the same bytes, so a buffer in line is
 * destroyed before a block is recorded, and a block's fields are read out before a slot is made
 * over them. Operations that may need room get it before they shift or make slots, so a failed
 * allocation leaves no half-moved slots.
 */
#include <kuwb_blobbufferlist.h>

#include <algorithm>

namespace kuwb {

void BlobBufferList::adoptBlock(BlobBuffer *block, std::size_t count)
{
    // Read before `setBlock`, after which data() names the new block. Each old slot is destroyed
    // right after its move, as the block's address may be written over it next.
    BlobBuffer *const slots = data();
    for (unsigned i = 0; i < d_size; ++i) {
        new (block + i) BlobBuffer(std::move(slots[i]));
        slots[i].~BlobBuffer();
    }
    freeBlock();
    setBlock(block, count);
}

void BlobBufferList::resize(std::size_t count)
{
    while (d_size > count) {
        pop_back();
    }
    // Reserving the final count at once gives a block of exactly that many: from capacity 2,
    // resize(5) ends at 5, where doubling would reach 8.
    reserve(count);
    while (d_size < count) {
        emplace_back();
    }
}

BlobBuffer *BlobBufferList::insert(BlobBuffer *at, BlobBuffer &&buffer)
{
    // Kept as an index, since growing moves the slots and leaves `at` dangling.
    const std::size_t index = std::size_t(at - data());
    if (d_size == capacity()) {
        moveToBlock(2 * capacity());
    }
    BlobBuffer *const place = data() + index;
    if (index == d_size) {
        new (place) BlobBuffer(std::move(buffer));
    }
    else {
        // The place at end() holds no object yet, so the last buffer is constructed there and the
        // others are assigned. With 3 slots and index 1, slot 2 goes to 3, slot 1 to 2, then
        // `buffer` to 1.
        new (end()) BlobBuffer(std::move(back()));
        std::move_backward(place, end() - 1, end());
        *place = std::move(buffer);
    }
    ++d_size;
    return place;
}

BlobBuffer *BlobBufferList::insertMoved(BlobBuffer *at, BlobBuffer *first, BlobBuffer *last)
{
    const std::size_t index = std::size_t(at - data());
    const std::size_t count = std::size_t(last - first);
    const std::size_t size  = d_size;
    if (size + count > capacity()) {
        moveToBlock(std::max(size + count, 2 * capacity()));
    }
    for (std::size_t i = 0; i < count; ++i) {
        emplace_back();
    }
    BlobBuffer *const place = data() + index;
    // With 3 slots, index 1 and count 2, slots 1 and 2 go to 3 and 4, and the new buffers then
    // fill 1 and 2.
    std::move_backward(place, data() + size, data() + size + count);
    std::move(first, last, place);
    return place;
}

BlobBuffer *BlobBufferList::erase(BlobBuffer *first, BlobBuffer *last)
{
    const std::size_t count = std::size_t(last - first);
    std::move(last, end(), first);
    for (std::size_t i = 0; i < count; ++i) {
        pop_back();
    }
    return first;
}

void BlobBufferList::assignOutOfLine(const BlobBuffer *first, const BlobBuffer *last)
{
    // The slots' place and count kept in registers: a share taken may, as
    // far as the compiler knows, write the list.
    clear();
    const std::size_t count = std::size_t(last - first);
    reserve(count);
    BlobBuffer *const slots = data();
    for (std::size_t i = 0; i < count; ++i) {
        new (slots + i) BlobBuffer(first[i]);
    }
    d_size = unsigned(count);
}

void BlobBufferList::assignMoved(BlobBuffer *first, BlobBuffer *last)
{
    clear();
    const std::size_t count = std::size_t(last - first);
    reserve(count);
    BlobBuffer *const slots = data();
    for (std::size_t i = 0; i < count; ++i) {
        new (slots + i) BlobBuffer(std::move(first[i]));
    }
    d_size = unsigned(count);
}

void BlobBufferList::swapOutOfLine(BlobBufferList &other) noexcept
{
    if (!inLine() && !other.inLine()) {
        std::swap(d_block, other.d_block);
        std::swap(d_size, other.d_size);
        return;
    }
    // One list holds its slot in line: `line` is that one.
    BlobBufferList &line = inLine() ? *this : other;
    BlobBufferList &peer = inLine() ? other : *this;
    if (peer.inLine()) {
        if (line.d_size == 1 && peer.d_size == 1) {
            line.front().swap(peer.front());
        }
        else if (line.d_size == 1) {
            peer.emplace_back(std::move(line.front()));
            line.pop_back();
        }
        else if (peer.d_size == 1) {
            line.emplace_back(std::move(peer.front()));
            peer.pop_back();
        }
        return;
    }
    // The block goes to `line`, whose slot (if any) goes in line to `peer`.
    BlobBuffer *const block    = peer.d_block.d_slots_p;
    const unsigned    size     = peer.d_size;
    const unsigned    capacity = peer.d_block.d_capacity;
    peer.setInLine();
    peer.d_size = 0;
    if (line.d_size == 1) {
        peer.emplace_back(std::move(line.front()));
        line.pop_back();
    }
    line.setBlock(block, capacity);
    line.d_size = size;
}

void BlobBufferList::take(BlobBufferList *other)
{
    if (other == this) {
        return;
    }
    clear();
    if (!other->inLine() && *resource() == *other->resource()) {
        freeBlock();
        setBlock(other->d_block.d_slots_p, other->d_block.d_capacity);
        d_size = other->d_size;
        // Marked in line without freeing: the block now belongs to this list.
        other->setInLine();
        other->d_size = 0;
        return;
    }
    assignMoved(other->begin(), other->end());
    other->clear();
}

void BlobBufferList::dropEmptySlots()
{
    if (inLine()) {
        clear();
        return;
    }
    // The slots' lives end with their block's: nothing of theirs is left.
    d_size = 0;
    freeBlock();
}

}  // namespace kuwb
