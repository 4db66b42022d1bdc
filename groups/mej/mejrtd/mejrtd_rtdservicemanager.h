#ifndef INCLUDED_MEJRTD_RTDSERVICEMANAGER
#define INCLUDED_MEJRTD_RTDSERVICEMANAGER

// The real-time data service of one data-model context
// (`mejp::RtdService`): every computation environment of the context's
// models is handed to `createEnvironment`, which
// 1. gives it an event dispatcher of its own over the current target
//    dispatcher (`mefm::ManagedEventDispatcher`);
// 2. wraps it in a driver that ticks it every 250 ms: while the context
//    has a debug session a `mejrtd::SerializableLumoEnvironment`, which
//    records "lumo_compute" per tick and an empty "lumo_compute_end" per
//    compute step (kind FUNCTION at level 2, PROFILER at level 3; the
//    scope hook entered at every level); otherwise a plain
//    `meji::LumoEnvironment`, with a `mejrtd::TimeAccountingCallbackWrapper`
//    bracketing each event the dispatcher runs with the scope hook;
// 3. gives it its subscription source: from the installed override
//    (`createSubscriptionManager(nodeId)`; the factory is not called), or
//    else from the factory with client "meju-datalayer" and the model's
//    identity, and when that gives nothing a `mefm::NullSubscriptionManager`;
//    the environment's real-time subscription manager is made with the
//    name "mon";
// 4. while recording, makes a `meji::SubscriptionRecorder` the observer of
//    that manager;
// 5. when a compute-step callback is set (timer replay), installs a copy
//    as the environment's step callback instead of the recording one.
// The returned pointer is the driver; releasing it destroys the driver,
// which lets go of the environment.
//
// Overrides: `setOverride(override, dispatcher)` installs a replay or test
// service and the dispatcher of later environments; environments made
// before keep theirs.  The manager never calls an override that is gone:
// the replay and test objects install theirs through a
// `mejrtd::RtdOverrideInstallation`, which takes it out again when the
// object is disposed or destroyed (only if it is still the installed one),
// and the target dispatcher goes back to the context's.
//
// Thread safety: the script thread only.
//
//   mejrtd::RtdServiceManager rtd(context, context, factory, utc, current,
//                                 monotonic, timers, dispatcher, allocator);
//   context->setRtdService(&rtd);

#include <mejp_rtdservice.h>

#include <meji_lumoenvironment.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <string_view>

namespace kyrma {
class Allocator;
}
namespace mefm {
class SimpleEventDispatcher;
}
namespace mefp {
class EventDispatcher;
class SubscriptionManager;
}
namespace mejgc {
class Context;
}
namespace mejp {
class DisposableContext;
class RtdServiceOverride;
class TimerService;
}
namespace tucp {
class Session;
}

namespace mejrtd {

class RtdOverrideInstallation;

// The driver of a recording context: records every compute pass and every
// step of it on the context's debug session.
class SerializableLumoEnvironment : public meji::LumoEnvironment {
  public:
    static constexpr const char k_COMPUTE[]     = "lumo_compute";
    static constexpr const char k_COMPUTE_END[] = "lumo_compute_end";

    // As `meji::LumoEnvironment`, reading `context`'s recording level and
    // debug session once, then installing the step record as the
    // environment's step callback.
    SerializableLumoEnvironment(
                   mejgc::Context                               *context,
                   mejp::DisposableContext                      *disposables,
                   const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                   const UtcClock                               &utcClock,
                   const CurrentClock                           &currentClock,
                   const MonotonicClock                         &monotonicClock,
                   const std::shared_ptr<mejp::TimerService>    &timers,
                   int                                           nodeId,
                   kyrma::Allocator *basicAllocator = nullptr);

    ~SerializableLumoEnvironment() override;

    // Turns the recording off, then `meji::LumoEnvironment::dispose`.
    void dispose() override;

    // One compute pass inside a "lumo_compute" record.
    void compute() override;

    // The empty "lumo_compute_end" record of one compute step.
    void onComputeStep();

    int recordingLevel() const { return d_level; }

  private:
    std::shared_ptr<tucp::Session> d_session;
    int                            d_level;
    int                            d_nodeId;
    std::shared_ptr<bool>          d_alive;  // seen by the step callback
};

// Brackets each event dispatched to an environment of a context that does
// not record: the scope hook entered before and left after the event; an
// "RtdDispatchCallback" record around it when a session is given at level
// 2 or 3.  A bracket still open when the next begins (or when the wrapper
// goes) is closed first.
class TimeAccountingCallbackWrapper {
  public:
    static constexpr const char k_DISPATCH[] = "RtdDispatchCallback";

    TimeAccountingCallbackWrapper(std::shared_ptr<tucp::Session> session,
                                  int                            level,
                                  int                            nodeId);
    TimeAccountingCallbackWrapper(const TimeAccountingCallbackWrapper &) =
                                                                       delete;
    TimeAccountingCallbackWrapper &operator=(
                                  const TimeAccountingCallbackWrapper &) = delete;
    ~TimeAccountingCallbackWrapper();

    // Opens the bracket; releasing the result closes it.
    kyrma::ManagedPtr<void> enter();

