#ifndef INCLUDED_GAXM_SCRIPTAPPLICATION
#define INCLUDED_GAXM_SCRIPTAPPLICATION

// One running script application: it owns a share of a script engine, a
// kernel module whose object container holds the services of its
// `gaxt::ApplicationContext`, and its start parameters.  Running it
// resolves the versions of the bundles it needs (only when its loader
// configuration downloads bundles), builds its bundle loader and asks it
// for the bootstrap bundle; the bootstrap step then runs "bootstrap.js".
// Termination, with an exit code and a message, notifies the observers
// (TERMINATING, then TERMINATED) and the creator's dead notifier.
//
// Use: the creator keeps the application in a shared pointer, gives it
// that pointer as its weak self (`setWeakSelf`), its error reporter and
// an observer, calls `setBootstrapBundle` and then `run` once.
//
// Services are registered at construction, in this order: the context
// copy "applicationContext", "blobBufferFactory", "hudInterface",
// "bundleDownloader", "memoryBundle" (co-owned), "objectFactory",
// "persistentCache", "processHandleFactory", "resolver", "scriptCache",
// "statContextManager", "timerService", "transport",
// "transportOptionsLoader", then "processCreator" and
// "reliableTimerService" only when present, all lent but the memory
// bundle, and last the application's own `mefm::ManagedEventDispatcher`
// "dispatcher" (with an alias as `mefp::EventDispatcher`), whose stop
// function detaches it.  Every event of that dispatcher runs with this
// application current (`gaxi::CurrentApplicationScope`).
//
// `run` returns 0 when the start is under way, -1 after a logged failure
// and rc * 10 - 1 when the container fails to start with rc.  Failures
// after `run` returned terminate with code 1: "Failed to resolve versions:
// <error>", "Error building loader", "Error loading bootstrap bundle", or
// those of the bootstrap step.
//
// Completions of the resolver and the bundle loader may come from any
// thread; they copy what they got and dispatch it through the managed
// dispatcher, which drops it once the application terminated or was
// destroyed (the destructor detaches the dispatcher first).  A resolver
// that answers more than once is heard once: later answers are logged and
// dropped.
//
// The bootstrap step (`onBootstrapLoaded`) refuses a failed load (code 1,
// "Failed to load bootstrap bundle: <error>") and a bundle that arrives
// after termination; with a loaded bundle it makes a fresh context whose
// global "kernel" is the kernel module's object, fills that object
// (`buildBootstrapContext`, see gaxm_kernelobjectutil.h for its keys),
// becomes STARTING, compiles "bootstrap.js" once per bundle name and
// version into the script cache (key name "-" version ":bootstrap.js"),
// runs it and calls the function it evaluates to with the kernel object,
// a "BundleAdapter" over the bundle and the bundle's descriptor map.
// Failures terminate with code 1: "Failed to load script", "Failed to
// compile script: <error>", "Failed to execute script: <error>",
// "Bootstrap script did not return a function".  The bootstrap script then
// says "applicationStarted" (RUNNING) through the kernel object.
//
// Logs to the category "GAXM.SCRIPTAPPLICATION".  Thread safety: the
// script thread, except `weakSelf`, `metadata` and the name accessors,
// which the watchdog may read while the application is current.
//
//   auto app = std::make_shared<gaxm::ScriptApplication>(
//                  std::move(engine), context, deadNotifier, allocator);
//   app->setWeakSelf(app);
//   app->setBootstrapBundle();
//   app->run("basic", options, "trade", "2", "main", arguments);

#include <gaxp_application.h>

#include <gaxi_appobserverregistry.h>
#include <gaxt_applicationcontext.h>
#include <gaxt_appmetadata.h>
#include <gaxt_module.h>
#include <gaxt_moduleconfiguration.h>

#include <hlzt_resolvedbundle.h>

#include <kemd_manageddatum.h>
#include <kemmt_threadpool.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace hlzp {
class Bundle;
class BundleLoader;
}
namespace hlzt {
class BundleDescriptor;
struct Resolution;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class ManagedEventDispatcher;
class ManagedEventDispatcher_Data;
}
namespace moxu {
class ObjectContainer;
}
namespace zukp {
class Context;
class Engine;
class ScriptObject;
}

namespace gaxm {

class ScriptApplication : public gaxp::Application {
  public:
    // The record an application is created with, as the terminal
    // environment names it.
    typedef gaxt::ApplicationContext Configuration;

    // Called with the application once it has terminated; its result is
    // `terminate`'s.
    typedef std::function<int(gaxp::Application *)> DeadNotifier;

    typedef std::pmr::vector<hlzt::ResolvedBundle> BundleVersions;

    // An application over `engine` (taken over) and a copy of `context`;
    // `allocator` null: the default allocator.
    ScriptApplication(kyrma::ManagedPtr<zukp::Engine> engine,
                      const gaxt::ApplicationContext &context,
                      const DeadNotifier             &deadNotifier,
                      kyrma::Allocator               *allocator = nullptr);
    ScriptApplication(const ScriptApplication &)            = delete;
    ScriptApplication &operator=(const ScriptApplication &) = delete;

