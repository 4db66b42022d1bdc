#ifndef INCLUDED_RYHZX_SEQUENCEFUNCTIONS
#define INCLUDED_RYHZX_SEQUENCEFUNCTIONS

// Sequence functions of worksheet formulas: "head", "tail", "length",
// "index", "slice", "subscript", "tuple", "runs", "flatten",
// "map_select", "choose" and "is_nil".  Indexes count from 0 ("choose"'s
// 1 is the first value after the index).
//
// "tail" of a sequence or range, and "slice" of a range, are windows
// sharing their source (`ryhzx::VectorSlice`, `ryhzx::RangeSlice`), one
// pooled block each, tagged "tailSlice" and "slice"; every new sequence
// comes from the runtime's allocator for its tag ("tuple", "primruns",
// "primflatten", "map_select", "slice").
//
// "slice" refuses a negative start or count before truncating, and takes a
// start or count of 2^31 or more (or NaN) as past the end: "invalid
// slice", the end computed in 64 bits.
//
// Thread safety: no shared state.

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct SequenceFunctions {
    static PrimFunction head;
    static PrimFunction tail;
    static PrimFunction length;
    static PrimFunction index;
    static PrimFunction slice;
    static PrimFunction subscript;
    static PrimFunction tuple;
    static PrimFunction runs;
    static PrimFunction flatten;
    static PrimFunction mapSelect;
    static PrimFunction choose;
    static PrimFunction isNil;
};

}  // namespace ryhzx

#endif
