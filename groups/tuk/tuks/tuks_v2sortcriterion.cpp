#include <tuks_v2sortcriterion.h>

namespace tuks {

v2::SortCriterion::~SortCriterion() = default;

bool v2::SortCriterion::isWeakOrderOver(const kemd::Datum &) const
{
    return false;
}

}  // namespace tuks
