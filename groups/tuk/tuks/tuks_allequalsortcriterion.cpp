#include <tuks_allequalsortcriterion.h>

namespace tuks {

kyrma::ManagedPtr<v2::SortCriterion> AllEqualSortCriterion::instance()
{
    static AllEqualSortCriterion shared;
    // No deleter function: the managed pointer never destroys it.
    return kyrma::ManagedPtr<v2::SortCriterion>(
        static_cast<v2::SortCriterion *>(&shared),
        kyrma::ManagedPtrDeleter(&shared, nullptr, nullptr));
}

}  // namespace tuks
