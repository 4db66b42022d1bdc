#include <lazp_transferoptions.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace lazp {

TransferOptions::TransferOptions(kyrma::Allocator *basicAllocator)
: cacheId(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

TransferOptions::TransferOptions(const TransferOptions &other,
                                 kyrma::Allocator      *basicAllocator)
: cacheId(other.cacheId, kyrma::DefaultAllocator::orDefault(basicAllocator))
, fileSize(other.fileSize)
, reserved1(other.reserved1)
, reserved2(other.reserved2)
, reserved3(other.reserved3)
, reserved4(other.reserved4)
{
}

}  // namespace lazp