  private:
    static void closeGuard(void *object, void *);
    void        close();

    std::shared_ptr<tucp::Session> d_session;
    int                            d_level;
    int                            d_nodeId;
    tucp::Session                 *d_callSession_p = nullptr;
    bool                           d_callClosed    = true;
    bool                           d_scopeClosed   = true;
};

class RtdServiceManager : public mejp::RtdService {
  public:
    // Makes the subscription source of an environment for `client` and the
    // model's identity (null: none); may return nothing.
    typedef std::function<kyrma::ManagedPtr<mefp::SubscriptionManager>(
                          std::string_view                  client,
                          const mejt::SubscriptionIdentity *identity)>
                                                 SubscriptionManagerFactory;
    typedef meji::LumoEnvironment::UtcClock       UtcClock;
    typedef meji::LumoEnvironment::CurrentClock   CurrentClock;
    typedef meji::LumoEnvironment::MonotonicClock MonotonicClock;
    typedef std::function<void()>                 ComputeStepCallback;

    static constexpr const char k_CLIENT[]       = "meju-datalayer";
    static constexpr const char k_MANAGER_NAME[] = "mon";

    // The service of `context` (not owned), whose drivers register with
    // `disposables` (not owned); events go to `targetDispatcher` (not
    // owned; null: run at once on the calling thread).
    RtdServiceManager(mejgc::Context                            *context,
                      mejp::DisposableContext                   *disposables,
                      const SubscriptionManagerFactory          &factory,
                      const UtcClock                            &utcClock,
                      const CurrentClock                        &currentClock,
                      const MonotonicClock                      &monotonicClock,
                      const std::shared_ptr<mejp::TimerService> &timers,
                      mefp::EventDispatcher                     *targetDispatcher,
                      kyrma::Allocator *basicAllocator = nullptr);
    RtdServiceManager(const RtdServiceManager &)            = delete;
    RtdServiceManager &operator=(const RtdServiceManager &) = delete;
    ~RtdServiceManager() override;

    // ---- mejp::RtdService
    kyrma::ManagedPtr<mejp::Disposable> createEnvironment(
                  const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                  const mejt::SubscriptionIdentity             *identity,
                  int                                           nodeId) override;

    // Installs `serviceOverride` (null: none), the target dispatcher kept.
    void setOverride(mejp::RtdServiceOverride *serviceOverride) override;

    // Installs `serviceOverride` and `dispatcher` (null: the context's) for
    // the environments made afterwards.
    void setOverride(mejp::RtdServiceOverride *serviceOverride,
                     mefp::EventDispatcher    *dispatcher);

    // Takes `serviceOverride` out when it is the installed one; the
    // target dispatcher goes back to the context's.
    void removeOverride(const mejp::RtdServiceOverride *serviceOverride);

    mejp::RtdServiceOverride *serviceOverride() const;
    mefp::EventDispatcher    *targetDispatcher() const;

    // What the context replaces when a timer replay is set up; drivers made
    // before keep what they were given.
    void setClocks(const UtcClock       &utcClock,
                   const CurrentClock   &currentClock,
                   const MonotonicClock &monotonicClock);
    void setComputeStepCallback(const ComputeStepCallback &callback)
    {
        d_computeStepCallback = callback;
    }

  private:
    friend class RtdOverrideInstallation;

    struct OverrideSlot {
        mejp::RtdServiceOverride *d_override_p   = nullptr;
        mefp::EventDispatcher    *d_dispatcher_p = nullptr;
    };

    kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager(
                                 const mejt::SubscriptionIdentity *identity,
                                 int                               nodeId);

    kyrma::Allocator                             *d_allocator_p;
    mejgc::Context                               *d_context_p;
    mejp::DisposableContext                      *d_disposables_p;
    SubscriptionManagerFactory                    d_factory;
    UtcClock                                      d_utcClock;
    CurrentClock                                  d_currentClock;
    MonotonicClock                                d_monotonicClock;
    std::shared_ptr<mejp::TimerService>           d_timers;
    mefp::EventDispatcher                        *d_contextDispatcher_p;
    kyrma::ManagedPtr<mefm::SimpleEventDispatcher> d_immediate;
    std::shared_ptr<OverrideSlot>                 d_override;
    ComputeStepCallback                           d_computeStepCallback;
};

// An override's stay in the service: installed at construction, taken out
// by `uninstall` or destruction (a replay or test object owns one and
// uninstalls it when disposed).  It may outlive the manager.
class RtdOverrideInstallation {
  public:
    RtdOverrideInstallation(RtdServiceManager        *manager,
                            mejp::RtdServiceOverride *serviceOverride,
                            mefp::EventDispatcher    *dispatcher);
    RtdOverrideInstallation(const RtdOverrideInstallation &) = delete;
    RtdOverrideInstallation &operator=(const RtdOverrideInstallation &) =
                                                                       delete;
    ~RtdOverrideInstallation();

    // Takes the override out if it is still the installed one; idempotent.
    void uninstall();

  private:
    std::weak_ptr<void>       d_slot;
    RtdServiceManager        *d_manager_p;
    mejp::RtdServiceOverride *d_override_p;
};

}  // namespace mejrtd

#endif
