#include <vusm_context.h>

namespace vusm {

Context::Context(pvudp::Context *host)
: d_host_p(host)
{}

Context::~Context() = default;

int Context::createNode()
{
    return d_host_p ? d_host_p->createNode() : 0;
}

const std::shared_ptr<tucp::Session> &Context::debugSession()
{
    static const std::shared_ptr<tucp::Session> s_none;
    return d_host_p ? d_host_p->debugSession() : s_none;
}

int Context::recordingLevel()
{
    return d_host_p ? d_host_p->recordingLevel() : 0;
}

}  // namespace vusm
