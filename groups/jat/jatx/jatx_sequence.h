#ifndef INCLUDED_JATX_SEQUENCE
#define INCLUDED_JATX_SEQUENCE

// Indexed elements as a value: the protocol behind the evaluation-only
// kind 103.  A sequence travels as a USERDEFINED datum whose pointer is the
// object; the datum never owns it.  Objects made in an evaluation allocator
// are never destroyed one by one (the allocator's release frees them), so
// an implementation's destructor must do nothing that has to run.
//
// `jatx::DatumArraySequence` views the elements of an ARRAY datum without
// copying them; the array must outlive the view.
//
// Thread safety: `size` and `at` of the views here are reentrant; other
// implementations say what they allow.
//
//   jatx::DatumArraySequence view(array.theArray());
//   kemd::Datum element;
//   view.at(&element, 0, allocator);

#include <kemd_datum.h>

#include <optional>

namespace kyrma {
class Allocator;
}

namespace jatx {

class DatumArraySequence;

class Sequence {
  public:
    virtual ~Sequence();

    // The sequence a sequence value (effective type 103) points to, or a
    // view of an ARRAY made in `*storage`; null for any other value.
    // Nothing is allocated.
    static const Sequence *
    of(const kemd::Datum &value, std::optional<DatumArraySequence> *storage);

    // The number of elements.
    virtual int size() const = 0;

    // Writes the element at `index` (0 to size() - 1) into `*result`, any
    // storage it needs taken from `allocator`, and returns `result`.
    virtual kemd::Datum *at(kemd::Datum      *result,
                            int               index,
                            kyrma::Allocator *allocator) const = 0;

    // The array whose elements `at` hands out as plain copies, element i
    // at [i], when the sequence keeps its elements so (tuples, array
    // views); null for every other sequence.  A reader may copy an element
    // from there instead of calling `at`.
    const kemd::Datum *elementsInPlace() const { return d_elementsInPlace_p; }

  protected:
    Sequence() = default;
    Sequence(const Sequence &) = default;
    Sequence &operator=(const Sequence &) = default;

    // For implementations whose `at` copies from `elements` (null: none).
    void setElementsInPlace(const kemd::Datum *elements)
    {
        d_elementsInPlace_p = elements;
    }

  private:
    const kemd::Datum *d_elementsInPlace_p = nullptr;
};

class DatumArraySequence : public Sequence {
  public:
    explicit DatumArraySequence(const kemd::DatumArrayRef &array)
    : d_elements_p(array.data())
    , d_length(array.length())
    {
        setElementsInPlace(d_elements_p);
    }

    int size() const override;

    // A plain copy of the element (nothing is cloned or allocated).
    kemd::Datum *at(kemd::Datum      *result,
                    int               index,
                    kyrma::Allocator *allocator) const override;

  private:
    const kemd::Datum *d_elements_p;
    int                d_length;
};

}  // namespace jatx

#endif
