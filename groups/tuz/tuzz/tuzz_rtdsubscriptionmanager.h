#ifndef INCLUDED_TUZZ_RTDSUBSCRIPTIONMANAGER
#define INCLUDED_TUZZ_RTDSUBSCRIPTIONMANAGER

// The worksheet function "mon" (topic, field, options...), first
// generation: the same worksheet behaviour as tuzz::v2::RtdSubscriptionManager
// (arguments as in tuzz_rtdarguments.h), with its own bookkeeping and log.
//
// - A topic is one key text: the topic, then "::::" and each option in
//   ascending byte order, so the order of the options does not matter.  An
//   identity splits the key text back at every "::::": the text before the
//   first is the topic, the text after each one an option (a topic that
//   itself holds "::::" is split too).
// - Fields live in a hash map per topic; a field's listeners and the
//   end-of-tick listeners in vectors, in arrival order.
// - Nothing is sent before the service's first STARTED event, which posts
//   one `start`: every topic known then is subscribed in one call.  After
//   that a field call on a topic without fields, or with a field new to
//   it, queues a subscription (topic without fields) or a re-subscription,
//   and one `processQueue` is posted until it has run.  A field the topic
//   has already makes no service call.
// - Event batches after start are copied on the service's thread and
//   applied on the dispatcher: MAP values update the requested fields and
//   the end-of-tick counter (one per end-of-tick listener told); any other
//   value logs the ERROR "Received non-aggregate ticker for subscription
//   id: " and the id.  Batches before start other than the STARTED one are
//   dropped.
// - Destruction detaches the dispatcher first (posted work is dropped),
//   destroys the service without cancelling, then tells every field and
//   end-of-tick listener `gone`.
// Its steps are logged in the category "TUZZ.RTDSUBSCRIPTIONMANAGER".
//
// The free listeners are the partial implementation's: `doEvaluate` and
// `doRemoveListener` are this manager's evaluate-and-connect and
// disconnect.
//
// Thread safety: the worksheet calls and the posted tasks on the
// dispatcher's (script) thread; the event callback on the service's thread,
// where it reads the started flag (atomic) and copies the batch only.
//
//   tuzz::RtdSubscriptionManager mon(std::move(service),
//                                    std::move(dispatcher), allocator);
//   mon.evaluate(&result, args, 2, &listener);

#include <tuzz_rtdsubscriptionmanagerobserver.h>

#include <ryhqiv_functionvariable.h>
#include <rywqiv_variable.h>

#include <mefm_managedeventdispatcher.h>
#include <mefp_eventdispatcher.h>
#include <mefp_subscriptionmanager.h>

#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}
namespace mefm {
class SubscriptionEventVectorGuard;
}

namespace tuzz {

// One topic of the first-generation manager.
class RtdTopicInfo {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;
    typedef std::pmr::vector<Listener *>                      Listeners;

    struct Field {
        explicit Field(kyrma::Allocator *allocator)
        : value(allocator)
        , listeners(allocator)
        {
        }

        kemd::ManagedDatum value;
        Listeners          listeners;
    };
    typedef std::pmr::unordered_map<std::pmr::string, Field> Fields;

    // No fields, a NIL counter, a copy of `keyText`; from `allocator`.
    RtdTopicInfo(std::string_view keyText, kyrma::Allocator *allocator);
    RtdTopicInfo(const RtdTopicInfo &)            = delete;
    RtdTopicInfo &operator=(const RtdTopicInfo &) = delete;

    std::int64_t subscriptionId() const
    {
        return std::int64_t(reinterpret_cast<std::intptr_t>(this));
    }

    Fields             fields;
    kemd::ManagedDatum endOfTickCounter;
    Listeners          endOfTickListeners;
    std::pmr::string   keyText;
};

class RtdSubscriptionManager
: public ryhqiv::FunctionParametricVariablePartialImpl,
  public rywqiv::Variable {
  public:
    typedef ryhqiv::FunctionParametricVariable_ChangeListener Listener;
    typedef mefp::SubscriptionManager::Events                 Events;

    // The separator of the options in a key text.
    static constexpr std::string_view k_SEPARATOR = "::::";

    // Owns `subscriptionManager` and `dispatcher` (both required) and
    // registers `onServiceEvents` with the former; memory from
    // `basicAllocator` (null: the default allocator).
    RtdSubscriptionManager(
                  kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                  kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher,
                  kyrma::Allocator *basicAllocator = nullptr);
    RtdSubscriptionManager(const RtdSubscriptionManager &)            = delete;
    RtdSubscriptionManager &operator=(const RtdSubscriptionManager &) = delete;

    ~RtdSubscriptionManager() override;

    // Replaces the observer (the old one is destroyed first).
    void setObserver(kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer);

    // The event callback, on the service's thread (see the class comment).
    void onServiceEvents(const Events &events);

    // The key text of `topic` with `options` (sorted here).
    static void makeKeyText(std::pmr::string                   *result,
                            std::string_view                    topic,
                            std::pmr::vector<std::pmr::string> *options);

    // Splits `keyText` at every separator into the topic and the options.
    static void splitKeyText(std::pmr::string                   *topic,
                             std::pmr::vector<std::pmr::string> *options,
                             std::string_view                    keyText);

    // State queries (tests and the recorder).
    bool isStarted() const { return d_started.load(std::memory_order_acquire); }
    bool        isDispatchPending() const { return d_dispatchPending; }
    std::size_t numTopics() const { return d_topics.size(); }
    std::size_t numConnected() const { return d_listeners.size(); }

    // The record of `keyText`, or null.
    const RtdTopicInfo *findTopic(std::string_view keyText) const;

  protected:
    // Evaluate and connect.
    bool doEvaluate(kemd::ManagedDatum *result,
                    const kemd::Datum  *arguments,
                    std::size_t         count,
                    Listener           *listener) override;

    // Disconnect.
    void doRemoveListener(Listener *listener) override;

  private:
    typedef std::pmr::unordered_map<std::pmr::string, RtdTopicInfo *> Topics;
    typedef std::pmr::unordered_map<std::int64_t, RtdTopicInfo *>     TopicsById;
    typedef std::pmr::unordered_map<Listener *, RtdTopicInfo::Listeners *>
                                                                   ListenerMap;
    typedef std::pmr::unordered_set<RtdTopicInfo *>                   Queue;

    void start();
    void processQueue();
    void processEvents(const Events &events);
    void applyMap(RtdTopicInfo *record, const kemd::Datum &map);

    // Subscribes (`resubscribe` false) or re-subscribes `queue`'s records,
    // told to the observer first; empties it.
    void send(Queue *queue, bool resubscribe);

    void identityOf(meft::SubscriptionIdentity *identity,
                    const RtdTopicInfo         &record) const;

    kyrma::Allocator                                  *d_allocator_p;
    Topics                                             d_topics;
    TopicsById                                         d_topicsById;
    ListenerMap                                        d_listeners;
    kyrma::ManagedPtr<mefp::SubscriptionManager>       d_subscriptionManager;
    kyrma::ManagedPtr<mefp::EventDispatcher>           d_dispatcher;
    mefm::ManagedEventDispatcher                       d_managedDispatcher;
    std::atomic<bool>                                  d_started;
    bool                                               d_dispatchPending;
    Queue                                              d_queuedSubscriptions;
    Queue                                              d_queuedResubscriptions;
    kyrma::ManagedPtr<RtdSubscriptionManagerObserver>  d_observer;
};

}  // namespace tuzz

#endif
