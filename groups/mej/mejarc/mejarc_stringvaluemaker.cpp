/*
 * Settles a null allocator once, at construction, so each call copies its text through an
 * allocator already chosen.
 */
#include <mejarc_stringvaluemaker.h>

#include <kyrma_defaultallocator.h>

namespace mejarc {

StringValueMaker::StringValueMaker(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{}

kemd::Datum StringValueMaker::operator()(std::string_view text) const
{
    return kemd::Datum::copyString(text, d_allocator_p);
}

}  // namespace mejarc
