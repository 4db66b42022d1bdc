#ifndef INCLUDED_HUDP_INTERFACE
#define INCLUDED_HUDP_INTERFACE

// The entry point of the network interface, one per router: clients create
// requesters whose events reach a callback; services register for URL
// domains and receive the sessions and requests sent to them.  Any thread
// may call; implementations guard their state with their own lock.
//
//   auto requester = interface->createRequester(onEvents);
//   interface->registerService("debugger", std::move(service));
//   ...
//   interface->unregisterService(servicePointer, "debugger");

#include <hudt_registrationoptions.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <string_view>
#include <vector>

namespace hudt {
struct Event;
}

namespace hudp {

class Requester;
class Service;

class Interface {
  public:
    // Receives the events of a requester; each routing message yields a
    // list of one event.  Called on the interface's threads, never with a
    // lock of the interface held.
    typedef std::function<void(const std::vector<hudt::Event> &)> EventCallback;

    virtual ~Interface();

    // A requester whose events go to `callback`.
    virtual kyrma::ManagedPtr<Requester> createRequester(const EventCallback &callback) = 0;

    // registerService(url, service, RegistrationOptions()).
    virtual int registerService(std::string_view url, kyrma::ManagedPtr<Service> service);

    // Registers `service` for the URL domain `url`; registering the same
    // service object again adds the domain.  Returns 0.
    virtual int registerService(std::string_view                 url,
                                kyrma::ManagedPtr<Service>       service,
                                const hudt::RegistrationOptions &options) = 0;

    // Withdraws the domain `url` from `service`: 0, or non-zero when the
    // service is not registered.
    virtual int unregisterService(Service *service, std::string_view url) = 0;
};

}  // namespace hudp

#endif
