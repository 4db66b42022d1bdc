/*
 * Passes one subscriber's requests directly to its own link, with modifiers applied to copies, and
 * hands the link's events back to the subscriber's handler. It also remembers the link's first
 * start answer, so that a handler set too late for it gets it replayed through the dispatcher. The
 * lock guards the handler, the start state and the delivered flag together; requests to the link
 * take no lock here.
 */
#include <larsm_subscriptionmanagerproxy.h>

#include <mefp_eventdispatcher.h>

#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

namespace larsm {
namespace {

KIVL_LOG_SET_CATEGORY("larsm.spx");

}  // close unnamed namespace

std::shared_ptr<SubscriptionManagerProxy>
SubscriptionManagerProxy::create(mefp::EventDispatcher                            *dispatcher,
                                 const std::shared_ptr<mefp::SubscriptionManager> &link,
                                 const Closer                                     &closer,
                                 const SubscriptionModifiers                      &modifiers,
                                 kyrma::Allocator                                 *basicAllocator)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    auto proxy = std::allocate_shared<SubscriptionManagerProxy>(
        std::pmr::polymorphic_allocator<SubscriptionManagerProxy>(allocator), dispatcher, link,
        closer, modifiers, allocator);
    // Batches the link still delivers after the proxy went are dropped.
    std::weak_ptr<SubscriptionManagerProxy> weak = proxy;
    // Done after construction because the handler needs a weak pointer to the finished proxy. A
    // strong one would make a cycle, since the proxy owns the link and the link keeps the handler.
    link->setEventHandler([weak](const Events &events) {
        if (const std::shared_ptr<SubscriptionManagerProxy> self = weak.lock()) {
            self->onEvents(events);
        }
    });
    return proxy;
}

SubscriptionManagerProxy::SubscriptionManagerProxy(
    mefp::EventDispatcher                            *dispatcher,
    const std::shared_ptr<mefp::SubscriptionManager> &link,
    const Closer                                     &closer,
    const SubscriptionModifiers                      &modifiers,
    kyrma::Allocator                                 *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_dispatcher_p(dispatcher)
, d_link(link)
, d_closer(closer)
, d_modifiers(modifiers)
{
}

SubscriptionManagerProxy::~SubscriptionManagerProxy() = default;

SubscriptionManagerProxy::Identities
SubscriptionManagerProxy::modified(const Identities &request) const
{
    Identities copies(request, d_allocator_p);
    for (meft::SubscriptionIdentity &identity : copies) {
        SubscriptionModifierUtil::apply(d_modifiers, &identity);
    }
    return copies;
}

void SubscriptionManagerProxy::subscribe(const Identities &request)
{
    d_link->subscribe(modified(request));
}

int SubscriptionManagerProxy::resubscribe(const Identities &request)
{
    return d_link->resubscribe(modified(request));
}

int SubscriptionManagerProxy::cancel(const Ids &request)
{
    return d_link->cancel(request);
}

int SubscriptionManagerProxy::cancelAll()
{
    return d_link->cancelAll();
}

void SubscriptionManagerProxy::setEventHandler(const EventHandler &handler)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        d_handler = handler;
    }
    std::weak_ptr<SubscriptionManagerProxy> weak = weak_from_this();
    // Left to the dispatcher, so that a replay runs in its turn and not the caller's. The queued
    // event holds the proxy only weakly and does nothing once it is gone.
    d_dispatcher_p->dispatch([weak] {
        if (const std::shared_ptr<SubscriptionManagerProxy> self = weak.lock()) {
            self->replayStart();
        }
    });
}

void SubscriptionManagerProxy::replayStart()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Nothing to replay before an answer, after a delivery or without a handler. The flag is set
    // under the lock, so with two replays queued the second returns here.
    if (d_startState == e_NO_ANSWER || d_startDelivered || !d_handler) {
        return;
    }
    d_startDelivered = true;
    Events events(d_allocator_p);
    events.emplace_back();
    events.back().setEventType(d_startState == e_STARTED ? meft::SubscriptionEvent::e_STARTED
                                                         : meft::SubscriptionEvent::e_STARTFAILED);
    d_handler(events);
}

void SubscriptionManagerProxy::onEvents(const Events &events)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    bool holdsStart = false;
    // Only the first batch with an answer sets the state, and within it the last start event
    // decides. Later start events leave the state alone but still go to the handler.
    if (d_startState == e_NO_ANSWER) {
        int state = e_NO_ANSWER;
        for (const meft::SubscriptionEvent &event : events) {
            if (event.eventType() == meft::SubscriptionEvent::e_STARTED) {
                KIVL_LOG_DEBUG << "got start event";
                state = e_STARTED;
            }
            else if (event.eventType() == meft::SubscriptionEvent::e_STARTFAILED) {
                KIVL_LOG_ERROR << "got start failed event";
                state = e_START_FAILED;
            }
        }
        holdsStart    = state != e_NO_ANSWER;
        d_startState  = state;
    }
    // Without a handler the batch is lost and only the state saved above survives. The delivered
    // flag stays false then, which lets replayStart send the answer later.
    if (!d_handler) {
        return;
    }
    if (holdsStart) {
        d_startDelivered = true;
    }
    // Called with the lock held, so a ghostReleased on another thread waits for it, and after that
    // no batch reaches the old handler.
    d_handler(events);
}

void SubscriptionManagerProxy::ghostReleased()
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
        // Cleared at once, while the closer is left to the dispatcher; batches arriving in between
        // are dropped in onEvents.
        d_handler = EventHandler();
    }
    d_dispatcher_p->dispatch(d_closer);
}

int SubscriptionManagerProxy::startState() const
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    return d_startState;
}

}  // namespace larsm
