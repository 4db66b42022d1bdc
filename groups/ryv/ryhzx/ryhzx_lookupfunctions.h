#ifndef INCLUDED_RYHZX_LOOKUPFUNCTIONS
#define INCLUDED_RYHZX_LOOKUPFUNCTIONS

// Lookup functions of worksheet formulas, over a sequence or a range:
// "match" (type 1 "match_less", 0 "match_eq", -1 "match_greater"; 1-based
// positions, the error "not found" under the name "match" when nothing
// fits), and "findin", "findinb", "isin", "isinb" (0-based indexes, -1
// when nothing fits).  The binary searches ("match_less",
// "match_greater", "findinb") trust the data to be sorted in the value
// order of `ryhzx::Value` (kind first), ascending or, for
// "match_greater", descending.
//
// Thread safety: no shared state.

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct LookupFunctions {
    static PrimFunction match;
    static PrimFunction matchLess;
    static PrimFunction matchEq;
    static PrimFunction matchGreater;
    static PrimFunction findin;
    static PrimFunction findinb;
    static PrimFunction isin;
    static PrimFunction isinb;
};

}  // namespace ryhzx

#endif
