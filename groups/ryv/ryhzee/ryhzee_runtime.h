#ifndef INCLUDED_RYHZEE_RUNTIME
#define INCLUDED_RYHZEE_RUNTIME

// Forwarding names: these now live in ryhzx (ryhzx_runtime.h), below the
// handlers that use them.

#include <ryhzx_runtime.h>

namespace ryhzee {

using RuntimeOptions = ryhzx::RuntimeOptions;
using Runtime = ryhzx::Runtime;

}  // namespace ryhzee

#endif