    // Detaches the dispatcher, warns when still RUNNING, destroys the
    // container's objects, then releases the members, the kernel module
    // and the engine share last.
    ~ScriptApplication() override;

    // ---- set-up by the creator

    // The weak pointer `weakSelf` returns; set right after the shared
    // pointer exists.
    void setWeakSelf(const std::weak_ptr<ScriptApplication> &self);

    // Takes `reporter` over, releasing the previous one.
    void setErrorReporter(kyrma::ManagedPtr<gaxp::ErrorReporter> reporter);

    // The bootstrap bundle becomes "sys-client-bootstrap" version "1".
    void setBootstrapBundle();

    // ---- gaxp::Application

    int run(std::string_view   bootstrapMode,
            const kemd::Datum &options,
            std::string_view   bundleName,
            std::string_view   bundleVersion,
            std::string_view   entryPoint,
            const kemd::Datum &arguments) override;

    // The first call ends the application (see the class comment) and
    // returns the dead notifier's result (0 without one); later calls
    // return the status and do nothing else.
    int terminate(std::int64_t code, std::string_view message) override;

    int  registerObserver(const Observer &observer) override;
    void unregisterObserver(int id) override;

    int          status() const override { return d_status; }
    std::int64_t exitCode() const override { return d_exitCode; }
    void         exitMessage(std::pmr::string *result) const override;

    gaxt::AppMetadata *metadata() override { return &d_metadata; }

    const std::pmr::string &bundleName() const override { return d_bundleName; }
    const std::pmr::string &bundleVersion() const override
    {
        return d_bundleVersion;
    }
    const std::pmr::string &entryPoint() const override { return d_entryPoint; }

    zukp::DisposablesRegistry *disposablesRegistry() override;
    gaxp::ErrorReporter       *errorReporter() override;
    zukp::ScriptObject        *scriptObject() override;
    std::weak_ptr<gaxp::Application> weakSelf() const override;

    // The start options.
    const kemd::Datum &options() const { return d_options.datum(); }

    // ---- steps that run on the script thread through the dispatcher

    // The resolver's answer: terminates on an error, else keeps the
    // versions and the key and goes on to the loader step.
    void onVersionsResolved(std::string_view        error,
                            const hlzt::Resolution &resolution);

    // The bootstrap step: the loader's answer for the bootstrap bundle.
    void onBootstrapLoaded(int                                  status,
                           std::string_view                     error,
                           const std::shared_ptr<hlzp::Bundle> &bundle,
                           const hlzt::BundleDescriptor        &descriptor);

    // Fills the kernel object for `context`, the context "bootstrap.js"
    // runs in: the per-application globals, the sub-modules "hud",
    // "channel" and "stats", the keys from "bundleLoader" to
    // "applicationMetadata" and the scoped modules; then starts the kernel
    // module.
    void buildBootstrapContext(const std::shared_ptr<zukp::Context> &context);

    // ---- what the kernel object's functions do

    // Keeps a strong handle on `handler` (null: none) as the error handler,
    // releasing the previous one.
    void setErrorHandler(zukp::ScriptObject *handler);

    // The error handler, or null.
    zukp::ScriptObject *errorHandler() const { return d_errorHandler.get(); }

    // "reportGenericError": `error` a map or script object with the
    // optional members "message", "stack" (strings) and "isFatal" (bool);
    // a member of another type counts as absent.  Never fails.
    void reportGenericError(const kemd::Datum &error);

    // RUNNING and the observers notified, unless RUNNING already.
    void applicationStarted();

    // "readLine": writes `prompt` ("> " when empty) to standard output,
    // flushes, keeps `callback` and has the pool read one line from
    // descriptor 0; the line (without its end) reaches `callback` through
    // the context's dispatcher, also after termination.
    void readLine(zukp::ScriptObject *callback, std::string_view prompt);

    // "executeCommand": keeps `callback` and has the pool run `command`
    // (`moxs::ProcessUtil::executeCommand`); (result code, text) reach
    // `callback` through the managed dispatcher, so not after termination.
    void executeCommand(std::string_view command, zukp::ScriptObject *callback);

    // The completions of those two on the script thread: the callback kept
    // under `key` is called and released.  A key without a callback does
    // nothing.
    void deliverLine(unsigned key, std::string_view line);
    void deliverCommandResult(unsigned key, int code, std::string_view text);

    // The number of callbacks kept for completions still to come.
    int numPendingCallbacks() const { return int(d_callbacks.size()); }

    // The script object of the application's own adapter ("application").
    void setScriptObject(kyrma::ManagedPtr<zukp::ScriptObject> object);

    // The context "bootstrap.js" ran in (null before the bootstrap step
    // and after termination).
    const std::shared_ptr<zukp::Context> &bootstrapContext() const
    {
        return d_bootstrapContext;
    }

    // ---- what the bootstrap context and tests read

