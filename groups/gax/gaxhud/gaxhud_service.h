#ifndef INCLUDED_GAXHUD_SERVICE
#define INCLUDED_GAXHUD_SERVICE

// The script class "Service": a script's handle to one network service,
// made by the service factory (gaxhud_servicefactory.h) around a service
// written in script (gaxhud_scriptservice.h) and registered on domains by
// the script network interface (gaxhud_interface.h), which shares the
// handle's `service()`.  Its four methods hand a request, a session or a
// cancellation straight to the wrapped service, with the native objects
// behind the script arguments, so one script service can pass work on to
// another.
//
// Dispose (through the disposables registry or the engine's teardown)
// detaches the script service from its script; the wrapped service itself
// stays, as registrations may still share it.  Every method then fails with
// DISPOSED_OBJECT "The object has already been garbage collected.".
//
// Thread safety: the script thread.
//
//   kyrma::ManagedPtr<zukp::ScriptObject> object = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxhud::Service>(
//                   allocator, engine, std::move(service), registry,
//                   allocator));

#include <zuki_adaptedobject.h>

#include <kyrma_managedptr.h>

#include <memory>
#include <string_view>

namespace hudp {
class Service;
}

namespace gaxhud {

class ScriptService;

class Service : public zuki::AdaptedObject<Service, Service> {
  public:
    // A handle of `engine` taking over `service`, entered in `registry`
    // (may be null); memory from `basicAllocator` (null: the default).
    Service(zukp::Engine                    *engine,
            kyrma::ManagedPtr<hudp::Service> service,
            zukp::DisposablesRegistry       *registry,
            kyrma::Allocator                *basicAllocator = nullptr);

    // Releases the handle's share of the service; does not dispose.
    ~Service() override;

    // "Service": requestCanceled, sessionClosed, openSession,
    // handleRequest.
    static void blueprint(zukt::Blueprint *blueprint);

    // Detaches the script service, then the base's dispose.  Idempotent.
    void dispose() override;

    // What the script service keeps alive (its implementation and open
    // sessions), while attached.
    void getReferences(
                  std::pmr::vector<zukp::ScriptObject *> *references) override;

    // The wrapped service, shared by registrations.
    const std::shared_ptr<hudp::Service> &service() const { return d_service; }

    // The wrapped service as a script service; null for another kind and
    // after dispose.
    ScriptService *scriptService() const { return d_scriptService_p; }

    // ---- script members
    void requestCanceled(zukt::CallContext *context, const zuku::Reader &request);
    void sessionClosed(zukt::CallContext *context, const zuku::Reader &session);
    int  openSession(zukt::CallContext  *context,
                     std::string_view    url,
                     const zuku::Reader &session);
    int  handleRequest(zukt::CallContext  *context,
                       const zuku::Reader &request,
                       std::string_view    url,
                       const zuku::Reader &message);

  private:
    ScriptService                 *d_scriptService_p;
    std::shared_ptr<hudp::Service> d_service;
};

}  // namespace gaxhud

#endif
