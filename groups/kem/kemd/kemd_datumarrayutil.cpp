/*
 * Turns a list of strings into an ARRAY datum by copying each string, passing the copy to a
 * builder and letting the result adopt the committed array. The result is touched only in that
 * last step, so an exception earlier leaves its old value in place.
 */
#include <kemd_datumarrayutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>

namespace kemd {
namespace {

template <class LIST>
void arrayOfStrings(ManagedDatum *result, const LIST &strings)
{
    kyrma::Allocator *allocator = result->allocator();
    // Sized for the whole list, so the appends below need no growth. An empty list allocates no
    // block.
    DatumArrayBuilder builder(int(strings.size()), allocator);
    for (const auto &text : strings) {
        const Datum copy = Datum::copyString(text, allocator);
        try {
            builder.append(&copy, 1);
        }
        catch (...) {
            // A copy whose append threw is not yet the builder's and must be freed here; copies
            // appended earlier go with the builder.
            Datum::destroy(copy, allocator);
            throw;
        }
    }
    result->adopt(builder.commit());
}

}  // namespace

void DatumArrayUtil::fromStrings(
                            ManagedDatum                             *result,
                            const std::pmr::vector<std::pmr::string> &strings)
{
    arrayOfStrings(result, strings);
}

void DatumArrayUtil::fromStrings(ManagedDatum                        *result,
                                 const std::vector<std::string_view> &strings)
{
    arrayOfStrings(result, strings);
}

}  // namespace kemd
