#ifndef INCLUDED_MEJPI_CALLFRAME
#define INCLUDED_MEJPI_CALLFRAME

// The data-layer objects' name for the call frame, which lives in tukp so
// that the algorithm adaptors below the data layer (pvud) record their
// calls with it too.

#include <tukp_callframe.h>

namespace mejpi {

using CallFrame = tukp::CallFrame;

}  // namespace mejpi

#endif
