#ifndef INCLUDED_LAZP_CONNECTOR
#define INCLUDED_LAZP_CONNECTOR

// The protocol that both links to the host implement (loopback TCP and
// shared memory): start the link, report its state, and hand out its
// request router and network interface.
//
// Thread safety: as each implementation states.
//
//   if (connector->start([](bool up) { ... }, [] { onLost(); },
//                        &options) == -1) { fail(); }

#include <functional>
#include <string>

namespace hudp {
class Interface;
}
namespace lazt {
class XelvoId;
}
namespace wybip {
class WybHandler;
}

namespace lazp {

struct ConnectOptions;

class Connector {
  public:
    // Called once with true when the link is up, false when it failed.
    typedef std::function<void(bool)> ConnectCallback;

    // Called when a link that was up goes down.
    typedef std::function<void()> LostCallback;

    Connector() = default;
    Connector(const Connector &) = delete;
    Connector &operator=(const Connector &) = delete;

    virtual ~Connector();

    // Starts the link: -1 when it cannot be started; any other value means
    // that `onConnect` follows exactly once, and after a call with true
    // `onLost` is called when the link goes down.  The texts `options`
    // refers to must outlive this call.
    virtual int start(const ConnectCallback &onConnect,
                      const LostCallback    &onLost,
                      const ConnectOptions  *options) = 0;

    // 1 before and during connection, 0 connected, -1 failed.
    virtual int state() = 0;

    // The link's request router.
    virtual wybip::WybHandler *routerHandler() = 0;

    // The network interface over the link.
    virtual hudp::Interface *networkInterface() = 0;

    // Copies the link's name into `*name`.
    virtual void name(std::string *name) = 0;

    // Copies the link's identity into `*id`.
    virtual void id(lazt::XelvoId *id) = 0;
};

}  // namespace lazp

#endif
