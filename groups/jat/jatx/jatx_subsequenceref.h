#ifndef INCLUDED_JATX_SUBSEQUENCEREF
#define INCLUDED_JATX_SUBSEQUENCEREF

// A window of consecutive elements of another sequence: what TAIL and
// SLICE return.  The window holds the base sequence by pointer, which it
// does not own: the base lives in the evaluation allocator or belongs to
// the caller of the evaluation, and must outlive the window.  The bounds
// are checked when the window is made; `at` reads the base's element at
// the window's offset plus the index.
//
// A window over a window refers to the outer window's base directly, so
// that reading an element costs one call however often the windows were
// taken.
//
// Thread safety: as the base sequence's `at`.
//
//   jatx::SubSequenceRef *rest =
//                     jatx::SubSequenceRef::make(base, 1, base->size() - 1, a);
//   kemd::Datum value = jatx::SubSequenceRef::value(rest);

#include <jatx_sequence.h>

#include <kemd_datum.h>

namespace kyrma {
class Allocator;
}

namespace jatx {

class SubSequenceRef : public Sequence {
  public:
    // The `length` elements of `*base` from `offset`.  Requires
    // 0 <= offset, 0 <= length and offset + length <= base->size().
    SubSequenceRef(const Sequence *base, int offset, int length);

    SubSequenceRef(const SubSequenceRef &)            = delete;
    SubSequenceRef &operator=(const SubSequenceRef &) = delete;

    int size() const override;

    // The base's element at offset + `index` (0 to size() - 1).
    kemd::Datum *at(kemd::Datum      *result,
                    int               index,
                    kyrma::Allocator *allocator) const override;

    const Sequence *base() const { return d_base_p; }
    int             offset() const { return d_offset; }

    // A window made in `allocator` (null: the default allocator), with
    // the requirements of the constructor.
    static SubSequenceRef *make(const Sequence   *base,
                                int               offset,
                                int               length,
                                kyrma::Allocator *allocator);

    // The sequence value (effective type 103) of `window`.
    static kemd::Datum value(SubSequenceRef *window);

  private:
    const Sequence *d_base_p;
    int             d_offset;
    int             d_length;
};

}  // namespace jatx

#endif
