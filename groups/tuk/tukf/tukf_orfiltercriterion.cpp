/*
 * Supplies the "or" rule to the combination base class, which does the work, and makes copies on a
 * chosen allocator.
 */
#include <tukf_orfiltercriterion.h>

namespace tukf {

// The explicit length 3 takes in the terminating zero of "OR", which is part of the hashed tag; a
// length of 2 would change every hash.
const CombinationFilterCriterion::Rule OrFilterCriterion::s_rule = {
    true, std::string_view("OR", 3), "or"};

OrFilterCriterion::OrFilterCriterion(kyrma::Allocator *basicAllocator)
: CombinationFilterCriterion(s_rule, basicAllocator)
{
}

OrFilterCriterion::OrFilterCriterion(const OrFilterCriterion &original,
                                     kyrma::Allocator *basicAllocator)
: CombinationFilterCriterion(original, basicAllocator)
{
}

kyrma::ManagedPtr<FilterCriterion>
OrFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<OrFilterCriterion>(allocator, *this,
                                                          allocator);
}

}  // namespace tukf
