/*
 * Equips a computation environment to run inside a data-model context, with an event dispatcher, a
 * driver that ticks it and a source of subscriptions. `createEnvironment` reads the debug session
 * once and picks the accounting from it: a driver that records its own compute passes, or a plain
 * driver whose dispatched events are bracketed by a callback wrapper. The installed override and
 * the current target dispatcher live in one shared slot. `RtdOverrideInstallation` watches that
 * slot weakly, which tells it whether the manager still exists.
 */
#include <mejrtd_rtdservicemanager.h>

#include <meji_recordscope.h>
#include <meji_subscriptionrecorder.h>

#include <mejgc_context.h>
#include <mejp_disposablecontext.h>
#include <mejp_rtdserviceoverride.h>
#include <mejp_timerservice.h>

#include <tuzz_lumoenvironment.h>

#include <mefm_managedeventdispatcher.h>
#include <mefm_nullsubscriptionmanager.h>
#include <mefm_simpleeventdispatcher.h>
#include <mefp_subscriptionmanager.h>
#include <mefu_scopehook.h>

#include <tucp_session.h>

#include <nyqt_functiontype.h>

#include <kyrma_defaultallocator.h>

#include <utility>

namespace mejrtd {
namespace {

// The scope hook's kind for data-layer work.
constexpr int k_HOOK_KIND = 0;

}  // close unnamed namespace

// -------------------------------------------- SerializableLumoEnvironment

SerializableLumoEnvironment::SerializableLumoEnvironment(
                   mejgc::Context                               *context,
                   mejp::DisposableContext                      *disposables,
                   const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                   const UtcClock                               &utcClock,
                   const CurrentClock                           &currentClock,
                   const MonotonicClock                         &monotonicClock,
                   const std::shared_ptr<mejp::TimerService>    &timers,
                   int                                           nodeId,
                   kyrma::Allocator                             *basicAllocator)
: meji::LumoEnvironment(disposables, environment, utcClock, currentClock,
                        monotonicClock, timers, nodeId, basicAllocator)
, d_session(context ? context->debugSession() : nullptr)
, d_level(context ? context->recordingLevel() : 0)
, d_nodeId(nodeId)
, d_alive(std::make_shared<bool>(true))
{
    if (tuzz::LumoEnvironment *env = this->environment()) {
        // The environment is shared: the callback must not reach a driver
        // that is gone.
        std::weak_ptr<bool>          alive = d_alive;
        SerializableLumoEnvironment *self  = this;
        // The callback holds the flag weakly. A shared copy in the capture would keep the flag
        // alive by itself, and the check would still pass.
        env->setEndOfComputeCallback([alive, self] {
            if (alive.lock()) {
                self->onComputeStep();
            }
        });
    }
}

SerializableLumoEnvironment::~SerializableLumoEnvironment()
{
    // Dropped before the base class is torn down, so a step run from then on finds no flag and
    // leaves `self` alone.
    d_alive.reset();
    d_session.reset();
}

void SerializableLumoEnvironment::dispose()
{
    // Cleared before the base disposes. The step callback stays installed, but a step that still
    // runs gets level 0 and no session.
    d_level = 0;
    d_session.reset();
    meji::LumoEnvironment::dispose();
}

void SerializableLumoEnvironment::compute()
{
    // The scope lasts until the method returns, so the step records made during the base pass nest
    // inside this one.
    meji::RecordScope scope(d_level, d_session, d_nodeId, k_COMPUTE,
                            nyqt::FunctionType::e_FUNCTION,
                            nyqt::FunctionType::e_PROFILER);
    meji::LumoEnvironment::compute();
}

void SerializableLumoEnvironment::onComputeStep()
{
    // Opened and closed at once. Level and session are read at each step, so `dispose` affects the
    // next one.
    meji::RecordScope scope(d_level, d_session, d_nodeId, k_COMPUTE_END,
                            nyqt::FunctionType::e_FUNCTION,
                            nyqt::FunctionType::e_PROFILER);
}

// ------------------------------------------ TimeAccountingCallbackWrapper

TimeAccountingCallbackWrapper::TimeAccountingCallbackWrapper(
                                       std::shared_ptr<tucp::Session> session,
                                       int                            level,
                                       int                            nodeId)
: d_session(std::move(session))
, d_level(level)
, d_nodeId(nodeId)
{
}

TimeAccountingCallbackWrapper::~TimeAccountingCallbackWrapper()
{
    // `close` may still call `end` through the raw `d_callSession_p`, so it has to run before the
    // owning pointer is dropped.
    close();
    d_session.reset();
}

kyrma::ManagedPtr<void> TimeAccountingCallbackWrapper::enter()
{
    // Only one bracket is tracked. An open one is closed before its flags and session pointer are
    // overwritten, or its exit and `end` would be lost.
    close();
    mefu::ScopeHook::invoke(k_HOOK_KIND, true, false);
    d_scopeClosed = false;
    d_callClosed  = false;
    d_callSession_p = nullptr;
    if ((d_level == 2 || d_level == 3) && d_session) {
        d_session->begin(d_nodeId, k_DISPATCH,
                         d_level == 2 ? nyqt::FunctionType::e_FUNCTION
                                      : nyqt::FunctionType::e_PROFILER);
        // Set only once `begin` has returned, so `close` calls `end` just for a record that was
        // begun.
        d_callSession_p = d_session.get();
    }
    // The result points at the wrapper but does not own it: its deleter runs `closeGuard` instead
    // of destroying the object. The wrapper must therefore outlive the result.
    return kyrma::ManagedPtr<void>(
        static_cast<void *>(this),
        kyrma::ManagedPtrDeleter(this, nullptr, &closeGuard));
}

void TimeAccountingCallbackWrapper::closeGuard(void *object, void *)
{
    static_cast<TimeAccountingCallbackWrapper *>(object)->close();
}

void TimeAccountingCallbackWrapper::close()
{
    // Each flag is set before the call it guards, so closing again does nothing. Both start out
    // true, so the close made by the first `enter` does nothing either.
    if (!d_scopeClosed) {
        d_scopeClosed = true;
        mefu::ScopeHook::invoke(k_HOOK_KIND, false, false);
    }
    if (!d_callClosed) {
        d_callClosed = true;
        if (d_callSession_p) {
            tucp::Session *session = d_callSession_p;
            d_callSession_p        = nullptr;
            session->end();
        }
    }
}

// ------------------------------------------------------ RtdServiceManager

RtdServiceManager::RtdServiceManager(
                      mejgc::Context                            *context,
                      mejp::DisposableContext                   *disposables,
                      const SubscriptionManagerFactory          &factory,
                      const UtcClock                            &utcClock,
                      const CurrentClock                        &currentClock,
                      const MonotonicClock                      &monotonicClock,
                      const std::shared_ptr<mejp::TimerService> &timers,
                      mefp::EventDispatcher                     *targetDispatcher,
                      kyrma::Allocator                          *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_context_p(context)
, d_disposables_p(disposables)
, d_factory(factory)
, d_utcClock(utcClock)
, d_currentClock(currentClock)
, d_monotonicClock(monotonicClock)
, d_timers(timers)
, d_contextDispatcher_p(targetDispatcher)
, d_override(std::allocate_shared<OverrideSlot>(
      std::pmr::polymorphic_allocator<OverrideSlot>(d_allocator_p)))
{
    if (!d_contextDispatcher_p) {
        d_immediate = kyrma::ManagedPtrUtil::make<mefm::SimpleEventDispatcher>(
            d_allocator_p,
            [](const mefp::EventDispatcher::Event &event) { event(); },
            d_allocator_p);
        d_contextDispatcher_p = d_immediate.get();
    }
    // From here on the slot's dispatcher is never null: each later change stores either a given
    // dispatcher or the context's.
    d_override->d_dispatcher_p = d_contextDispatcher_p;
}

RtdServiceManager::~RtdServiceManager() = default;

void RtdServiceManager::setOverride(mejp::RtdServiceOverride *serviceOverride)
{
    // Passing null here removes the override but leaves a dispatcher installed with it in place;
    // `removeOverride` resets both.
    d_override->d_override_p = serviceOverride;
}

void RtdServiceManager::setOverride(mejp::RtdServiceOverride *serviceOverride,
                                    mefp::EventDispatcher    *dispatcher)
{
    d_override->d_override_p   = serviceOverride;
    d_override->d_dispatcher_p = dispatcher ? dispatcher : d_contextDispatcher_p;
}

void RtdServiceManager::removeOverride(
                              const mejp::RtdServiceOverride *serviceOverride)
{
    // Compared by address, so an owner that was replaced changes nothing, neither the override nor
    // its dispatcher. Null is turned away, since it would match an empty slot and reset the
    // dispatcher.
    if (serviceOverride && d_override->d_override_p == serviceOverride) {
        d_override->d_override_p   = nullptr;
        d_override->d_dispatcher_p = d_contextDispatcher_p;
    }
}

mejp::RtdServiceOverride *RtdServiceManager::serviceOverride() const
{
    return d_override->d_override_p;
}

mefp::EventDispatcher *RtdServiceManager::targetDispatcher() const
{
    return d_override->d_dispatcher_p;
}

void RtdServiceManager::setClocks(const UtcClock       &utcClock,
                                  const CurrentClock   &currentClock,
                                  const MonotonicClock &monotonicClock)
{
    d_utcClock       = utcClock;
    d_currentClock   = currentClock;
    d_monotonicClock = monotonicClock;
}

kyrma::ManagedPtr<mefp::SubscriptionManager>
RtdServiceManager::subscriptionManager(
                                  const mejt::SubscriptionIdentity *identity,
                                  int                               nodeId)
{
    kyrma::ManagedPtr<mefp::SubscriptionManager> manager;
    // An override that returns nothing does not fall through to the factory; it ends at the null
    // manager below.
    if (mejp::RtdServiceOverride *installed = d_override->d_override_p) {
        manager = installed->createSubscriptionManager(nodeId);
    }
    else if (d_factory) {
        manager = d_factory(k_CLIENT, identity);
    }
    if (!manager) {
        manager = kyrma::ManagedPtrUtil::make<mefm::NullSubscriptionManager>(
                                                               d_allocator_p);
    }
    return manager;
}

kyrma::ManagedPtr<mejp::Disposable> RtdServiceManager::createEnvironment(
                  const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                  const mejt::SubscriptionIdentity             *identity,
                  int                                           nodeId)
{
    std::shared_ptr<tucp::Session> session;
    int                            level = 0;
    if (d_context_p) {
        session = d_context_p->debugSession();
        level   = d_context_p->recordingLevel();
    }

    // Made before the driver because the branch without a session still adds its scope factory.
    // The slot is read now, so a later `setOverride` does not reach this dispatcher.
    kyrma::ManagedPtr<mefm::ManagedEventDispatcher> dispatcher =
        kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(
            d_allocator_p, d_override->d_dispatcher_p, d_allocator_p);

    kyrma::ManagedPtr<meji::LumoEnvironment> driver;
    // The session decides, not the level: with a session at level 1 the recording driver is still
    // chosen, though it only enters the hook.
    if (session) {
        driver = kyrma::ManagedPtrUtil::make<SerializableLumoEnvironment>(
            d_allocator_p, d_context_p, d_disposables_p, environment,
            d_utcClock, d_currentClock, d_monotonicClock, d_timers, nodeId,
            d_allocator_p);
    }
    else {
        // With an empty session the wrapper never calls `begin`, whatever the level, and does only
        // the hook.
        std::shared_ptr<TimeAccountingCallbackWrapper> wrapper =
            std::allocate_shared<TimeAccountingCallbackWrapper>(
                std::pmr::polymorphic_allocator<TimeAccountingCallbackWrapper>(
                    d_allocator_p),
                std::shared_ptr<tucp::Session>(), level, nodeId);
        // The lambda's shared copy keeps the wrapper alive as long as the factory exists.
        dispatcher->addScopeFactory([wrapper] { return wrapper->enter(); });
        driver = kyrma::ManagedPtrUtil::make<meji::LumoEnvironment>(
            d_allocator_p, d_disposables_p, environment, d_utcClock,
            d_currentClock, d_monotonicClock, d_timers, nodeId, d_allocator_p);
    }

    if (environment) {
        environment->createRtdSubscriptionManager(
            k_MANAGER_NAME, subscriptionManager(identity, nodeId),
            std::move(dispatcher));
        if (session) {
            environment->setRtdObserver(
                kyrma::ManagedPtrUtil::make<meji::SubscriptionRecorder>(
                    d_allocator_p, session, level, nodeId, d_allocator_p));
        }
        // Has to follow the driver's construction: the recording driver sets its own step callback
        // there, and the later call wins.
        if (d_computeStepCallback) {
            environment->setEndOfComputeCallback(d_computeStepCallback);
        }
    }
    return kyrma::ManagedPtr<mejp::Disposable>(std::move(driver));
}

// ------------------------------------------------ RtdOverrideInstallation

RtdOverrideInstallation::RtdOverrideInstallation(
                                     RtdServiceManager        *manager,
                                     mejp::RtdServiceOverride *serviceOverride,
                                     mefp::EventDispatcher    *dispatcher)
: d_manager_p(manager)
, d_override_p(serviceOverride)
{
    if (d_manager_p) {
        // Kept only as a weak pointer. The manager holds the one lasting shared pointer to the
        // slot, so the slot expires with it.
        d_slot = std::shared_ptr<void>(d_manager_p->d_override);
        d_manager_p->setOverride(serviceOverride, dispatcher);
    }
}

RtdOverrideInstallation::~RtdOverrideInstallation()
{
    uninstall();
}

void RtdOverrideInstallation::uninstall()
{
    // The slot expires with the manager: nothing to take out then.
    if (d_manager_p && d_slot.lock()) {
        d_manager_p->removeOverride(d_override_p);
    }
    // Makes a second call, such as the destructor's after an explicit uninstall, do nothing.
    d_manager_p = nullptr;
}

}  // namespace mejrtd
