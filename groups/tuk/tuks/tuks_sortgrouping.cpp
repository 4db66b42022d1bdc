/*
 * Defines the grouping protocol's virtual destructors out of line.
 */
#include <tuks_sortgrouping.h>

namespace tuks {

SortGrouping::GroupHandle::~GroupHandle() = default;

SortGrouping::~SortGrouping() = default;

}  // namespace tuks
