#ifndef INCLUDED_SQEP_BROKERMSGPRINT
#define INCLUDED_SQEP_BROKERMSGPRINT

// The one text form of the message-bus protocol values (kofgen_printform.h),
// which each type's .cpp includes and instantiates once for its type
// (`template class kofgen::Sequence<sqep_brokermsg::Type>;`), so that the
// printer stays out of the types' headers.

#include <sqep_brokermsgtype.h>

#include <kofgen_printform.h>

namespace sqep_brokermsg {

using kofgen::TypePrinter;

}  // namespace sqep_brokermsg

#endif
