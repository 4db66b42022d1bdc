#ifndef INCLUDED_RYHZEE_MATHUTIL
#define INCLUDED_RYHZEE_MATHUTIL

// Forwarding names: these now live in ryhzx (ryhzx_mathutil.h), below the
// handlers that use them.

#include <ryhzx_mathutil.h>

namespace ryhzee {

using MathUtil = ryhzx::MathUtil;

}  // namespace ryhzee

#endif
