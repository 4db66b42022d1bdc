#ifndef INCLUDED_MOQTCP_FEATURES
#define INCLUDED_MOQTCP_FEATURES

// What one endpoint of a data-model session tells its peer about itself in
// the handshake's feature list: its name, its kind (broker, service, a
// product runtime), its process, task and machine, the protocol version it
// speaks and the optional behaviours it supports.  `Identity` is the record
// a peer may put in front of a control message (type 5): the subscribing
// user's numbers and session, which model names and options may refer to.
//
// Thread safety: values; one thread at a time per object.
//
//   moqtcp::Features own;
//   own.name = "quintar";  own.isBroker = true;  own.protocolVersion = 1;

#include <moqmsg_headers.h>

#include <cstdint>
#include <memory_resource>
#include <string>

namespace kyrma { class Allocator; }

namespace moqtcp {

// The identity prefix of a type-5 control message: uuid, realUuid, a third
// number carried uninterpreted (`reserved`), firm, customer, serialNumber,
// pxnum and an optional sessionId text.
typedef moqmsg::IdentityPrefix Identity;

class Features {
  public:
    explicit Features(kyrma::Allocator *allocator = nullptr);
    Features(const Features &original, kyrma::Allocator *allocator = nullptr);
    Features &operator=(const Features &rhs) = default;

    // Every field back to its default.
    void reset();

    friend bool operator==(const Features &, const Features &) = default;

    std::pmr::string name;
    bool             isBroker            = false;
    bool             isService           = false;
    bool             isQuintar           = false;
    bool             keepAliveHeartbeats = false;
    std::int32_t     pid                 = 0;
    std::pmr::string task;
    std::int32_t     machineNumber       = 0;
    std::pmr::string machineName;
    std::int32_t     protocolVersion     = 0;
    bool             usesSessionPool          = false;
    bool             supportsModelResolution  = false;
    bool             supportsOptions          = false;
    bool             supportsStopSession      = false;
};

}  // namespace moqtcp

#endif
