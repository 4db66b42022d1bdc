/*
 * Holds a byte string as a key, either as a view of the caller's bytes or as an owned copy,
 * together with its cached hash. Building from a pointer only borrows, so those bytes must outlive
 * the key, while copying a key allocates its own. The destructor frees owned bytes only.
 */
#include <kemb_cachedkey.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <algorithm>
#include <cstring>

namespace kemb {

CachedKey::CachedKey(const char *data, int length,
                     kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data_p(data)
, d_length(length)
, d_owned(false)
, d_hash(0)
{
    KYRS_ASSERT(length >= 0);
    KYRS_ASSERT(data || length == 0);
}

CachedKey::CachedKey(const CachedKey &original,
                     kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_data_p(nullptr)
, d_length(original.d_length)
, d_owned(original.d_length > 0)
, d_hash(original.d_hash)
{
    if (d_owned) {
        char *copy = static_cast<char *>(
            d_allocator_p->allocate(static_cast<std::size_t>(d_length)));
        std::memcpy(copy, original.d_data_p,
                    static_cast<std::size_t>(d_length));
        d_data_p = copy;
    }
}

CachedKey::CachedKey(CachedKey &&original) noexcept
: d_allocator_p(original.d_allocator_p)
, d_data_p(original.d_data_p)
, d_length(original.d_length)
, d_owned(original.d_owned)
, d_hash(original.d_hash)
{
    // Emptying the source leaves one owner, so the bytes are not freed twice.
    original.d_data_p = nullptr;
    original.d_length = 0;
    original.d_owned  = false;
    original.d_hash   = 0;
}

CachedKey::~CachedKey()
{
    if (d_owned) {
        d_allocator_p->deallocate(const_cast<char *>(d_data_p));
    }
}

unsigned int CachedKeyHash::hash(const CachedKey &key)
{
    // Zero means not yet computed.
    if (key.d_hash) {
        return key.d_hash;
    }
    unsigned int h = 1;
    const int    n = key.d_length;
    for (int group = 0; group < n; group += 16) {
        // Groups run forwards but bytes within a group backwards: 20 bytes are taken as 15 to 0,
        // then 19 to 16.
        for (int i = std::min(group + 15, n - 1); i >= group; --i) {
            const signed char b = static_cast<signed char>(key.d_data_p[i]);
            h = h * 5 + static_cast<unsigned int>(b);
        }
    }
    key.d_hash = h;
    return h;
}

}  // namespace kemb
