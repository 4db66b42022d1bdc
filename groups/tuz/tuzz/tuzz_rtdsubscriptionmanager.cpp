/*
 * Connects worksheet listeners to real-time topics and passes incoming values on to them. An
 * evaluation finds or makes the topic's record, hands back the value known so far, connects the
 * listener and, once the service has started, may queue a service call for a posted task to send.
 * Events come the other way: the service's thread copies a batch and posts it, then the
 * dispatcher's thread finds the record by its id, stores the values and tells the listeners.
 * Evaluations and posted tasks share one thread, so the maps and queues have no lock; only the
 * started flag is atomic.
 */
#include <tuzz_rtdsubscriptionmanager.h>

#include <tuzz_rtdarguments.h>

#include <mefm_subscriptioneventvectorguard.h>
#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>
#include <kivl_logstream.h>

#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace tuzz {
namespace {

KIVL_LOG_SET_CATEGORY("TUZZ.RTDSUBSCRIPTIONMANAGER");

kyrma::Allocator *taggedAllocator(kyrma::Allocator *allocator, const char *tag)
{
    return mefma::TaggedAllocatorUtil::allocatorFor(allocator, tag);
}

const void *address(const void *pointer)
{
    return pointer;
}

// Tells each listener of a snapshot of `listeners` that is still connected
// to `listeners` when its turn comes, so that listeners may come and go
// while they are told.
template <class NOTIFY>
void notifyConnected(const RtdTopicInfo::Listeners &listeners,
                     const std::pmr::unordered_map<RtdTopicInfo::Listener *,
                                                   RtdTopicInfo::Listeners *>
                                                   &connected,
                     NOTIFY                         notify)
{
    ryhqiv::ListenerUtil::notifyEach(
        listeners,
        [&](RtdTopicInfo::Listener *listener) {
            // The list's address is compared too, so a listener that moved to another field during
            // the round is skipped here, just like one that has left.
            const auto found = connected.find(listener);
            return found != connected.end() && found->second == &listeners;
        },
        notify);
}

}  // close unnamed namespace

// RtdTopicInfo

RtdTopicInfo::RtdTopicInfo(std::string_view keyText, kyrma::Allocator *allocator)
: fields(allocator)
, endOfTickCounter(allocator)
, endOfTickListeners(allocator)
, keyText(keyText, allocator)
{
    fields.max_load_factor(1.0f);
}

// RtdSubscriptionManager

RtdSubscriptionManager::RtdSubscriptionManager(
                kyrma::ManagedPtr<mefp::SubscriptionManager> subscriptionManager,
                kyrma::ManagedPtr<mefp::EventDispatcher>     dispatcher,
                kyrma::Allocator                            *basicAllocator)
: FunctionParametricVariablePartialImpl(basicAllocator)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_topics(taggedAllocator(d_allocator_p, "topics"))
, d_topicsById(taggedAllocator(d_allocator_p, "topics"))
, d_listeners(taggedAllocator(d_allocator_p, "listeners"))
, d_subscriptionManager(std::move(subscriptionManager))
, d_dispatcher(std::move(dispatcher))
, d_managedDispatcher(d_dispatcher.get(), d_allocator_p)
, d_started(false)
, d_dispatchPending(false)
, d_queuedSubscriptions(taggedAllocator(d_allocator_p, "queued subscriptions"))
, d_queuedResubscriptions(taggedAllocator(d_allocator_p, "queued re-subscriptions"))
{
    d_topics.max_load_factor(1.0f);
    d_listeners.max_load_factor(1.0f);
    // The handler captures `this`, so the manager must stay at one address and outlive the service
    // it owns.
    d_subscriptionManager->setEventHandler(
        [this](const Events &events) { onServiceEvents(events); });
}

RtdSubscriptionManager::~RtdSubscriptionManager()
{
    // Detached first: the service's thread may still post until it is gone.
    mefm::ManagedEventDispatcher::detach(d_managedDispatcher.data().get());
    // The service goes while every member its handler uses still exists.
    d_subscriptionManager.reset();

    // Emptied before the listeners are told: a removal requested from within `gone` then finds no
    // entry and returns at once, leaving the vectors walked below unchanged.
    d_listeners.clear();
    for (const auto &topic : d_topics) {
        const RtdTopicInfo *record = topic.second;
        for (const auto &field : record->fields) {
            for (Listener *listener : field.second.listeners) {
                listener->gone();
            }
        }
        for (Listener *listener : record->endOfTickListeners) {
            listener->gone();
        }
    }

    // The topic map holds raw pointers to records made from its own memory resource, so they are
    // deleted through that same resource. This waits until the last `gone` call, because the
    // listener vectors live inside the records; the map by id shares the pointers and is merely
    // cleared.
    std::pmr::polymorphic_allocator<RtdTopicInfo> records(
                                            d_topics.get_allocator().resource());
    for (const auto &topic : d_topics) {
        records.delete_object(topic.second);
    }
    d_topics.clear();
    d_topicsById.clear();
    d_observer.reset();
    d_queuedSubscriptions.clear();
    d_queuedResubscriptions.clear();
}

