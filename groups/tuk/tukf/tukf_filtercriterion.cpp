/*
 * Defines the virtual destructor that deleting a criterion through its base needs.
 */
#include <tukf_filtercriterion.h>

namespace tukf {

FilterCriterion::~FilterCriterion() = default;

}  // namespace tukf
