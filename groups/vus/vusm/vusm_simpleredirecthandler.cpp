/*
 * Passes a redirector's answer on to one of two stored callbacks, and builds the handler in
 * allocator memory so that the managed pointer from `create` can give the block back to the same
 * allocator.
 */
#include <vusm_simpleredirecthandler.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <string>

KIVL_LOG_SET_CATEGORY("VUSM.SIMPLEREDIRECTHANDLER");

namespace vusm {

SimpleRedirectHandler::SimpleRedirectHandler(kyrma::Allocator      *allocator,
                                             const SuccessCallback &onSuccess,
                                             const FailureCallback &onFailure)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_onSuccess(onSuccess)
, d_onFailure(onFailure)
{
}

kyrma::ManagedPtr<vusp::UrlRedirectHandler>
SimpleRedirectHandler::create(kyrma::Allocator      *allocator,
                              const SuccessCallback &onSuccess,
                              const FailureCallback &onFailure)
{
    kyrma::Allocator *a      = kyrma::DefaultAllocator::orDefault(allocator);
    void             *memory = a->allocate(sizeof(SimpleRedirectHandler));
    SimpleRedirectHandler *handler;
    try {
        // Copying the callbacks can throw, and no managed pointer owns the block yet, so the catch
        // below has to return it before rethrowing.
        handler = ::new (memory) SimpleRedirectHandler(a, onSuccess, onFailure);
    }
    catch (...) {
        a->deallocate(memory);
        throw;
    }
    return kyrma::ManagedPtr<vusp::UrlRedirectHandler>(handler, a);
}

void SimpleRedirectHandler::redirectTo(const std::string &url)
{
    // The callback's pointer refers to this copy, so it stays good whatever happens to the
    // caller's string, but only until this call returns.
    const std::string copy(url);
    KIVL_LOG_DEBUG << "Received URL: " << copy;
    d_onSuccess(copy.c_str());
}

void SimpleRedirectHandler::fail()
{
    d_onFailure();
}

}  // namespace vusm