    gaxt::Module                   &kernel() { return d_kernel; }
    moxu::ObjectContainer          &container() { return d_kernel.container(); }
    zukp::Engine                   *engine() const { return d_engine.get(); }
    const gaxt::ApplicationContext &applicationContext() const
    {
        return d_applicationContext;
    }
    gaxt::ApplicationConfiguration &configBuffer() { return d_configBuffer; }
    const BundleVersions &bundleVersions() const { return d_bundleVersions; }
    const std::pmr::string &resolutionKey() const { return d_resolutionKey; }
    const std::pmr::string &bootstrapBundleName() const
    {
        return d_bootstrapBundleName;
    }
    const std::pmr::string &bootstrapBundleVersion() const
    {
        return d_bootstrapBundleVersion;
    }
    const std::pmr::string &bootstrapMode() const { return d_bootstrapMode; }
    const kemd::Datum      &arguments() const { return d_arguments.datum(); }
    const std::shared_ptr<hlzp::BundleLoader> &bundleLoader() const
    {
        return d_bundleLoader;
    }
    const std::shared_ptr<hlzp::Bundle> &bootstrapBundle() const
    {
        return d_bootstrapBundle;
    }
    const std::shared_ptr<mefm::ManagedEventDispatcher> &dispatcher() const
    {
        return d_dispatcher;
    }
    kemmt::ThreadPool &threadPool() { return d_threadPool; }
    kyrma::Allocator  *allocator() const { return d_allocator_p; }

    // ---- the bundle versions' script form

    // Converts the array `value` element by element (keys "name",
    // "ratedVersion", "minimumVersion", "hash") and appends the records to
    // `*result`.  0; -1 with the conversion error in `*error` for a value
    // that is not an array (`*result` unchanged) or at the first element
    // that does not convert (the elements before it stay appended).
    static int bundleVersionsFromDatum(BundleVersions     *result,
                                       kemd::ManagedDatum *error,
                                       const kemd::Datum  &value);

    // "[" and a line end, each version at level 1 (4 spaces per level),
    // "]" and a line end, then flushes; nothing on a bad stream.
    static std::ostream &printBundleVersions(std::ostream         &stream,
                                             const BundleVersions &versions);

  private:
    // name "-" version ":" entry point.
    std::string applicationName() const;

    void setStatus(int status);

    // Fills `d_bundleVersions` from the options' "versions"; true when it
    // did.
    bool versionsFromOptions();

    // Asks the resolver for the versions; 0, or -1 (logged).
    int requestDependencies();

    void loaderStep();

    // Keeps a strong handle on `callback` under a new key.
    unsigned keepCallback(zukp::ScriptObject *callback);

    // Moves the callback kept under `key` out of the table into
    // `*callback`; false when none is kept under it.
    bool takeCallback(kyrma::ManagedPtr<zukp::ScriptObject> *callback,
                      unsigned                               key);

    // Members in reverse order of their release: the engine share goes
    // last, the weak self first.
    kyrma::Allocator                             *d_allocator_p;
    std::shared_ptr<zukp::Engine>                 d_engine;
    gaxt::Module                                  d_kernel;
    std::shared_ptr<zukp::Context>                d_bootstrapContext;
    // Callbacks of console reads and commands by key: the pool's jobs carry
    // only the key, so no script object is ever released off the script
    // thread.
    std::pmr::map<unsigned, kyrma::ManagedPtr<zukp::ScriptObject>> d_callbacks;
    unsigned                                      d_nextCallbackKey;
    std::shared_ptr<mefm::ManagedEventDispatcher> d_dispatcher;
    std::shared_ptr<mefm::ManagedEventDispatcher_Data> d_dispatcherData;
    gaxt::ApplicationContext                      d_applicationContext;
    gaxt::ApplicationConfiguration                d_configBuffer;
    BundleVersions                                d_bundleVersions;
    std::pmr::string                              d_resolutionKey;
    std::pmr::string                              d_bootstrapBundleName;
    std::pmr::string                              d_bootstrapBundleVersion;
    std::pmr::string                              d_bootstrapMode;
    kemd::ManagedDatum                            d_options;
    std::pmr::string                              d_bundleName;
    std::pmr::string                              d_bundleVersion;
    std::pmr::string                              d_entryPoint;
    kemd::ManagedDatum                            d_arguments;
    DeadNotifier                                  d_deadNotifier;
    std::shared_ptr<hlzp::BundleLoader>           d_bundleLoader;
    std::shared_ptr<hlzp::Bundle>                 d_bootstrapBundle;
    kyrma::ManagedPtr<gaxp::ErrorReporter>        d_errorReporter;
    kyrma::ManagedPtr<zukp::ScriptObject>         d_errorHandler;
    kyrma::ManagedPtr<zukp::ScriptObject>         d_applicationObject;
    gaxi::AppObserverRegistry                     d_observers;
    int                                           d_status;
    std::int64_t                                  d_exitCode;
    std::pmr::string                              d_exitMessage;
    kemmt::ThreadPool                             d_threadPool;
    gaxt::AppMetadata                             d_metadata;
    std::weak_ptr<ScriptApplication>              d_self;
};

}  // namespace gaxm

#endif
