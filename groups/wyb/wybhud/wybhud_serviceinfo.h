#ifndef INCLUDED_WYBHUD_SERVICEINFO
#define INCLUDED_WYBHUD_SERVICEINFO

// Statistics of one registered service, read by the host link's statistics
// service: the service handler's name and its open server sessions, each
// with its open requests.  The first session record (empty description)
// collects the sessionless requests.
//
//   std::vector<wybhud::ServiceInfo> services;
//   interfaceCore.serviceInfo(&services);

#include <cstdint>
#include <string>
#include <vector>

namespace wybhud {

struct RequestInfo {
    std::string   description;   // the request's URL
    std::uint32_t requestId = 0;
};

struct SessionInfo {
    std::string              description;   // the session's URL; empty: sessionless
    std::vector<RequestInfo> requestStats;
};

struct ServiceInfo {
    std::string              description;   // "Servicehandler (" + first URL + ")"
    std::vector<SessionInfo> serverSessions;
};

}  // namespace wybhud

#endif
