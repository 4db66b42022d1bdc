#include <tuks_v2sortcriterion.h>

namespace tuks {

v2::SortCriterion::~SortCriterion() = default;

}  // namespace tuks
