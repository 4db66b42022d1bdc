#ifndef INCLUDED_MEFS_MEMOUTSTREAM
#define INCLUDED_MEFS_MEMOUTSTREAM

// The data layer's name for the base library's output string stream, which
// the codecs below the data layer assemble their texts in too.

#include <kemsb_memoutstream.h>

namespace mefs {

using MemOutStream = kemsb::MemOutStream;

}  // namespace mefs

#endif
