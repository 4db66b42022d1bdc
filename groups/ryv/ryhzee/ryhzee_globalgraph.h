#ifndef INCLUDED_RYHZEE_GLOBALGRAPH
#define INCLUDED_RYHZEE_GLOBALGRAPH

// Forwarding names: these now live in ryhzx (ryhzx_globalgraph.h), below the
// handlers that use them.

#include <ryhzx_globalgraph.h>

namespace ryhzee {

using GlobalGraph = ryhzx::GlobalGraph;

}  // namespace ryhzee

#endif