void RtdSubscriptionManager::setObserver(
                     kyrma::ManagedPtr<RtdSubscriptionManagerObserver> observer)
{
    d_observer.reset();
    d_observer = std::move(observer);
}

void RtdSubscriptionManager::makeKeyText(
                                 std::pmr::string                   *result,
                                 std::string_view                    topic,
                                 std::pmr::vector<std::pmr::string> *options)
{
    // Sorts the caller's vector in place. Equal options are kept, so giving "a" twice yields
    // another key, and thus another topic, than giving it once.
    std::sort(options->begin(), options->end());
    result->assign(topic);
    for (const std::pmr::string &option : *options) {
        result->append(k_SEPARATOR);
        result->append(option);
    }
}

void RtdSubscriptionManager::splitKeyText(
                                 std::pmr::string                   *topic,
                                 std::pmr::vector<std::pmr::string> *options,
                                 std::string_view                    keyText)
{
    // For "T::::a::::b" the first separator is at 1, so the topic is "T"; the next piece begins at
    // 5 and ends at 6, giving "a", and the last begins at 10 and runs to the end, giving "b". Text
    // without a separator is all topic, and a separator at the very end yields one empty option.
    // Options are appended, not replaced.
    std::size_t end = keyText.find(k_SEPARATOR);
    topic->assign(keyText.substr(0, end));
    while (end != std::string_view::npos) {
        const std::size_t begin = end + k_SEPARATOR.size();
        end                     = keyText.find(k_SEPARATOR, begin);
        options->emplace_back(keyText.substr(
            begin, end == std::string_view::npos ? end : end - begin));
    }
}

const RtdTopicInfo *RtdSubscriptionManager::findTopic(
                                               std::string_view keyText) const
{
    // The map is searched by its own key type, so the text is copied for each lookup.
    const auto found = d_topics.find(std::pmr::string(keyText, d_allocator_p));
    return found == d_topics.end() ? nullptr : found->second;
}

bool RtdSubscriptionManager::doEvaluate(kemd::ManagedDatum *result,
                                        const kemd::Datum  *arguments,
                                        std::size_t         count,
                                        Listener           *listener)
{
    // 1. Arguments.
    if (!RtdArguments::isValid(arguments, count)) {
        RtdArguments::setBadArgs(result);
        return false;
    }

    // 2. Options, sorted into the key text.
    kemma::LocalSequentialAllocator<4096> scratch(d_allocator_p);
    // The options and the key text are needed only during this call; whatever outlives it is
    // copied into the record and the maps.
    std::pmr::vector<std::pmr::string>    options(&scratch);
    bool                                  endOfTick = false;
    for (int malformed = RtdArguments::readOptions(&options, &endOfTick,
                                                   arguments, count);
         malformed > 0; --malformed) {
        KIVL_LOG_WARN << "JSON option badly formed";
    }
    std::pmr::string keyText(&scratch);
    makeKeyText(&keyText, arguments[0].theString(), &options);
    const std::string_view field = arguments[1].theString();

    // 3, 4. The topic record.
    KIVL_LOG_TRACE << "Connecting listener: " << address(listener)
                   << " to: " << keyText << "." << field;
    auto found = d_topics.find(keyText);
    bool isNew;
    if (found == d_topics.end()) {
        std::pmr::polymorphic_allocator<RtdTopicInfo> records(
                                            d_topics.get_allocator().resource());
        RtdTopicInfo *record = records.new_object<RtdTopicInfo>(
            keyText, static_cast<kyrma::Allocator *>(
                         d_topics.get_allocator().resource()));
        KIVL_LOG_TRACE << "New topic: " << keyText << ", field: " << field
                       << ", id: " << record->subscriptionId();
        // The id is the record's address, so a record must neither move nor be deleted while
        // events for it can still be applied; records therefore stay until the manager is
        // destroyed, even without listeners.
        found = d_topics.emplace(record->keyText, record).first;
        d_topicsById.emplace(record->subscriptionId(), record);
        isNew = true;
    }
    else {
        // Fields are not removed, so an existing topic has none only if it has served nothing but
        // end-of-tick calls. Its first field then counts as a new topic's.
        isNew = found->second->fields.empty();
    }
    RtdTopicInfo *record = found->second;

    // 5. End of tick: the counter, no service call.
    if (endOfTick) {
        KIVL_LOG_TRACE << "(end-of-tick)";
        // The count restarts at 0 for the first listener, and again once all have left. One that
        // joins others at a count of 7 receives 7.
        if (record->endOfTickListeners.empty()) {
            record->endOfTickCounter.adopt(kemd::Datum::createDouble(0));
        }
        result->assign(record->endOfTickCounter.datum());
        record->endOfTickListeners.push_back(listener);
        d_listeners[listener] = &record->endOfTickListeners;
        return true;
    }

    // 6. The field, made when missing.
    const bool started = d_started.load(std::memory_order_relaxed);
    auto       slot    = record->fields.find(std::pmr::string(field, &scratch));
    // Before the start nothing needs queuing, because `start` sends every topic present at that
    // moment. Afterwards a field already in the record needs no call, since it has been sent or is
    // waiting in a queue.
    const bool needsCall = started && (isNew || slot == record->fields.end());
    if (slot == record->fields.end()) {
        slot = record->fields
                   .try_emplace(std::pmr::string(field, d_allocator_p),
                                static_cast<kyrma::Allocator *>(
                                    record->fields.get_allocator().resource()))
                   .first;
    }
    // A known field returns its last stored value at once, without waiting for the next event.
    result->assign(slot->second.value.datum());
    slot->second.listeners.push_back(listener);
    // The pointer stays good when the field map grows, since rehashing an unordered map does not
    // move its elements. Erasing a field would leave it dangling.
    d_listeners[listener] = &slot->second.listeners;

    // 7. Queue the service call.
    if (needsCall) {
        KIVL_LOG_TRACE << "Subscribing to: " << keyText << ", field: " << field
                       << ", is new? " << (isNew ? 1 : 0);
        if (isNew) {
            KIVL_LOG_TRACE << "Queuing subscription";
            d_queuedSubscriptions.insert(record);
        }
        else if (d_queuedSubscriptions.count(record) == 0) {
            KIVL_LOG_TRACE << "Queuing re-subscription";
            d_queuedResubscriptions.insert(record);
        }
        if (!d_dispatchPending) {
            KIVL_LOG_TRACE << "Dispatching subscription call";
            // Raised before the dispatch: if the task ran inside that call, raising the flag
            // afterwards would leave it set and hold back later tasks.
            d_dispatchPending = true;
            d_managedDispatcher.dispatch([this] { processQueue(); });
        }
    }
    return true;
}

