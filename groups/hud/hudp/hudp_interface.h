#ifndef INCLUDED_HUDP_INTERFACE
#define INCLUDED_HUDP_INTERFACE

// The server side of the network interface: services register for URL
// domains and receive the sessions and requests sent to them.  Any thread
// may call; implementations guard their state with their own lock.
//
//   interface->registerService("debugger", std::move(service));
//   ...
//   interface->unregisterService(servicePointer, "debugger");

#include <hudt_registrationoptions.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace hudp {

class Service;

class Interface {
  public:
    virtual ~Interface();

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
