#ifndef INCLUDED_MEFU_NUMERICUTIL
#define INCLUDED_MEFU_NUMERICUTIL

// The data layer's name for the strict integer reader of the base library,
// which the datum conversions below the data layer use too.

#include <kemb_numericutil.h>

namespace mefu {

using NumericUtil = kemb::NumericUtil;

}  // namespace mefu

#endif
