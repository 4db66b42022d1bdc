#ifndef INCLUDED_LARRP_SPAWNER
#define INCLUDED_LARRP_SPAWNER

// Talks to the host's start-up service "local://hv2startup": fetches this
// process's start-up parameter, and asks the host to launch another
// script-host process.  Each is one JSON request and one response; every
// failure is reported through the callback with a logged text, nothing is
// retried.
//
// Thread safety: requests from any thread; callbacks run on the network
// interface's delivery threads.  No callback starts after destruction.
//
//   larrp::Spawner spawner(&factory, interface);
//   spawner.getStartupParam([](bool ok, const std::string &text) { ... });
//   spawner.spawn("sorvel", {"-a", "b"}, [](int processId) { ... });

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ephb {
class SimpleRequester;
}
namespace hudp {
class Interface;
}
namespace kuwb {
class BlobBufferFactory;
}
namespace kyrma {
class Allocator;
}

namespace larrp {

class Spawner {
  public:
    // (success, the parameter or an error text).
    typedef std::function<void(bool, const std::string &)> StartupParamCallback;

    // The launched process's id, or -1.
    typedef std::function<void(int)> SpawnCallback;

    // Sends through a requester of `networkInterface`; `factory` makes the
    // payloads.  Neither is owned; both outlive this object.
    Spawner(kuwb::BlobBufferFactory *factory,
            hudp::Interface         *networkInterface,
            kyrma::Allocator        *basicAllocator = nullptr);
    Spawner(const Spawner &)            = delete;
    Spawner &operator=(const Spawner &) = delete;

    virtual ~Spawner();

    // Asks for the start-up parameter; `callback` receives (true, the
    // parameter) or (false, the error text logged).
    void getStartupParam(const StartupParamCallback &callback);

    // Asks the host to launch `executable` with `arguments` (each followed
    // by one space); returns 0.  `callback` receives the process id the
    // host reports, or -1.
    int spawn(const std::string              &executable,
              const std::vector<std::string> &arguments,
              const SpawnCallback            &callback);

  private:
    kuwb::BlobBufferFactory                *d_factory_p;
    kyrma::Allocator                       *d_allocator_p;
    std::shared_ptr<ephb::SimpleRequester>  d_requester;
};

}  // namespace larrp

#endif