// Removing an unknown listener does nothing. Otherwise only the connection goes: the field, its
// value and the topic remain, and the service is not told, so a later evaluation can reuse them.
void RtdSubscriptionManager::doRemoveListener(Listener *listener)
{
    KIVL_LOG_TRACE << "Disconnecting change listener: " << address(listener);
    const auto found = d_listeners.find(listener);
    if (found == d_listeners.end()) {
        return;
    }
    RtdTopicInfo::Listeners *listeners = found->second;
    d_listeners.erase(found);
    const auto first = std::find(listeners->begin(), listeners->end(), listener);
    if (first != listeners->end()) {
        listeners->erase(first);
    }
}

// Options and fields are appended, so `identity` must be a fresh one. The fields come in the hash
// map's order, which callers cannot rely on.
void RtdSubscriptionManager::identityOf(meft::SubscriptionIdentity *identity,
                                        const RtdTopicInfo         &record) const
{
    identity->subscriptionId = record.subscriptionId();
    identity->groupId        = 0;
    splitKeyText(&identity->topic, &identity->options, record.keyText);
    for (const auto &field : record.fields) {
        identity->fields.emplace_back(field.first);
    }
}

void RtdSubscriptionManager::send(Queue *queue, bool resubscribe)
{
    if (queue->empty()) {
        return;
    }
    mefp::SubscriptionManager::Identities identities(d_allocator_p);
    for (const RtdTopicInfo *record : *queue) {
        identityOf(&identities.emplace_back(), *record);
    }
    // Emptied once the identities are built but before the observer and the service are called, so
    // that a record queued during those calls is kept rather than wiped.
    queue->clear();
    if (resubscribe) {
        if (d_observer) {
            d_observer->onResubscribe(identities);
        }
        d_subscriptionManager->resubscribe(identities);
    }
    else {
        if (d_observer) {
            d_observer->onSubscribe(identities);
        }
        d_subscriptionManager->subscribe(identities);
    }
}

void RtdSubscriptionManager::processQueue()
{
    // Lowered before sending, so that a field requested from within the calls below can post a
    // task of its own.
    d_dispatchPending = false;
    // Subscriptions go first. A topic that gains a field while its subscription is being sent
    // lands in the second queue and is re-subscribed after it.
    send(&d_queuedSubscriptions, false);
    send(&d_queuedResubscriptions, true);
    d_dispatchPending = false;
}

