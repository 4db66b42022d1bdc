#ifndef INCLUDED_TUJG_VALUECACHEBLOCK
#define INCLUDED_TUJG_VALUECACHEBLOCK

// Makes a template's value cache (one nil slot per node) for a row.  Every
// row shown gets one, so a small cache comes in a single block: the shared
// count, the vector and room for its slots, which the vector takes from the
// block while they fit; larger ones (and any regrowth past the room) come
// from the allocator as before.
//
// Thread safety: none; the script thread.

#include <tujg_recordtemplate.h>

#include <cstddef>
#include <memory>

namespace kyrma {
class Allocator;
}

namespace tujg {

struct ValueCacheBlock {
    // The most slots kept in the cache's own block.
    enum { k_MAX_INLINE_SLOTS = 32 };

    // A cache of `size` nil slots whose blocks come from `allocator`.
    static std::shared_ptr<RecordTemplate::ValueCache> make(std::size_t       size,
                                                            kyrma::Allocator *allocator);

    // Whether the slots of `cache` lie in its own block.
    static bool holdsSlotsInline(const RecordTemplate::ValueCache &cache);
};

}  // namespace tujg

#endif
