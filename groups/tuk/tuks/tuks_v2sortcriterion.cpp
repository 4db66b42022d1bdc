/*
 * Supplies the cautious defaults: a criterion that overrides neither claims nothing about its
 * order.
 */
#include <tuks_v2sortcriterion.h>

namespace tuks {

v2::SortCriterion::~SortCriterion() = default;

bool v2::SortCriterion::isWeakOrderOver(const kemd::Datum &) const
{
    return false;
}

int v2::SortCriterion::strictOrderDirection() const
{
    return 0;
}

}  // namespace tuks
