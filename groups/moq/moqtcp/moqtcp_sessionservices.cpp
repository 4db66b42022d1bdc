/*
 * Defines the service protocols' virtual destructors out of line and hands look-up jobs to the
 * QVAM queue manager, passing its result back unchanged so callers see a dropped job.
 */
#include <moqtcp_sessionservices.h>

#include <moqu_qvamqueuemanager.h>

namespace moqtcp {

ModelNameChecker::~ModelNameChecker()         = default;
SessionPolicy::~SessionPolicy()               = default;
DataRateLimitProvider::~DataRateLimitProvider() = default;
SessionMonitor::~SessionMonitor()             = default;
SessionHandleFactory::~SessionHandleFactory() = default;
LookupQueue::~LookupQueue()                   = default;

int QvamLookupQueue::enqueue(const std::function<void()> &job)
{
    return d_manager_p->enqueue(job);
}

}  // namespace moqtcp
