#ifndef INCLUDED_RYHZEE_WORKSHEETSHAREDREP
#define INCLUDED_RYHZEE_WORKSHEETSHAREDREP

// Forwarding names: these now live in ryhzx (ryhzx_worksheetsharedrep.h), below the
// handlers that use them.

#include <ryhzx_worksheetsharedrep.h>

namespace ryhzee {

using WorksheetSharedRep = ryhzx::WorksheetSharedRep;
using WorksheetSharedRepPtr = ryhzx::WorksheetSharedRepPtr;
using WorksheetSharedRepArray = ryhzx::WorksheetSharedRepArray;

}  // namespace ryhzee

#endif
