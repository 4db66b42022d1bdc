#ifndef INCLUDED_MEJM_DATAMODELCONTEXT
#define INCLUDED_MEJM_DATAMODELCONTEXT

// The root object of a script application's data layer.  It owns the
// services every data-layer object shares (a timer service adapter as node
// 2 and a token provider service as node 3; the context itself is node 1),
// keeps the host's clock, time-zone, number-format and subscription
// functions to hand down, keeps the dependency graph of its objects (ids
// from 4 upward, never reused; an edge from A to B means B depends on A)
// and tells its observers of every change in registration order, keeps
// the objects to dispose with it, reports transaction errors through the
// script function the application installs, and records the application's
// data-layer calls into a trace archive while it is asked to.
//
// Recording: `launchRecorder` (or `configureApplication`, driven by the
// control file of the application in the recording directory) sets the
// archive path and level; the session is made lazily by the next
// `createNode`, `debugSession` or `recordingLevel`, so that only objects
// constructed afterwards record.
//
// Ids that name no node given to `link`, `unlink`, `setNodeObject` and
// `removeNode` are ignored (logged at DEBUG): the graph stays intact.
//
// Thread safety: the script thread only; nothing is locked.  The archive's
// own writer thread takes the records from there.
//
//   mejm::DatamodelContext context(engine, subscriptions, userZone, utc,
//                                  local, formatter, timers, dispatcher,
//                                  registry, tempDir, allocator);
//   int id = context.createNode();          // 4
//   context.link(id, context.createNode()); // 5 depends on 4
//   context.dispose();

#include <mejgc_context.h>
#include <mejp_disposablecontext.h>

#include <zuki_adaptedobject.h>
#include <zukp_garbagecollectable.h>

#include <kemt_datetime.h>
#include <kyrma_managedptr.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kyrma {
class Allocator;
}
namespace mefm {
class SimpleEventDispatcher;
}
namespace mefp {
class EventDispatcher;
class SubscriptionManager;
class TimerService;
}
namespace meji {
class NodesRegistry;
class TimerServiceAdapter;
class TokenProviderService;
}
namespace mejmoq {
class MoqBrokerManager;
}
namespace mejp {
class Disposable;
class MoqService;
class RtdService;
}
namespace mejrtd {
class RtdServiceManager;
}
namespace tucp {
class Session;
}
namespace zukt {
class Blueprint;
}
namespace zukp {
class DisposablesRegistry;
class Engine;
class ScriptObject;
}

