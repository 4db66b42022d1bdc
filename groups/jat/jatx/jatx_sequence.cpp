/*
 * Turns a datum into something indexable: a sequence datum yields the object it points to, an
 * ARRAY a view over its elements, and anything else null.
 */
#include <jatx_sequence.h>

#include <jatx_value.h>
#include <jatx_valueutil.h>

namespace jatx {

Sequence::~Sequence() = default;

const Sequence *Sequence::of(const kemd::Datum                 &value,
                             std::optional<DatumArraySequence> *storage)
{
    switch (ValueUtil::effectiveType(value)) {
      case Value::e_SEQUENCE:
        return static_cast<const Sequence *>(value.theUdt().data());
      case kemd::Datum::e_ARRAY:
        // The view lives in the caller's `*storage`, so the returned pointer is good only until
        // that is reset or refilled.
        return &storage->emplace(value.theArray());
      default:
        return nullptr;
    }
}

int DatumArraySequence::size() const
{
    return d_length;
}

kemd::Datum *DatumArraySequence::at(kemd::Datum *result,
                                    int          index,
                                    kyrma::Allocator *) const
{
    *result = d_elements_p[index];
    return result;
}

}  // namespace jatx
