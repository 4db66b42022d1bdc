#ifndef INCLUDED_RYHZEE_VALUETODATUMUTIL
#define INCLUDED_RYHZEE_VALUETODATUMUTIL

// Forwarding names: these now live in ryhzx (ryhzx_valuetodatumutil.h), below the
// handlers that use them.

#include <ryhzx_valuetodatumutil.h>

namespace ryhzee {

using AllocatorRuntimeAdaptor = ryhzx::AllocatorRuntimeAdaptor;
using ValueToDatumUtil = ryhzx::ValueToDatumUtil;

}  // namespace ryhzee

#endif
