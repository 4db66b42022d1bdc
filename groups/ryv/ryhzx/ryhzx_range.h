#ifndef INCLUDED_RYHZX_RANGE
#define INCLUDED_RYHZX_RANGE

// The protocol of ranges: read-only, indexable views of values produced on
// demand (worksheet rows and columns, array sources, slices of sequences).
// A range value (kind 11) holds one through a shared pointer.
//
// The order of the virtual operations is binding: [0] destructor, [1]
// `size`, [2] `element`.
//
// Requires: callers ask only for indexes below `size()`.  Thread safety: a
// range is used on the evaluating thread; its shared pointer counts
// atomically, the object is not locked.
//
//   ryhzx::Value cell;
//   for (unsigned i = 0; i < range->size(); ++i) {
//       range->element(&cell, temporaryAllocator, i);
//   }

namespace kyrma {
class Allocator;
}

namespace ryhzx {

class Value;

class Range {
  public:
    // [0]
    virtual ~Range();

    // [1] The number of elements.
    virtual unsigned size() const = 0;

    // [2] Assigns element `index` (0-based, below `size()`) to `*result`;
    // `allocator` (the caller's temporary allocator, null: the default)
    // serves whatever the element needs to build.
    virtual void element(Value            *result,
                         kyrma::Allocator *allocator,
                         unsigned          index) = 0;
};

}  // namespace ryhzx

#endif
