#include <jatx_sequence.h>

namespace jatx {

Sequence::~Sequence() = default;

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
