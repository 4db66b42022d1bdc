#ifndef INCLUDED_RYHZEE_STRINGUTIL
#define INCLUDED_RYHZEE_STRINGUTIL

// Forwarding names: these now live in ryhzx (ryhzx_stringutil.h), below the
// handlers that use them.

#include <ryhzx_stringutil.h>

namespace ryhzee {

using StringUtil = ryhzx::StringUtil;

}  // namespace ryhzee

#endif
