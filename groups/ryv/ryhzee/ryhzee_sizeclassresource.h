#ifndef INCLUDED_RYHZEE_SIZECLASSRESOURCE
#define INCLUDED_RYHZEE_SIZECLASSRESOURCE

// Forwarding names: these now live in ryhzx (ryhzx_sizeclassresource.h), below the
// handlers that use them.

#include <ryhzx_sizeclassresource.h>

namespace ryhzee {

using SizeClassResource = ryhzx::SizeClassResource;

}  // namespace ryhzee

#endif
