/*
 * Serves slices by moving a cursor through one large buffer: `allocate` derives the alignment and
 * has `carve` try the current region, and on a miss takes a new buffer and tries once more.
 */
#include <moqu_blobsliceallocator.h>

#include <kuwb_blobbufferfactory.h>

#include <cstdint>
#include <memory>

namespace moqu {
namespace {

constexpr int k_ALIGNMENT_MASK = 7;
constexpr int k_MAXIMUM_ALIGNMENT = 8;

}  // namespace

BlobSliceAllocator::BlobSliceAllocator(kuwb::BlobBufferFactory *factory)
: d_factory_p(factory)
{
}

char *BlobSliceAllocator::carve(int size, int alignment)
{
    if (!d_region_p) {
        return nullptr;
    }
    const std::uintptr_t at      = reinterpret_cast<std::uintptr_t>(d_region_p + d_cursor);
    // With alignment 4 and an address 2 past a multiple of 4, the padding is 2; the outer
    // remainder turns 4 into 0 for an aligned address.
    const int            padding = int((alignment - at % unsigned(alignment)) % unsigned(alignment));
    if (d_cursor + padding + size > d_regionSize) {
        return nullptr;
    }
    char *slice = d_region_p + d_cursor + padding;
    d_cursor += padding + size;
    return slice;
}

void BlobSliceAllocator::allocate(kuwb::BlobBuffer *buffer, int size)
{
    // A zero-size slice is never served: no new buffer is taken for it.
    if (size <= 0) {
        return;
    }
    const int bits      = (size & k_ALIGNMENT_MASK) | k_MAXIMUM_ALIGNMENT;
    // For 12 bytes, `bits` is 4 | 8 = 12, whose lowest set bit is 4.
    const int alignment = bits & -bits;
    char     *slice     = carve(size, alignment);
    if (!slice) {
        d_factory_p->allocate(&d_buffer);
        d_region_p   = d_buffer.data();
        d_regionSize = d_buffer.size();
        d_cursor     = 0;
        slice        = carve(size, alignment);
        if (!slice) {
            return;
        }
    }
    // The aliasing form: the slice keeps the whole large buffer alive.
    buffer->reset(std::shared_ptr<char>(d_buffer.buffer(), slice), size);
}

}  // namespace moqu
