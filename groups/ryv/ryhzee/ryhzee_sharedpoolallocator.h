#ifndef INCLUDED_RYHZEE_SHAREDPOOLALLOCATOR
#define INCLUDED_RYHZEE_SHAREDPOOLALLOCATOR

// Forwarding names: these now live in ryhzx (ryhzx_sharedpoolallocator.h), below the
// handlers that use them.

#include <ryhzx_sharedpoolallocator.h>

namespace ryhzee {

template <class TYPE>
using SharedPoolAllocator = ryhzx::SharedPoolAllocator<TYPE>;
using SharedPoolAllocatorUtil = ryhzx::SharedPoolAllocatorUtil;

}  // namespace ryhzee

#endif
