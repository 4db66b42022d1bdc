/*
 * Connects formula listeners to fields of topics, sends those topics to a subscription service and
 * passes the service's events back. A call to evaluate finds or creates the topic entry, registers
 * the listener there and, once started, queues the entry for processQueue. In the other direction
 * dispatchEvents copies a batch on the calling thread and posts deliver, which either waits for
 * the start or leads through processEvents to applyEvent. d_listeners records which entry each
 * listener is connected to, and both directions rely on it. Entries live until the destructor, so
 * the queue, the id index and the listener map can hold plain pointers to them.
 */
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <tuzz_rtdarguments.h>

#include <mefm_subscriptioneventvectorguard.h>
#include <mefma_taggedallocatorutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tuzz {
namespace v2 {
namespace {

// Eight size classes: blocks of 8 to 1024 bytes.
constexpr int k_GENERAL_POOLS = 8;

kyrma::Allocator *tagged(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

}  // close unnamed namespace

RtdSubscriptionManager::RtdSubscriptionManager(
                kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher,
                kyrma::Allocator                            *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_generalPool(k_GENERAL_POOLS, tagged(d_allocator_p, "general pool"))
, d_pool(&d_generalPool)
, d_subscriptionManager(std::move(subscriptionManager))
, d_dispatcher(std::move(dispatcher))
, d_topics(&d_generalPool)
, d_topicsById(&d_generalPool)
, d_listeners(tagged(d_allocator_p, "listeners"))
, d_queue(tagged(d_allocator_p, "queue"))
, d_started(false)
, d_dispatchPending(true)             // nothing is posted before start
{
    // Captured by value, so the callback reads no member of the manager from another thread. The
    // raw dispatcher pointer holds because the destructor destroys the service first.
    const DispatchInfo info{this, d_dispatcher.get(),
                            tagged(d_allocator_p, "ticker callbacks")};
    d_subscriptionManager->setEventHandler(
        [info](const Events &events) { dispatchEvents(info, events); });
}

RtdSubscriptionManager::~RtdSubscriptionManager()
{
    d_subscriptionManager->cancelAll();
    d_subscriptionManager.reset();    // no callback after this

    // The map is emptied before anyone is told, so a listener that calls removeListener from gone
    // finds nothing there and cannot disturb this loop. The clear is needed because a moved-from
    // map has no specified content.
    Listeners listeners(std::move(d_listeners));
    d_listeners.clear();
    for (const auto &known : listeners) {
        known.first->gone();
    }

    d_queue.clear();
    d_topicsById.clear();
    std::pmr::polymorphic_allocator<RtdTopicEntry> entries(&d_generalPool);
    // The entries were given pointers to d_pool and d_generalPool, so they are deleted here, while
    // both still exist. The set then holds dangling pointers, but clear does not compare its keys.
    for (RtdTopicEntry *entry : d_topics) {
        entries.delete_object(entry);
    }
    d_topics.clear();
}

bool RtdSubscriptionManager::evaluate(kemd::ManagedDatum *result,
                                      const kemd::Datum  *arguments,
                                      std::size_t         count,
                                      Listener           *listener)
{
    // 1. Known and connected to nothing from here on.
    RtdTopicEntry *&connected = d_listeners.try_emplace(listener, nullptr)
                                    .first->second;
    // A listener has at most one connection. The old one is dropped before the arguments are
    // checked, so a call that fails also stops the updates of the earlier call.
    if (connected) {
        connected->fields().removeFirstPair(listener);
        connected = nullptr;
    }

    // 2. Arguments.
    if (!RtdArguments::isValid(arguments, count)) {
        RtdArguments::setBadArgs(result);
        return false;
    }

    // 3. Options, on the stack.
    kemma::LocalSequentialAllocator<4096> scratch(d_allocator_p);
    std::pmr::vector<std::pmr::string>    options(&scratch);
    bool                                  endOfTick = false;
    RtdArguments::readOptions(&options, &endOfTick, arguments, count);
    // The views point into options, which must stay alive and unchanged until findOrCreate
    // returns; the pool makes its own copy of a list it does not have yet.
    std::pmr::vector<std::string_view> views(options.begin(), options.end(),
                                             &scratch);

    // 4. The topic entry.
    RtdTopicEntry *entry =
        findOrCreate(arguments[0].theString(),
                     StringList(views.data(), views.size(), &scratch));
    connected = entry;
    RtdFieldTable &fields = entry->fields();

    // 5. End of tick: the counter, nothing sent.
    if (endOfTick) {
        // The count begins at 0 with the first end-of-tick listener, and later ones join at the
        // current number. Step 1 has already removed this listener's own pair, so a sole listener
        // that is evaluated again starts over at 0.
        if (!fields.hasEndOfTickListener()) {
            fields.setTickCounter(0);
        }
        fields.insertPair(RtdFieldTable::k_END_OF_TICK, listener);
        result->adopt(kemd::Datum::createDouble(fields.tickCounter()));
        return true;
    }

    // 6, 7. The field, added when missing (its value NIL then).
    const int index = fields.addField(arguments[1].theString());
    fields.insertPair(index, listener);
    result->assign(fields.values()[std::size_t(index)].datum());

    // 8. After start, every field call sends its topic again.
    if (d_started) {
        enqueue(entry);
    }
    return true;
}

void RtdSubscriptionManager::addListener(Listener *listener)
{
    d_listeners.try_emplace(listener, nullptr);
}

void RtdSubscriptionManager::removeListener(Listener *listener)
{
    const auto known = d_listeners.find(listener);
    if (known == d_listeners.end()) {
        return;
    }
    if (known->second) {
        // Only the listener's pair goes; the entry and its fields stay, so the topic is still sent
        // by start even if nobody listens any more.
        known->second->fields().removeFirstPair(listener);
    }
    d_listeners.erase(known);
}

void RtdSubscriptionManager::setObserver(
                     kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer)
{
    d_observer.reset();
    d_observer = std::move(observer);
}

const RtdTopicEntry *RtdSubscriptionManager::findTopic(std::int64_t id) const
{
    const auto found = d_topicsById.find(id);
    return found == d_topicsById.end() ? nullptr : found->second;
}

RtdTopicEntry *RtdSubscriptionManager::findOrCreate(std::string_view  topic,
                                                    const StringList &options)
{
    // Interning first gives the lookup key a pool pointer. This reference is temporary: for a new
    // topic with new options the count goes to 1 here, to 2 when the entry takes its own, and back
    // to 1 at the release. Releasing before the entry exists would erase the list.
    const StringList *interned = d_pool.intern(options);
    auto found = d_topics.find(RtdTopicEntry::LookupKey{topic, interned});
    RtdTopicEntry *entry;
    if (found != d_topics.end()) {
        entry = *found;
    }
    else {
        std::pmr::polymorphic_allocator<RtdTopicEntry> entries(&d_generalPool);
        entry = entries.new_object<RtdTopicEntry>(topic, interned, &d_pool,
                                                  &d_generalPool);
        d_topics.insert(entry);
        d_topicsById.emplace(entry->subscriptionId(), entry);
    }
    d_pool.release(interned);         // the entry holds its own reference
    return entry;
}

void RtdSubscriptionManager::enqueue(RtdTopicEntry *entry)
{
    d_queue.insert(entry);
    if (!d_dispatchPending) {
        // Set before posting, because processQueue clears it; the other order would leave it true
        // for good if the dispatcher ran the task at once. Three calls on one topic and one on
        // another make two queued entries and one task.
        d_dispatchPending = true;
        d_dispatcher->dispatch([this] { processQueue(); });
    }
}

void RtdSubscriptionManager::identityOf(meft::SubscriptionIdentity *identity,
                                        const RtdTopicEntry        &entry) const
{
    identity->subscriptionId = entry.subscriptionId();
    identity->groupId        = 0;
    identity->topic          = entry.topic();
    const StringList &options = entry.options();
    // Options and fields are appended, so the identity passed in must be a new one.
    for (std::size_t i = 0; i < options.size(); ++i) {
        identity->options.emplace_back(options[i]);
    }
    const StringList &names = entry.fields().names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        identity->fields.emplace_back(names[i]);
    }
}

void RtdSubscriptionManager::processQueue()
{
    d_dispatchPending = false;
    mefp::SubscriptionManager::Identities fresh(d_allocator_p);
    mefp::SubscriptionManager::Identities again(d_allocator_p);
    // A topic already sent by start or by an earlier run goes to again, even when the call added a
    // field. The order within each list is that of a hash set, unlike the key order in start.
    for (RtdTopicEntry *entry : d_queue) {
        auto &identities = entry->fields().isNew() ? fresh : again;
        identityOf(&identities.emplace_back(), *entry);
    }
    if (!fresh.empty()) {
        if (d_observer) {
            d_observer->onSubscribe(fresh);
        }
        d_subscriptionManager->subscribe(fresh);
    }
    if (!again.empty()) {
        if (d_observer) {
            d_observer->onResubscribe(again);
        }
        d_subscriptionManager->resubscribe(again);
    }
    // Flags and queue change only after both calls have returned. If one throws, the entries stay
    // queued and the next field call posts another task, as the pending flag is already down.
    for (RtdTopicEntry *entry : d_queue) {
        entry->fields().setNew(false);
    }
    d_queue.clear();
}

void RtdSubscriptionManager::dispatchEvents(const DispatchInfo &info,
                                            const Events       &events)
{
    // The service's events are copied because delivery happens later; the shared pointer lets
    // copies of the task share one batch.
    std::shared_ptr<mefm::SubscriptionEventVectorGuard> batch =
        std::allocate_shared<mefm::SubscriptionEventVectorGuard>(
            std::pmr::polymorphic_allocator<char>(info.allocator), events,
            info.allocator);
    RtdSubscriptionManager *manager = info.manager;
    info.dispatcher->dispatch(
        [manager, batch] { manager->deliver(*batch); });
}

void RtdSubscriptionManager::deliver(
                                const mefm::SubscriptionEventVectorGuard &batch)
{
    const Events &events = batch.events();
    // Once this is set, another STARTED event goes the ordinary way, so start runs only once.
    if (d_started) {
        processEvents(events);
        return;
    }
    for (const meft::SubscriptionEvent &event : events) {
        if (event.eventType() == meft::SubscriptionEvent::e_STARTED) {
            start();                  // the rest of this batch is dropped
            return;
        }
    }
}

void RtdSubscriptionManager::start()
{
    if (d_observer) {
        d_observer->onStart();
    }
    d_started         = true;
    // Lets enqueue post tasks from now on; the constructor had set the flag to hold them back.
    d_dispatchPending = false;
    mefp::SubscriptionManager::Identities identities(d_allocator_p);
    for (RtdTopicEntry *entry : d_topics) {
        identityOf(&identities.emplace_back(), *entry);
        // Marks the topic as sent, so a later field call on it leads to resubscribe and not to a
        // second subscribe.
        entry->fields().setNew(false);
    }
    if (!identities.empty()) {
        if (d_observer) {
            d_observer->onSubscribe(identities);
        }
        d_subscriptionManager->subscribe(identities);
    }
}

void RtdSubscriptionManager::processEvents(const Events &events)
{
    // The observer sees the whole batch, including events that the loop below skips for their type
    // or an unknown id.
    if (d_observer) {
        d_observer->onEvents(events);
    }
    for (const meft::SubscriptionEvent &event : events) {
        if (event.value().type() != kemd::Datum::e_MAP) {
            continue;
        }
        const auto found = d_topicsById.find(event.subscriptionId());
        if (found != d_topicsById.end()) {
            applyEvent(found->second, event.value());
        }
    }
}

void RtdSubscriptionManager::applyEvent(RtdTopicEntry     *entry,
                                        const kemd::Datum &map)
{
    // Listeners may come and go while they are told (see `notifyPairs`);
    // the value told is the batch's copy, which outlives the task.
    const auto stillHere = [this, entry](Listener *listener) {
        const auto known = d_listeners.find(listener);
        return known != d_listeners.end() && known->second == entry;
    };
    RtdFieldTable &fields   = entry->fields();
    int            next     = 0;              // the field expected next
    std::size_t    nextPair = 0;              // where its pairs may start
    for (const kemd::DatumMapEntry &element : map.theMap()) {
        // An element nobody asked for leaves the hint alone. With ASK at 0 and BID at 1, a map of
        // ASK, X, BID is searched with the hints 0, 1 and 1.
        const int index = fields.find(element.key(), next);
        if (index < 0) {
            continue;
        }
        next = index + 1;
        // Stored before the listeners are told, so an evaluate made from within a callback reads
        // the new value.
        fields.setValue(index, element.value());
        const kemd::Datum &value = element.value();
        nextPair = fields.notifyPairs(
            index, stillHere,
            [&value](Listener *listener) { listener->valueChanged(value); },
            nextPair);
    }
    // Runs once per MAP event, after all its fields and even if none matched. With the counter at
    // 5 and two listeners, the first is told 6 and the second 7; without listeners it stays at 5.
    fields.notifyPairs(RtdFieldTable::k_END_OF_TICK, stillHere,
                       [&fields](Listener *listener) {
                           fields.setTickCounter(fields.tickCounter() + 1);
                           listener->valueChanged(kemd::Datum::createDouble(
                               fields.tickCounter()));
                       });
}

}  // namespace v2
}  // namespace tuzz
