#ifndef INCLUDED_MEFU_UTF8UTIL
#define INCLUDED_MEFU_UTF8UTIL

// The data layer's name for the UTF-8 utility of the base library, whose
// code-point encoding (`appendCodePoint`, `encodeCodePoint`) the datum
// readers below the data layer use too.

#include <kemb_utf8util.h>

namespace mefu {

using Utf8Util = kemb::Utf8Util;

}  // namespace mefu

#endif
