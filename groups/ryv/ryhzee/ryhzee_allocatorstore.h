#ifndef INCLUDED_RYHZEE_ALLOCATORSTORE
#define INCLUDED_RYHZEE_ALLOCATORSTORE

// Forwarding names: these now live in ryhzx (ryhzx_allocatorstore.h), below the
// handlers that use them.

#include <ryhzx_allocatorstore.h>

namespace ryhzee {

using PooledAllocator = ryhzx::PooledAllocator;
using AllocatorStore = ryhzx::AllocatorStore;

}  // namespace ryhzee

#endif
