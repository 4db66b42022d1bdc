/*
 * Keeps one copy of each requested byte range in a map and hands out pointers into it. Entries are
 * only added, and the map's nodes do not move when it grows, so earlier pointers stay valid.
 */
#include <moqmsg_scratchstore.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

#include <functional>

namespace moqmsg {

std::size_t ScratchStore::KeyHash::operator()(const Key &key) const
{
    std::size_t h = std::hash<const void *>()(key.blob);
    h = h * 31 + std::size_t(key.buffer);
    h = h * 31 + std::size_t(key.byte);
    return h * 31 + std::size_t(key.length);
}

ScratchStore::ScratchStore(kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ScratchStore::~ScratchStore() = default;

const char *ScratchStore::copy(const kuwb::Blob  &blob,
                               moxu::BlobPosition position,
                               int                length)
{
    if (!d_copies) {
        d_copies.emplace(d_allocator_p);
    }
    // Identifies the blob by address, not by content: a repeated request returns the bytes as
    // first copied.
    const Key key{&blob, position.buffer, position.byte, length};
    auto      found = d_copies->find(key);
    if (found == d_copies->end()) {
        // Uses the map's own allocator, so the string moves into the map without another copy.
        found = d_copies->emplace(key, std::pmr::string(d_copies->get_allocator())).first;
        found->second.resize(std::size_t(length));
        moxu::BlobPositionUtil::copyOutUnchecked(found->second.data(), blob, position,
                                                 length);
    }
    return found->second.data();
}

}  // namespace moqmsg
