#ifndef INCLUDED_RYHZX_SLICE
#define INCLUDED_RYHZX_SLICE

// The two ranges of the function library itself: a window on a sequence
// (`VectorSlice`) and a window on another range (`RangeSlice`), as "slice"
// and the sequence functions return them.  Each keeps its source alive
// through a shared pointer and never changes.
//
// Requires: offset + length within the source (the maker checks; a
// contract check here), and indexes below `size()` (not checked).
// Thread safety: as `ryhzx::Range`.
//
//   auto slice = std::allocate_shared<ryhzx::VectorSlice>(alloc, seq, 1, 2);
//   ryhzx::Value v;  v.setRange(slice);      // elements 1 and 2 of seq

#include <ryhzx_range.h>
#include <ryhzx_value.h>

#include <memory>

namespace ryhzx {

class VectorSlice final : public Range {
  public:
    // Elements `offset` .. `offset` + `length` - 1 of `sequence`.
    VectorSlice(std::shared_ptr<const ValueVector> sequence,
                unsigned                           offset,
                unsigned                           length);

    unsigned size() const override { return d_length; }

    // Assigns element `offset` + `index` of the sequence.
    void element(Value            *result,
                 kyrma::Allocator *allocator,
                 unsigned          index) override;

  private:
    std::shared_ptr<const ValueVector> d_sequence;
    unsigned                           d_offset;
    unsigned                           d_length;
};

class RangeSlice final : public Range {
  public:
    // Elements `offset` .. `offset` + `length` - 1 of `range`.
    RangeSlice(std::shared_ptr<Range> range, unsigned offset, unsigned length);

    unsigned size() const override { return d_length; }

    // The underlying range's element `offset` + `index`.
    void element(Value            *result,
                 kyrma::Allocator *allocator,
                 unsigned          index) override;

  private:
    std::shared_ptr<Range> d_range;
    unsigned               d_offset;
    unsigned               d_length;
};

}  // namespace ryhzx

#endif
