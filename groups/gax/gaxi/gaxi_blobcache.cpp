/*
 * Maps string keys to blob handles, with the key searched before each insertion so that an
 * existing entry is overwritten in place.
 */
#include <gaxi_blobcache.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>

namespace gaxi {

// The chosen allocator is stored first because the map's initializer reads it; the member order in
// the class must stay that way.
BlobCache::BlobCache(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(
      mefma::TaggedAllocatorUtil::allocatorFor(
          kyrma::DefaultAllocator::orDefault(allocator), "d_blobs")))
, d_blobs(1, KeyHash(), std::equal_to<>(), d_allocator_p)
{
    d_blobs.max_load_factor(1.0f);
}

BlobCache::~BlobCache() = default;

void BlobCache::add(const kuwb::Blob &blob, std::string_view key)
{
    // Hash and equality are both transparent, so the search needs no temporary string.
    Map::iterator it = d_blobs.find(key);
    if (it != d_blobs.end()) {
        it->second = blob;
        return;                                                       // RETURN
    }
    // Builds key and handle inside the node, using the key's explicit length so that embedded NULs
    // survive.
    d_blobs.emplace(std::piecewise_construct,
                    std::forward_as_tuple(key.data(), key.size()),
                    std::forward_as_tuple(blob, d_allocator_p));
}

void BlobCache::clear()
{
    d_blobs.clear();
}

void BlobCache::remove(std::string_view key)
{
    Map::iterator it = d_blobs.find(key);
    if (it != d_blobs.end()) {
        d_blobs.erase(it);
    }
}

const kuwb::Blob *BlobCache::lookup(std::string_view key) const
{
    Map::const_iterator it = d_blobs.find(key);
    return it == d_blobs.end() ? nullptr : &it->second;
}

}  // namespace gaxi
