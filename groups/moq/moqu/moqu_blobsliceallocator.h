#ifndef INCLUDED_MOQU_BLOBSLICEALLOCATOR
#define INCLUDED_MOQU_BLOBSLICEALLOCATOR

// Hands out small, naturally aligned slices of large blob buffers, so that
// many message headers share one factory buffer instead of taking one
// each.  A slice of n bytes is aligned to the lowest set bit of
// ((n & 7) | 8): 1, 2, 4 or 8 bytes.  Each slice shares ownership of its
// large buffer, which lives until the last slice of it goes.
//
// Requires: the factory outlives the allocator.
// Thread safety: one thread at a time; the slices may cross threads.
//
//   moqu::BlobSliceAllocator slices(&factory);
//   kuwb::BlobBuffer header;
//   slices.allocate(&header, 12);
//   if (header.size() == 12) { ... }   // else the request was not served

#include <kuwb_blobbuffer.h>

namespace kuwb { class BlobBufferFactory; }

namespace moqu {

class BlobSliceAllocator {
  public:
    explicit BlobSliceAllocator(kuwb::BlobBufferFactory *factory);

    BlobSliceAllocator(const BlobSliceAllocator &) = delete;
    BlobSliceAllocator &operator=(const BlobSliceAllocator &) = delete;

    // Makes `*buffer` a slice of `size` bytes: from the current large
    // buffer when it fits there, else from a new one.  Leaves `*buffer`
    // unchanged when `size` is not positive or larger than a factory
    // buffer.
    void allocate(kuwb::BlobBuffer *buffer, int size);

  private:
    // The slice of `size` bytes at `alignment` in the current region, or
    // null when it does not fit.
    char *carve(int size, int alignment);

    kuwb::BlobBufferFactory *d_factory_p;
    kuwb::BlobBuffer         d_buffer;        // the current large buffer
    char                    *d_region_p = nullptr;
    int                      d_regionSize = 0;
    int                      d_cursor = 0;    // bytes of the region used
};

}  // namespace moqu

#endif