namespace mejm {

class InstrumentorManager;

class DatamodelContext
: public zuki::AdaptedObject<DatamodelContext, DatamodelContext,
                             zukp::GarbageCollectable>,
  public mejgc::Context,
  public mejp::DisposableContext {
  public:
    typedef std::function<kyrma::ManagedPtr<mefp::SubscriptionManager>(
                                                      std::string_view name)>
                                                SubscriptionManagerFunction;
    typedef std::function<void(std::string *zoneId)> UserTimeZoneFunction;
    typedef std::function<std::int64_t()>            UtcClock;
    typedef std::function<kemt::Datetime()>          LocalClock;
    typedef std::function<bool(char       *buffer,
                               const char *format,
                               const double *value,
                               int          bufferSize)>
                                                     NumberFormatter;
    // The machine's wall clock, read for the stamp of archive names.
    typedef std::function<std::time_t()>             WallClock;

    // The code of a failed recorder call.
    static constexpr int k_CALL_FAILED = 1;

    DatamodelContext(zukp::Engine                         *engine,
                     const SubscriptionManagerFunction    &subscriptionManagers,
                     const UserTimeZoneFunction           &userTimeZone,
                     const UtcClock                       &utcClock,
                     const LocalClock                     &localClock,
                     const std::optional<NumberFormatter> &numberFormatter,
                     mefp::TimerService                   *hostTimers,
                     mefp::EventDispatcher                *eventDispatcher,
                     zukp::DisposablesRegistry            *registry,
                     const std::optional<std::string>     &recordingDirectory,
                     kyrma::Allocator *basicAllocator = nullptr);
    DatamodelContext(const DatamodelContext &)            = delete;
    DatamodelContext &operator=(const DatamodelContext &) = delete;

    // Does not run the dispose work (`dispose` does).
    ~DatamodelContext() override;

    // The blueprint function of the script class "DatamodelContext"
    // (mejm_contextscriptclass.h).
    static void registerScriptMethods(zukt::Blueprint *blueprint);

    // ---- zukp::Disposable: once; leaves the registry, then the dispose
    // work: registered disposables, the services, every node (objects
    // told their context is gone, no observer told), the recording.
    void dispose() override;

    // ---- zukp::GarbageCollectable
    void getReferences(std::pmr::vector<zukp::ScriptObject *> *references)
                                                                      override;
    void scriptObjectCollected() override;

    // ---- mejgc::Context
    void addObserver(mejgc::ContextObserver *observer) override;
    void removeObserver(mejgc::ContextObserver *observer) override;
    int  createNode() override;
    void removeNode(int id) override;
    void link(int from, int to) override;
    void unlink(int from, int to) override;
    void setNodeObject(int id, mejgc::Object *object) override;
    int  numNodes() const override;
    kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> nodes() const override;
    mejgc::ContextNode *findNode(int id) const override;
    zukp::ScriptObject *scriptHandle() const override;
    const std::shared_ptr<tucp::Session> &debugSession() override;
    int  recordingLevel() override;

    // Without a transaction error function: nothing.  Otherwise calls it
    // with `message` as a string; when it returns an error datum, throws
    // `zukt::ConversionException` with code 1 and the error's message.
    void reportError(std::string_view message) override;

    // ---- mejp::DisposableContext
    void registerDisposable(mejp::Disposable *disposable) override;
    void unregisterDisposable(mejp::Disposable *disposable) override;

    // ---- recorder

    // Starts a recording into the archive `name` ("tag:file") under the
    // recording directory's "Timeline" folder at the level `options`
    // selects.  0 with the archive file path in `*result`; 1
    // (k_CALL_FAILED) with the message in `*result` when a session
    // exists already ("serialization is already enabled!") or the path
    // cannot be made ("Unable to create 'Timeline' folder!").
    int launchRecorder(std::string      *result,
                       std::string_view  name,
                       std::string_view  options);

    // With a recording directory and a readable control file of
    // `application` in it: counts the control file down and launches a
    // recording named after the application and the local time with the
    // file's word as options.  Anything missing or bad: nothing (logged
    // where it is bad).
    void configureApplication(std::string_view application);

    // Closes the archive of the session (its writer finishes the file);
    // the session stays, recording nothing.
    void stopRecorder();

    // Records a MARKER call "MARKER" with the string argument "name" at
    // levels 2 and 3.
    void recordMarker(std::string_view text);

    // ---- switches and small members

    // The node id of the service `name` ("DataLayer" 1, "TokenProvider"
    // 3, exact): 0, or 1 for any other name.
    int getServiceId(int *id, std::string_view name) const;

    // The transaction error function (not owned; null: none).
    void setTransactionErrorFunction(zukp::ScriptObject *function);
    void enableTlaSerialization() { d_tlaSerialization = true; }
    bool isTlaSerialization() const { return d_tlaSerialization; }
    void enableTerminalDataSourceTime(bool on) { d_terminalDataSourceTime = on; }
    bool isTerminalDataSourceTime() const { return d_terminalDataSourceTime; }

    // Replaces the clock of the archive stamps (tests).
    void setWallClock(const WallClock &clock) { d_wallClock = clock; }

    // ---- what the context hands down

    const SubscriptionManagerFunction &subscriptionManagerFunction() const
    {
        return d_subscriptionManagers;
    }
    const UserTimeZoneFunction &userTimeZoneFunction() const
    {
        return d_userTimeZone;
    }
    const UtcClock   &utcClock() const { return d_utcClock; }
    const LocalClock &localClock() const { return d_localClock; }
    const std::optional<NumberFormatter> &numberFormatter() const
    {
        return d_numberFormatter;
    }
    mefp::EventDispatcher *eventDispatcher() const { return d_dispatcher_p; }

    // The dispatcher that runs events at once, made on first request.
    mefp::EventDispatcher *replayEventDispatcher();

    const std::shared_ptr<meji::TimerServiceAdapter> &timerService() const
    {
        return d_timers;
    }
    const std::shared_ptr<meji::TokenProviderService> &tokenProvider() const
    {
        return d_tokens;
    }
    const std::shared_ptr<InstrumentorManager> &instrumentorManager() const
    {
        return d_instrumentorManager;
    }

    int contextNodeId() const { return d_contextNodeId; }

    // The real-time-data service that wraps each new model's environment
    // (null: none, the model keeps its environment unwrapped).  The
    // context's own (`rtdServiceManager`) unless another was installed;
    // the service's owner keeps it alive while models are made.
    mejp::RtdService *rtdService() const { return d_rtdService_p; }
    void setRtdService(mejp::RtdService *service) { d_rtdService_p = service; }
    const std::string &recordingPath() const { return d_recordingPath; }
    bool isDebug() const { return d_debug; }

    // The context's own real-time-data service: every environment is
    // driven by the context's timers and clocks and gets its subscription
    // source from the subscription function ("meju-datalayer").
    mejrtd::RtdServiceManager *rtdServiceManager() const { return d_rtd.get(); }

    // The broker service of the context's subscription tables; cleared
    // when the context is disposed.
    mejp::MoqService *moqService() const;
    mejmoq::MoqBrokerManager *brokerManager() const { return d_moq.get(); }

  private:
    static kyrma::Allocator *contextAllocator(kyrma::Allocator *given);

    // Makes the archive and the session from the recording path, or gives
    // up the recording.
    void createSession();
    void createSessionIfLaunched();

    void disposeWork();

    template <class FUNCTION>
    void notify(const FUNCTION &function);

    kyrma::ManagedPtr<meji::NodesRegistry>        d_registry;
    int                                           d_contextNodeId;
    SubscriptionManagerFunction                   d_subscriptionManagers;
    UserTimeZoneFunction                          d_userTimeZone;
    UtcClock                                      d_utcClock;
    LocalClock                                    d_localClock;
    std::optional<NumberFormatter>                d_numberFormatter;
    std::shared_ptr<meji::TimerServiceAdapter>    d_timers;
    std::shared_ptr<meji::TokenProviderService>   d_tokens;
    mefp::EventDispatcher                        *d_dispatcher_p;
    kyrma::ManagedPtr<mefm::SimpleEventDispatcher> d_replayDispatcher;
    std::pmr::unordered_set<mejp::Disposable *>   d_disposables;
    std::pmr::vector<mejgc::ContextObserver *>    d_observers;
    zukp::ScriptObject                           *d_transactionErrorFunction_p;
    std::optional<std::string>                    d_recordingDirectory;
    std::string                                   d_recordingPath;
    std::shared_ptr<tucp::Session>                d_session;
    int                                           d_level;
    bool                                          d_debug;
    std::shared_ptr<tucp::Session>                d_debugSession;
    std::shared_ptr<InstrumentorManager>          d_instrumentorManager;
    bool                                          d_disposed;
    bool                                          d_tlaSerialization;
    bool                                          d_terminalDataSourceTime;
    WallClock                                     d_wallClock;
    kyrma::ManagedPtr<mejmoq::MoqBrokerManager>   d_moq;
    kyrma::ManagedPtr<mejrtd::RtdServiceManager>  d_rtd;
    mejp::RtdService                             *d_rtdService_p = nullptr;
};

}  // namespace mejm

#endif
