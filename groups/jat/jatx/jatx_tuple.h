#ifndef INCLUDED_JATX_TUPLE
#define INCLUDED_JATX_TUPLE

// A sequence of a fixed number of values: what the sequence literal
// "[a, b]" and the running sums and products make.  A tuple either owns its
// element array, taken from an allocator, or only views an array it was
// given (the arguments of a call), in which case it frees nothing.
//
// Elements are plain copies of 8-byte values: whatever they point to is
// shared with the evaluation that made them.  A tuple made in an
// evaluation allocator is never destroyed one by one; its destructor only
// returns the element array, which such an allocator ignores.
//
// Thread safety: `size` and `at` are reentrant; filling is not
// synchronised.
//
//   jatx::Tuple *tuple = jatx::Tuple::make(3, allocator);
//   tuple->elements()[0] = kemd::Datum::createDouble(1);
//   kemd::Datum value = jatx::Tuple::value(tuple);

#include <jatx_sequence.h>

#include <kemd_datum.h>

namespace kyrma {
class Allocator;
}

namespace jatx {

class Tuple : public Sequence {
  public:
    // An owned, uninitialised element array of `length` (>= 0) datums from
    // `allocator` (null: the default allocator).
    Tuple(int length, kyrma::Allocator *allocator);

    // A view of the `length` datums at `elements`, which must outlive it.
    Tuple(kemd::Datum *elements, int length);

    Tuple(const Tuple &)            = delete;
    Tuple &operator=(const Tuple &) = delete;

    // Returns the element array to its allocator when the tuple owns it.
    ~Tuple() override;

    int size() const override;

    // A plain copy of element `index` (nothing is cloned or allocated).
    kemd::Datum *at(kemd::Datum      *result,
                    int               index,
                    kyrma::Allocator *allocator) const override;

    kemd::Datum       *elements() { return d_elements_p; }
    const kemd::Datum *elements() const { return d_elements_p; }

    // A tuple of `length` uninitialised elements, itself and its array
    // allocated from `allocator` (null: the default allocator).
    static Tuple *make(int length, kyrma::Allocator *allocator);

    // A view of `elements`, made in `allocator`.
    static Tuple *makeView(kemd::Datum      *elements,
                           int               length,
                           kyrma::Allocator *allocator);

    // The sequence value (effective type 103) of `tuple`.
    static kemd::Datum value(Tuple *tuple);

  private:
    int               d_length;
    kemd::Datum      *d_elements_p;
    kyrma::Allocator *d_allocator_p;  // null: a view
};

}  // namespace jatx

#endif
