#ifndef INCLUDED_TUZZ_V2RTDSUBSCRIPTIONMANAGER
#define INCLUDED_TUZZ_V2RTDSUBSCRIPTIONMANAGER

// The worksheet function "mon" (topic, field, options...): real-time data in
// formulas, second generation.  A formula's call connects its change
// listener to one field of one topic (topic text and options, options kept
// in the order given) or, with the JSON option {"endOfTick": true}, to the
// topic's end-of-tick counter; the manager turns the live calls into
// subscriptions of a subscription service and routes the service's events
// back to the listeners.  See tuzz_rtdarguments.h for the arguments.
//
// Sending: nothing is sent before the service's first STARTED event, whose
// batch subscribes every topic known then in key order, in one call (the
// rest of that batch is dropped, as is every earlier batch).  After that a
// field call queues its topic (once per topic) and posts one `processQueue`
// at most until it has run; it subscribes the new topics and re-subscribes
// the others, each call told to the observer first.  A field once added
// stays, and nothing is unsubscribed while the manager lives.
//
// Events: each batch is copied on the service's thread and handed to the
// dispatcher by shared pointer.  An event whose value is a MAP updates the
// requested fields of the topic its id names and tells their listeners,
// in pair order, then raises the end-of-tick counter by one per end-of-tick
// listener, telling each the counter.  Other events are ignored.
//
// Destruction: the service's cancel-all, the service destroyed, then every
// known listener told `gone`; work still posted to the dispatcher must be
// dropped by it (give a `mefm::ManagedEventDispatcher`).
//
// Thread safety: the worksheet calls and the dispatcher's tasks on one
// (the script) thread; the event callback on any thread, touching only the
// immutable `DispatchInfo`.
//
//   tuzz::v2::RtdSubscriptionManager mon(std::move(service),
//                                        std::move(dispatcher), allocator);
//   kemd::Datum args[] = {topic, field};
//   mon.evaluate(&result, args, 2, &listener);   // NIL until data arrives

#include <tuzz_rtdsubscriptionmanagerobserver.h>
#include <tuzz_rtdtopicentry.h>
#include <tuzz_stringlistpool.h>

#include <ryhqiv_functionvariable.h>
#include <rywqiv_variable.h>

#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>

#include <kemma_multipoolallocator.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <memory>
#include <memory_resource>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace kemd {
class Datum;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class SubscriptionEventVectorGuard;
}

namespace tuzz {
namespace v2 {

class RtdSubscriptionManager : public ryhqiv::FunctionParametricVariable,
                               public rywqiv::Variable {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;
    typedef mefp::SubscriptionManager::Events                 Events;

    // What the event callback holds: the manager, its dispatcher and the
    // allocator (tagged "ticker callbacks") of the copied batches.
    struct DispatchInfo {
        RtdSubscriptionManager *manager;
        mefp::EventDispatcher  *dispatcher;
        kyrma::Allocator       *allocator;
    };

    // Owns `subscriptionManager` and `dispatcher` (both required) and
    // registers its event callback with the former; memory from
    // `basicAllocator` (null: the default allocator).
    RtdSubscriptionManager(
                  kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                  kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher,
                  kyrma::Allocator *basicAllocator = nullptr);
    RtdSubscriptionManager(const RtdSubscriptionManager &)            = delete;
    RtdSubscriptionManager &operator=(const RtdSubscriptionManager &) = delete;

    ~RtdSubscriptionManager() override;

    // Connects `listener` to the field (or end-of-tick counter) that the
    // `count` datums at `arguments` name and writes its value; false,
    // with the bad-arguments error and `listener` connected to nothing,
    // when the arguments are not a call of "mon".
    bool evaluate(kemd::ManagedDatum *result,
                  const kemd::Datum  *arguments,
                  std::size_t         count,
                  Listener           *listener) override;

    // Makes `listener` known, connected to nothing, unless it is known.
    void addListener(Listener *listener) override;

    // Disconnects and forgets `listener`; nothing when it is unknown.
    void removeListener(Listener *listener) override;

    // Replaces the observer (the old one is destroyed first).
    void setObserver(kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer);

    // The event callback's work on the service's thread: copies `events`
    // and posts their delivery to `info.dispatcher`.
    static void dispatchEvents(const DispatchInfo &info, const Events &events);

    // State queries (tests and the recorder).
    bool        isStarted() const { return d_started; }
    bool        isDispatchPending() const { return d_dispatchPending; }
    std::size_t numTopics() const { return d_topics.size(); }
    std::size_t numListeners() const { return d_listeners.size(); }
    std::size_t numQueued() const { return d_queue.size(); }
    const StringListPool &pool() const { return d_pool; }

    // The entry whose subscription id is `id`, or null.
    const RtdTopicEntry *findTopic(std::int64_t id) const;

  private:
    typedef std::pmr::set<RtdTopicEntry *, RtdTopicEntry::KeyLess> Topics;
    typedef std::pmr::unordered_map<std::int64_t, RtdTopicEntry *> TopicsById;
    typedef std::pmr::unordered_map<Listener *, RtdTopicEntry *>    Listeners;
    typedef std::pmr::unordered_set<RtdTopicEntry *>                Queue;

    // The dispatcher's task for one copied batch.
    void deliver(const mefm::SubscriptionEventVectorGuard &batch);

    void start();
    void processQueue();
    void processEvents(const Events &events);
    void applyEvent(RtdTopicEntry *entry, const kemd::Datum &map);

    // The entry of (`topic`, `options`), made when missing.
    RtdTopicEntry *findOrCreate(std::string_view topic, const StringList &options);

    // Queues `entry` and posts `processQueue` unless one is pending.
    void enqueue(RtdTopicEntry *entry);

    void identityOf(meft::SubscriptionIdentity *identity,
                    const RtdTopicEntry        &entry) const;

    kyrma::Allocator                                    *d_allocator_p;
    kemma::MultipoolAllocator                            d_generalPool;
    StringListPool                                       d_pool;
    kyrma::ManagedPtr<RtdSubscriptionManagerObserver>    d_observer;
    kyrma::ManagedPtr<mefp::SubscriptionManager>         d_subscriptionManager;
    kyrma::ManagedPtr<mefp::EventDispatcher>             d_dispatcher;
    Topics                                               d_topics;
    TopicsById                                           d_topicsById;
    Listeners                                            d_listeners;
    Queue                                                d_queue;
    bool                                                 d_started;
    bool                                                 d_dispatchPending;
};

}  // namespace v2
}  // namespace tuzz

#endif
