#ifndef INCLUDED_GAXHUD_SERVICEFACTORY
#define INCLUDED_GAXHUD_SERVICEFACTORY

// The script class "ServiceFactory" and the options it takes.  A script
// offers a network service by handing `create` an object with the four
// handler functions requestCanceled, sessionClosed, openSession and
// handleRequest; it gets back a "Service" (gaxhud_service.h) over a new
// service written in script (gaxhud_scriptservice.h), which it registers on
// domains through the script network interface.  One factory exists per
// script application: the application core makes it beside the "Interface"
// and defines it as the property "serviceFactory" of the module "hud".
//
// `create(implementation, options)`:
// - implementation: a script object ("object" type error otherwise) whose
//   handlers are checked in the order above; the first one missing or not a
//   function fails with UNSPECIFIED_ERROR "<name> in object is not a
//   function".  The handlers are looked up again at every call.
// - options: undefined or null (the defaults), or a record
//   {timeRequests: bool} (`ScriptServiceOptions`); anything else a type
//   error naming "map", a timeRequests neither undefined nor a boolean one
//   naming "bool".
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::ServiceFactory>(
//                   allocator, engine, factory, dispatcher, registry,
//                   allocator));

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <optional>

namespace mefp {
class EventDispatcher;
}
namespace zuki {
class ObjectFactory;
}

namespace gaxhud {

// What a script service is made with.
struct ScriptServiceOptions {
    // Whether every request carries a stopwatch started at receipt.
    bool d_timeRequests = false;

    // The options of the script value `reader` reads: empty for undefined
    // or null; raises the binding layer's conversion error (UNEXPECTED_TYPE)
    // naming "map" for a value that is no record and "bool" for a
    // timeRequests that is neither undefined nor a boolean.
    static std::optional<ScriptServiceOptions> read(const zuku::Reader &reader);
};

class ServiceFactory : public zuki::AdaptedObject<ServiceFactory, ServiceFactory> {
  public:
    // A factory of `engine` whose services run their script work through
    // `dispatcher` (the script thread's) and make objects with
    // `objectFactory` (both not owned, outliving every service), entered in
    // `registry` (may be null); memory from `basicAllocator` (null: the
    // default).
    ServiceFactory(zukp::Engine                                 *engine,
                   zuki::ObjectFactory                          *objectFactory,
                   const std::shared_ptr<mefp::EventDispatcher> &dispatcher,
                   zukp::DisposablesRegistry                    *registry,
                   kyrma::Allocator *basicAllocator = nullptr);

    ~ServiceFactory() override;

    // "ServiceFactory": create.
    static void blueprint(zukt::Blueprint *blueprint);

    // ---- script members
    kyrma::ManagedPtr<zukp::ScriptObject> create(
                                         zukt::CallContext  *context,
                                         zukp::ScriptObject *implementation,
                                         const zuku::Reader &options);

  private:
    zuki::ObjectFactory                   *d_objectFactory_p;
    std::shared_ptr<mefp::EventDispatcher> d_dispatcher;
};

}  // namespace gaxhud

#endif
