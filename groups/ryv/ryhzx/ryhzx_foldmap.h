#ifndef INCLUDED_RYHZX_FOLDMAP
#define INCLUDED_RYHZX_FOLDMAP

// "fold" and "map": worksheet functions that call a function value (a
// primitive or a foreign function, argument 0) over sequences and ranges.
//
// fold(f, initial, data 1, ..., data k): the result slot starts as a copy
// of `initial`; for each i, f is called into the result slot with the
// previous result (still in the slot as well) and element i of every data
// argument; the last result, or `initial` when the data are empty.  All
// data must be sequences or ranges of one length ("bad ranges").
//
// map(f, data): the result slot first holds a new sequence of one element
// per data element (from the runtime's value-vector pool); f is called
// with element i into element i.  After a failed call the sequence holds
// the results before it, the failing call's error, and nils after.
//
// A primitive is called under the name "coming from fold" or "coming
// from map"; a failure stops the walk and passes the callee's status and
// error on.  A function value of another kind is the standard argument
// type error for argument 0.
//
// Thread safety: no shared state.

#include <ryhzx_handlerutil.h>

namespace ryhzx {

struct FoldMap {
    static PrimFunction fold;
    static PrimFunction map;
};

}  // namespace ryhzx

#endif
