/*
 * Supplies the conjunction's rule and a clone of the right type; the base class does the rest from
 * that rule.
 */
#include <tukf_andfiltercriterion.h>

namespace tukf {

// The length 4 takes in the literal's terminating zero; a view made from the bare literal would
// drop it and change the hash.
const CombinationFilterCriterion::Rule AndFilterCriterion::s_rule = {
    false, std::string_view("AND", 4), "and"};

AndFilterCriterion::AndFilterCriterion(kyrma::Allocator *basicAllocator)
: CombinationFilterCriterion(s_rule, basicAllocator)
{
}

AndFilterCriterion::AndFilterCriterion(const AndFilterCriterion &original,
                                     kyrma::Allocator *basicAllocator)
: CombinationFilterCriterion(original, basicAllocator)
{
}

kyrma::ManagedPtr<FilterCriterion>
AndFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<AndFilterCriterion>(allocator, *this,
                                                          allocator);
}

}  // namespace tukf
