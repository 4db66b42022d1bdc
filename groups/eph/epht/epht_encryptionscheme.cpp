#include <epht_encryptionscheme.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace epht {

EncryptionScheme::EncryptionScheme(
    std::uint32_t                     kind,
    const std::vector<unsigned char> &key,
    const std::vector<unsigned char> &initialisationBytes,
    kyrma::Allocator                 *basicAllocator)
: d_kind(kind)
, d_key(key.begin(), key.end(),
        kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_initialisationBytes(initialisationBytes.begin(),
                        initialisationBytes.end(),
                        kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

EncryptionScheme::EncryptionScheme(const EncryptionScheme &other,
                                   kyrma::Allocator       *basicAllocator)
: d_kind(other.d_kind)
, d_key(other.d_key, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_initialisationBytes(other.d_initialisationBytes,
                        kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

EncryptionScheme::~EncryptionScheme() = default;

}  // namespace epht
