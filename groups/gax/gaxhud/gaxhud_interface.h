#ifndef INCLUDED_GAXHUD_INTERFACE
#define INCLUDED_GAXHUD_INTERFACE

// The script class "Interface": a script application's door to the network
// interface.  Through it a script creates requesters (gaxhud_requester.h)
// and registers the services it made with the service factory
// (gaxhud_service.h) on domains.  One exists per script application: the
// application core makes it beside the "ServiceFactory" and defines it as
// the property "interface" of the module "hud".
//
// - createRequester(callback): a "Requester" whose events reach the
//   function `callback`; "object" or "function" type errors, UNSPECIFIED
//   "Unable to create requester" when the network makes none.
// - registerService(domain, service, options): the domain goes to the
//   network exactly as given; without options (undefined or null) the
//   short registration (priority 0), else {priority: int} ("object" and
//   "int" type errors).  UNSPECIFIED "Unable to register service" when
//   refused.  Each success is recorded as the pair (domain, service).
// - unregisterService(service, domain): UNSPECIFIED "Unable to unregister
//   service" when refused; a success removes every equal recorded pair.
//
// Dispose unregisters every recorded pair (results ignored).  The
// collection hook reports the live correlator objects of the requesters
// made here and, once per recorded pair, the Service's script object.  The
// network interface is lent and outlives this object.  Log category
// "GAXHUD.INTERFACE".
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::Interface>(
//                   allocator, engine, network, factory, dispatcher,
//                   registry, allocator));

#include <gaxhud_correlatorregistry.h>

#include <zuki_adaptedobject.h>

#include <hudp_interface.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxhud {

class Service;

class Interface : public zuki::AdaptedObject<Interface, hudp::Interface> {
  public:
    // An interface of `engine` over `network` (lent), making objects with
    // `objectFactory` (not owned) and running requester events through
    // `dispatcher` (the script thread's), entered in `registry` (may be
    // null); memory from `basicAllocator` (null: the default).
    Interface(zukp::Engine                                 *engine,
              hudp::Interface                              *network,
              zuki::ObjectFactory                          *objectFactory,
              const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
              zukp::DisposablesRegistry                    *registry,
              kyrma::Allocator *basicAllocator = nullptr);

    ~Interface() override;

    // "Interface": createRequester, registerService, unregisterService.
    static void blueprint(zukt::Blueprint *blueprint);

    // Unregisters every recorded pair, then the base's dispose.
    // Idempotent.
    void dispose() override;

    // The registry's live correlator objects, then one Service object per
    // recorded pair.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    CorrelatorRegistry &correlatorRegistry() { return d_correlatorRegistry; }

    // The number of recorded pairs.
    int numRegistrations() const
    {
        return static_cast<int>(d_registeredServices.size());
    }

    // ---- script members
    kyrma::ManagedPtr<zukp::ScriptObject> createRequester(
                                             zukt::CallContext *context,
                                             const kemd::Datum &callback);
    void registerService(zukt::CallContext  *context,
                         std::string_view    domain,
                         const zuku::Reader &service,
                         const zuku::Reader &options);
    void unregisterService(zukt::CallContext  *context,
                           const zuku::Reader &service,
                           std::string_view    domain);

  private:
    // (domain as given, handle): by domain, then by the handle's address.
    typedef std::pair<std::pmr::string, Service *> Registration;
    struct RegistrationLess {
        bool operator()(const Registration &lhs, const Registration &rhs) const
        {
            if (lhs.first != rhs.first) {
                return lhs.first < rhs.first;
            }
            return std::less<Service *>()(lhs.second, rhs.second);
        }
    };
    typedef std::pmr::multiset<Registration, RegistrationLess> Registrations;

    CorrelatorRegistry                     d_correlatorRegistry;
    zuki::ObjectFactory                   *d_objectFactory_p;
    Registrations                          d_registeredServices;
    std::shared_ptr<mefp::EventDispatcher> d_dispatcher;
};

}  // namespace gaxhud

#endif