void RtdSubscriptionManager::onServiceEvents(const Events &events)
{
    // The acquire load pairs with the release store in `start`. Until that task has run, a batch
    // counts only for a STARTED event, and any values beside it in the batch are dropped.
    if (!d_started.load(std::memory_order_acquire)) {
        for (const meft::SubscriptionEvent &event : events) {
            if (event.eventType() == meft::SubscriptionEvent::e_STARTED) {
                d_managedDispatcher.dispatch([this] { start(); });
                return;
            }
        }
        return;
    }
    // `events` belongs to the caller, so the posted task needs a copy. Copies of the task share
    // it, and the last one to go frees it. The memory is taken on the service's thread, so
    // `d_allocator_p` must bear use from two threads.
    std::shared_ptr<mefm::SubscriptionEventVectorGuard> batch =
        std::allocate_shared<mefm::SubscriptionEventVectorGuard>(
            std::pmr::polymorphic_allocator<char>(d_allocator_p), events,
            d_allocator_p);
    d_managedDispatcher.dispatch(
        [this, batch] { processEvents(batch->events()); });
}

void RtdSubscriptionManager::start()
{
    if (d_started.load(std::memory_order_relaxed)) {
        return;                       // a second start posted before the first ran
    }
    // Topics with only end-of-tick listeners are included, with an empty field list.
    mefp::SubscriptionManager::Identities identities(d_allocator_p);
    for (const auto &topic : d_topics) {
        identityOf(&identities.emplace_back(), *topic.second);
    }
    if (d_observer) {
        d_observer->onStart();
    }
    // Set before the subscribe call: values the service sends in answer, perhaps from its own
    // thread, would otherwise be dropped as coming before the start.
    d_started.store(true, std::memory_order_release);
    if (!identities.empty()) {
        if (d_observer) {
            d_observer->onSubscribe(identities);
        }
        d_subscriptionManager->subscribe(identities);
    }
}

void RtdSubscriptionManager::processEvents(const Events &events)
{
    // The observer sees the batch whole, including events that are skipped below.
    if (d_observer) {
        d_observer->onEvents(events);
    }
    for (const meft::SubscriptionEvent &event : events) {
        KIVL_LOG_TRACE << "Received subscription event: " << event;
        if (event.value().type() != kemd::Datum::e_MAP) {
            KIVL_LOG_ERROR << "Received non-aggregate ticker for subscription id: "
                           << event.subscriptionId();
            // Only this event is passed over; the rest of the batch is still applied.
            continue;
        }
        // An id without a record is ignored without a log entry.
        const auto found = d_topicsById.find(event.subscriptionId());
        if (found != d_topicsById.end()) {
            applyMap(found->second, event.value());
        }
    }
}

// Updates the requested fields found in `map`, then tells the end-of-tick listeners once for the
// whole map, even if no field matched. Keys nobody has asked for are not stored.
void RtdSubscriptionManager::applyMap(RtdTopicInfo *record, const kemd::Datum &map)
{
    kemma::LocalSequentialAllocator<256> scratch(d_allocator_p);
    for (const kemd::DatumMapEntry &element : map.theMap()) {
        const auto field =
            record->fields.find(std::pmr::string(element.key(), &scratch));
        if (field == record->fields.end()) {
            continue;
        }
        // Stored before anyone is told, so an evaluation made from within a listener already gets
        // the new value.
        field->second.value.assign(element.value());
        const std::string_view key = element.key();
        // A listener may add a field to this topic, and a rehash then invalidates the iterator
        // `field`. The vector passed here stays in place, and the callback uses only the map's
        // element and key.
        notifyConnected(field->second.listeners, d_listeners,
                        [&](Listener *listener) {
                            KIVL_LOG_TRACE << "Notifying listener: "
                                           << address(listener)
                                           << " for key: " << key;
                            listener->valueChanged(element.value());
                        });
    }
    notifyConnected(record->endOfTickListeners, d_listeners,
                    [record](Listener *listener) {
                        KIVL_LOG_TRACE << "Notifying end-of-tick listener: "
                                       << address(listener);
                        // The count advances for each listener told, not for each event: from 4,
                        // three listeners receive 5, 6 and 7, and the next one to join gets 7. A
                        // counter that holds no double starts at 1.
                        const double next =
                            record->endOfTickCounter.datum().type()
                                    == kemd::Datum::e_DOUBLE
                                ? record->endOfTickCounter.datum().theDouble()
                                      + 1.0
                                : 1.0;
                        record->endOfTickCounter.adopt(
                            kemd::Datum::createDouble(next));
                        listener->valueChanged(
                            kemd::Datum::createDouble(next));
                    });
}

}  // namespace tuzz
