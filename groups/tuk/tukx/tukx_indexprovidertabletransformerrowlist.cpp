/*
 * Moves the list between its two stores, the array inside the object and the block list, and does
 * the edits that may cross from one to the other. `d_inline` says which store counts. While it is
 * the array, the places from `d_count` on hold INT_MAX, because the search counts over fixed spans
 * and would take leftovers for elements.
 */
#include <tukx_indexprovidertabletransformerrowlist.h>

#include <algorithm>

namespace tukx {

IndexProviderTableTransformerRowList::IndexProviderTableTransformerRowList(
    kyrma::Allocator *basicAllocator)
: d_blocks(basicAllocator)
{
    padFrom(0);
}

void IndexProviderTableTransformerRowList::padFrom(int count)
{
    std::fill(d_items + count, d_items + k_INLINE, INT_MAX);
}

// `d_count` and the array go stale here; `size()` reads the block list from now on.
void IndexProviderTableTransformerRowList::moveToBlocks()
{
    d_blocks.assign(d_items, d_items + d_count);
    d_inline = false;
}

void IndexProviderTableTransformerRowList::moveBackWhenShort()
{
    if (!d_inline && d_blocks.size() <= k_BACK_INLINE) {
        moveBack();
    }
}

void IndexProviderTableTransformerRowList::moveBack()
{
    // Serves as the write position while the runs are copied one behind the other.
    d_count = 0;
    d_blocks.forEachSpan([this](const int *first, int count) {
        std::copy(first, first + count, d_items + d_count);
        d_count += count;
    });
    padFrom(d_count);
    d_blocks.clear();
    d_inline = true;
}

int IndexProviderTableTransformerRowList::insertIntoBlocks(int value, int *slot)
{
    moveToBlocks();
    return d_blocks.insertSorted(value, slot);
}

void IndexProviderTableTransformerRowList::erase(int index)
{
    if (d_inline) {
        eraseInline(index);
        return;
    }
    d_blocks.erase(index);
    moveBackWhenShort();
}

void IndexProviderTableTransformerRowList::insert(int index, int value)
{
    // The shift overwrites one INT_MAX at the end, so no new padding is needed.
    if (d_inline && d_count < k_INLINE) {
        std::copy_backward(d_items + index, d_items + d_count,
                           d_items + d_count + 1);
        d_items[index] = value;
        ++d_count;
        return;
    }
    if (d_inline) {
        moveToBlocks();
    }
    d_blocks.insert(index, value);
}

void IndexProviderTableTransformerRowList::resize(int size, int fill)
{
    size = std::max(size, 0);
    if (d_inline && size <= k_INLINE) {
        if (size > d_count) {
            std::fill(d_items + d_count, d_items + size, fill);
        }
        else {
            padFrom(size);
        }
        d_count = size;
        return;
    }
    if (d_inline) {
        moveToBlocks();
    }
    // A list cut from 40 to 20 stays in blocks; cut to 8, it moves back.
    d_blocks.resize(size, fill);
    moveBackWhenShort();
}

void IndexProviderTableTransformerRowList::clear()
{
    d_blocks.clear();
    d_count  = 0;
    d_inline = true;
    padFrom(0);
}

void IndexProviderTableTransformerRowList::assign(const int *first, const int *last)
{
    const long count = last - first;
    // The limit here is the full array, so 20 elements go inline even if the list was in blocks.
    if (count > k_INLINE) {
        d_blocks.assign(first, last);
        d_inline = false;
        return;
    }
    d_blocks.clear();
    std::copy(first, last, d_items);
    d_count  = int(count);
    d_inline = true;
    padFrom(d_count);
}

void IndexProviderTableTransformerRowList::appendTo(std::pmr::vector<int> *out) const
{
    forEachSpan([out](const int *first, int count) {
        out->insert(out->end(), first, first + count);
    });
}

}  // namespace tukx
