/*
 * Routes close(message) through the virtual close(), so a derived class gets both forms by
 * overriding one.
 */
#include <hudp_requestcontext.h>

namespace hudp {

RequestContext::~RequestContext() = default;

void RequestContext::close(const hudt::Message &)
{
    close();
}

}  // namespace hudp
