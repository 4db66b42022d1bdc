#ifndef INCLUDED_GAXA_APPLICATIONADAPTER
#define INCLUDED_GAXA_APPLICATIONADAPTER

// The script class "ApplicationAdapter": one script application as scripts
// see it.  Scripts run it, read its status, terminate it, read its exit
// code and message once it has terminated, and register functions that are
// called with (adapter object, new status) on every status change.
//
// Two kinds: an owning adapter destroys its application with itself (made
// when a script creates a new application); a non-owning adapter only
// wraps a running application (an application's own bootstrap context)
// and stays silent when that application reaches TERMINATED (1).
//
// Observer ids count from 1 and are never reused.  Observers are called in
// id order; one removed during a notification is skipped when not yet
// reached (its entry is emptied and erased when the visit ends), and one
// added then is called when its id comes later.  Disposal terminates an
// application that is neither terminating nor terminated, with (1,
// "disposed").
//
// Thread safety: the script thread only (status changes arrive there).
//
//   kyrma::ManagedPtr<zukp::ScriptObject> o = zuki::FactoryUtil::create(
//       engine, kyrma::ManagedPtrUtil::make<gaxa::ApplicationAdapter>(
//                   a, engine, registry, std::move(application), a));

#include <zuki_adaptedobject.h>

#include <gaxp_application.h>

#include <kyrma_managedptr.h>

#include <cstdint>
#include <map>
#include <memory_resource>
#include <string_view>
#include <vector>


namespace gaxa {

class ApplicationAdapter
: public zuki::AdaptedObject<ApplicationAdapter, gaxp::Application> {
  public:
    // An owning adapter of `application`.
    ApplicationAdapter(zukp::Engine                        *engine,
                       zukp::DisposablesRegistry           *registry,
                       kyrma::ManagedPtr<gaxp::Application> application,
                       kyrma::Allocator                    *basicAllocator);

    // A non-owning adapter of `*application`, which must outlive the
    // adapter's disposal (or destruction).
    ApplicationAdapter(zukp::Engine              *engine,
                       zukp::DisposablesRegistry *registry,
                       gaxp::Application         *application,
                       kyrma::Allocator          *basicAllocator);

    // Leaves the application's observers when not disposed, then releases
    // what is held.
    ~ApplicationAdapter() override;

    // The class description: "ApplicationAdapter" and its methods.
    static void blueprint(zukt::Blueprint *blueprint);

    // The application adapter behind the script value `value` reads;
    // anything else raises the reader's conversion error, whose wanted
    // type is this class's run-time type name.
    static ApplicationAdapter *asApplicationAdapter(const zuku::Reader &value);

    // Once: terminates a live application with (1, "disposed"), leaves its
    // observers, forgets the script observers, then disposes as every
    // adapted object does (an owning adapter destroys the application).
    void dispose() override;

    // Reports every observer function, so that they live with the adapter.
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                    override;

    // ---- script members

    int  run(zukt::CallContext  *context,
             std::string_view    bootstrapMode,
             const kemd::Datum  &options,
             std::string_view    appBundleName,
             std::string_view    appBundleVersion,
             std::string_view    appEntryPoint,
             const kemd::Datum  &arguments);
    void terminate(std::int64_t exitCode, std::string_view message);
    int  status() const;
    int  registerObserver(const zuku::Reader &callback);
    void unregisterObserver(int id);
    kemd::Datum exitCode(kemd::ManagedDatum *result) const;
    kemd::Datum exitMessage(kemd::ManagedDatum *result) const;

    bool isOwning() const { return d_owning; }
    int  numObservers() const { return int(d_observers.size()); }

  private:
    // The body of both: an adapter of `application` that destroys it when
    // `owning`.
    ApplicationAdapter(zukp::Engine                        *engine,
                       zukp::DisposablesRegistry           *registry,
                       kyrma::ManagedPtr<gaxp::Application> application,
                       bool                                 owning,
                       kyrma::Allocator                    *basicAllocator);

    typedef kyrma::ManagedPtr<zukp::ScriptObject> Function;
    typedef std::pmr::map<int, Function>         ObserverMap;

    // Registers the adapter's own observer with the application.
    void observeApplication();

    // The adapter's own observer: tells the script observers of `status`.
    void notify(int status);

    // Whether the application terminated or is terminating.
    bool hasTerminated() const;

    ObserverMap           d_observers;
    std::pmr::vector<Function> d_removed;  // emptied during a notification
    int                   d_lastObserverId;
    bool                  d_notifying;
    int                   d_applicationObserverHandle;
    bool                  d_owning;
};

}  // namespace gaxa

#endif
