/*
 * Answers with fresh nils and a null pointer, reading no state and leaving the allocator argument
 * unused.
 */
#include <ryhqiv_valuelessglobal.h>

namespace ryhqiv {

ryhzx::Value ValuelessGlobal::value(kyrma::Allocator *)
{
    return ryhzx::Value();
}

ryhzx::Value ValuelessGlobal::previousValue(kyrma::Allocator *)
{
    return ryhzx::Value();
}

std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>> ValuelessGlobal::weakReference()
{
    return nullptr;
}

}  // namespace ryhqiv
