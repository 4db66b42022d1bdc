#include <moqtcp_sessionservices.h>

namespace moqtcp {

ModelNameChecker::~ModelNameChecker()         = default;
SessionPolicy::~SessionPolicy()               = default;
DataRateLimitProvider::~DataRateLimitProvider() = default;
SessionMonitor::~SessionMonitor()             = default;
SessionHandleFactory::~SessionHandleFactory() = default;
LookupQueue::~LookupQueue()                   = default;

}  // namespace moqtcp
