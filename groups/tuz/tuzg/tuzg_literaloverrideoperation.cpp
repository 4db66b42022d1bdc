/*
 * Keeps the value assigned at construction and hands it out on each evaluation, reading neither
 * bucket nor row, so both may be null.
 */
#include <tuzg_literaloverrideoperation.h>

#include <kemd_datum.h>

#include <kyrma_defaultallocator.h>

#include <ostream>

namespace tuzg {

LiteralOverrideOperation::LiteralOverrideOperation(const kemd::Datum &value,
                                                   kyrma::Allocator  *basicAllocator)
: d_value(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_value.assign(value);
}

void LiteralOverrideOperation::evaluate(kemd::ManagedDatum *result, Bucket *, BucketRow *)
{
    result->assign(d_value.datum());
}

std::ostream &
LiteralOverrideOperation::print(std::ostream &stream, int, int spacesPerLevel) const
{
    // Zero or a positive value writes nothing, and the stream comes back as it was.
    if (spacesPerLevel < 0) {
        stream << "Literal Column Override = ";
        d_value.datum().print(stream, 0, -1);
    }
    return stream;
}

}  // namespace tuzg
