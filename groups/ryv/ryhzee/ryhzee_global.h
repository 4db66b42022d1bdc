#ifndef INCLUDED_RYHZEE_GLOBAL
#define INCLUDED_RYHZEE_GLOBAL

// Forwarding names: these now live in ryhzx (ryhzx_global.h), below the
// handlers that use them.

#include <ryhzx_global.h>

namespace ryhzee {

template <class TYPE>
using WeakReferenceTombstone = ryhzx::WeakReferenceTombstone<TYPE>;
using Global = ryhzx::Global;

}  // namespace ryhzee

#endif
