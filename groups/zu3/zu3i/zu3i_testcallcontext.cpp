/*
 * Hands the call context its own arena, constructed first as base.
 */
#include <zu3i_testcallcontext.h>

namespace zu3i {

TestCallContext::TestCallContext() noexcept
: kemma::LocalSequentialAllocator<2048>()
, zukt::CallContext(static_cast<kemma::LocalSequentialAllocator<2048> *>(this))
{
}

}  // namespace zu3i
