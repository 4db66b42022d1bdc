/*
 * Lets many subscription managers share one link to the host. Managers ask for processing; a pass
 * on the queue gathers their pending changes and sends them as combined requests. Batches from the
 * link are split by the manager number in the upper bits of the subscription id and given to each
 * manager's callback. Table changes run as queued tasks, so creating, starting and closing a
 * manager rely on the queue keeping their order, while `d_closing` mutes a manager at once. After
 * `stop`, tasks and events return without effect.
 */
#include <larsm_subscriptionengine.h>

#include <larsm_subscriptionmanager.h>
#include <larsm_subscriptionmanagerghost.h>

#include <mefp_eventdispatcher.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <kemma_localsequentialallocator.h>
#include <kemmt_eventscheduler.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_systemtime.h>
#include <kyrs_timeinterval.h>

#include <memory_resource>

namespace larsm {
namespace {

KIVL_LOG_SET_CATEGORY("larsm.eng");

typedef mefp::SubscriptionManager::Events Events;

// A batch that is only the host's start answer.
bool isStartAnswer(const Events &events, int type)
{
    return events.size() == 1 && events.front().eventType() == type;
}

}  // close unnamed namespace

// ------------------------------------------------------------------ IdPool

int SubscriptionEngine::IdPool::acquire()
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Fresh ids go first and released ones are reused oldest first, which keeps a closed manager's
    // number out of use as long as possible. With the fresh ones used up and 7 then 2 released,
    // the next calls give 7, 2 and -1.
    if (d_nextFresh < k_MAX_MANAGERS) {
        return d_nextFresh++;
    }
    if (d_released.empty()) {
        return -1;
    }
    const int id = d_released.front();
    d_released.pop_front();
    return id;
}

void SubscriptionEngine::IdPool::release(int id)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_lock);
    // Has to be called once per acquired id: a second release would hand the same number to two
    // managers.
    d_released.push_back(id);
}

// ------------------------------------------------------ SubscriptionEngine

std::shared_ptr<SubscriptionEngine>
SubscriptionEngine::create(kemmt::EventScheduler                            *scheduler,
                           mefp::EventDispatcher                            *queue,
                           const std::shared_ptr<mefp::SubscriptionManager> &link,
                           kyrma::Allocator                                 *basicAllocator)
{
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    auto engine = std::allocate_shared<SubscriptionEngine>(
        std::pmr::polymorphic_allocator<SubscriptionEngine>(allocator), scheduler, queue, link,
        allocator);
    // The engine holds the link and the link holds this handler, so a strong pointer here would
    // keep both alive for good. It can be set only now, when a shared pointer to the engine
    // exists.
    std::weak_ptr<SubscriptionEngine> weak = engine;
    link->setEventHandler([weak](const Events &events) {
        if (const std::shared_ptr<SubscriptionEngine> self = weak.lock()) {
            self->onEvents(events);
        }
    });
    return engine;
}

SubscriptionEngine::SubscriptionEngine(kemmt::EventScheduler                            *scheduler,
                                       mefp::EventDispatcher                            *queue,
                                       const std::shared_ptr<mefp::SubscriptionManager> &link,
                                       kyrma::Allocator *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_scheduler_p(scheduler)
, d_queue_p(queue)
, d_link(link)
{
}

SubscriptionEngine::~SubscriptionEngine()
{
    // A task may hold the last reference, so this can run on the
    // scheduler's own thread, where stopping (joining) it would wait on
    // itself: the owner stops the scheduler with `stop()` before it lets go.
    d_stopped.store(1);
}

void SubscriptionEngine::stop()
{
    // The exchange lets a single caller through, so repeated or concurrent calls stop the
    // scheduler once.
    if (d_stopped.exchange(1) == 0) {
        d_scheduler_p->stop();
    }
}

bool SubscriptionEngine::isStopped() const
{
    return d_stopped.load() != 0;
}

void SubscriptionEngine::addModifier(const SubscriptionModifier &modifier)
{
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_modifierLock);
    d_modifiers.push_back(modifier);
}

// Runs `task` on the queue with the engine held for its duration, or not at all if the engine has
// gone by then. Relies on the engine being owned by a shared pointer, as `create` arranges.
template <class FUNCTION>
void SubscriptionEngine::queueTask(FUNCTION task)
{
    std::weak_ptr<SubscriptionEngine> weak = weak_from_this();
    d_queue_p->dispatch([weak, task] {
        if (const std::shared_ptr<SubscriptionEngine> self = weak.lock()) {
            task(self.get());
        }
    });
}

// Reserves the number on the calling thread but leaves the table entry to a queued task. The
// caller gets a ghost with a weak reference to the manager, not the manager itself.
std::shared_ptr<mefp::SubscriptionManager> SubscriptionEngine::createManager(std::string_view name)
{
    const int id = d_pool.acquire();
    if (id < 0) {
        KIVL_LOG_INFO << "Subscription Manager maximum count exceeded";
        return nullptr;
    }
    SubscriptionModifiers modifiers;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_modifierLock);
        // Copied under the lock and passed at construction, so a modifier added later is not in
        // this manager's list.
        modifiers = d_modifiers;
    }
    SubmanInfo info;
    info.manager = std::allocate_shared<SubscriptionManager>(
        std::pmr::polymorphic_allocator<SubscriptionManager>(d_allocator_p), id, modifiers,
        weak_from_this(), d_allocator_p);
    info.id   = id;
    info.name = std::string(name);
    std::weak_ptr<SubscriptionManagerGhostProxy> target = info.manager;
    // The copy of `info` in the task is what keeps the new manager alive until the table holds it.
    queueTask([id, info](SubscriptionEngine *self) { self->registerManager(id, info); });
    return std::allocate_shared<SubscriptionManagerGhost>(
        std::pmr::polymorphic_allocator<SubscriptionManagerGhost>(d_allocator_p), target);
}

void SubscriptionEngine::registerManager(int id, const SubmanInfo &info)
{
    if (isStopped()) {
        return;
    }
    d_table[id] = info;
    d_tableSize.store(static_cast<int>(d_table.size()));
}

// Queued so that it runs after the `registerManager` task of the same id; before it,
// `startManager` would find no entry and drop the callback.
void SubscriptionEngine::setManagerCallback(int id, const Callback &callback)
{
    queueTask([id, callback](SubscriptionEngine *self) { self->startManager(id, callback); });
}

void SubscriptionEngine::deliverStart(SubmanInfo *info, bool ok)
{
    // The flags are set before the callback runs, and a failed start counts as delivered too, so a
    // manager gets no second start event. Both callers hold `d_tableLock`.
    info->awaitingStart  = false;
    info->startDelivered = true;
    Events events(d_allocator_p);
    events.emplace_back();
    events.back().setEventType(ok ? meft::SubscriptionEvent::e_STARTED
                                  : meft::SubscriptionEvent::e_STARTFAILED);
    if (info->callback) {
        info->callback(events);
    }
}

void SubscriptionEngine::startManager(int id, const Callback &callback)
{
    KIVL_LOG_INFO << "Starting Subman with id=" << id;
    if (isStopped()) {
        return;
    }
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
    if (d_closing.count(id)) {
        return;
    }
    auto found = d_table.find(id);
    if (found == d_table.end()) {
        return;
    }
    SubmanInfo &info = found->second;
    // Replaced even when the start event has been delivered, so a later handler takes over the
    // ticks without a second start event.
    info.callback    = callback;
    // One start event per manager, whatever number of handlers it is given.
    if (info.startDelivered) {
        return;
    }
    // Not started means either no answer yet or a failed one; in both cases the manager waits for
    // the next start answer in `onStart`.
    if (d_started) {
        deliverStart(&info, true);
    }
    else {
        info.awaitingStart = true;
    }
}

void SubscriptionEngine::onEvents(const Events &events)
{
    if (isStopped()) {
        return;
    }
    if (isStartAnswer(events, meft::SubscriptionEvent::e_STARTED)) {
        KIVL_LOG_INFO << "Got start event";
        onStart(true);
        return;
    }
    if (isStartAnswer(events, meft::SubscriptionEvent::e_STARTFAILED)) {
        KIVL_LOG_ERROR << "Got start failed event";
        onStart(false);
        return;
    }
    // Counts batches, not events: a batch of ten events adds 1.
    d_totalTicks.fetch_add(1);

    kemma::LocalSequentialAllocator<2048> arena(d_allocator_p);
    std::pmr::map<int, Events>            groups(&arena);
    for (const meft::SubscriptionEvent &event : events) {
        // The unsigned cast makes the shift bring in zeros, so a set top bit cannot give a
        // negative number. An id built as (3 << `k_ID_BITS`) + 5 goes to manager 3.
        const int managerId = static_cast<int>(
            static_cast<std::uint64_t>(event.subscriptionId()) >> SubscriptionManager::k_ID_BITS);
        Events &group = groups.try_emplace(managerId).first->second;
        group.push_back(event);
        // The manager is shown its own id without its number in the upper bits.
        group.back().setSubscriptionId(event.subscriptionId() & SubscriptionManager::k_ID_MASK);
    }
    // Held across the callbacks: a `closeRequest` on another thread waits for them, and once it
    // has returned no further callback starts for that id.
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
    for (const auto &group : groups) {
        if (d_closing.count(group.first)) {
            continue;
        }
        auto found = d_table.find(group.first);
        if (found == d_table.end()) {
            KIVL_LOG_WARN << "Subman not found for tick. subman id=" << group.first;
            continue;
        }
        if (found->second.callback) {
            found->second.callback(group.second);
        }
    }
}

void SubscriptionEngine::onStart(bool ok)
{
    if (isStopped()) {
        return;
    }
    // Kept for managers that get their callback later; `startManager` reads it to decide between
    // delivering at once and waiting.
    d_started = ok;
    kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
    for (auto &entry : d_table) {
        if (!d_closing.count(entry.first) && entry.second.awaitingStart) {
            deliverStart(&entry.second, ok);
        }
    }
}

// Merges many requests into one pass. The counter is -1 when idle: the first call finds -1, leaves
// 0 and queues a pass; the next finds 0, leaves 1 and queues nothing.
void SubscriptionEngine::requestProcessing()
{
    int previous;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_batchLock);
        previous = d_batchCounter++;
    }
    if (previous == -1) {
        queueTask([](SubscriptionEngine *self) { self->processManagers(); });
    }
}

void SubscriptionEngine::processManagers()
{
    if (isStopped()) {
        return;
    }
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_batchLock);
        // Reset before the gathering, so a change made after its manager was drained raises the
        // counter again and leads to another pass.
        d_batchCounter = 0;
    }
    mefp::SubscriptionManager::Identities subscriptions(d_allocator_p);
    mefp::SubscriptionManager::Identities resubscriptions(d_allocator_p);
    mefp::SubscriptionManager::Ids        cancellations(d_allocator_p);
    // The table changes only on this thread: no lock while gathering.
    for (auto &entry : d_table) {
        entry.second.manager->drainPending(&subscriptions, &resubscriptions, &cancellations);
    }
    KIVL_LOG_DEBUG << "processManagers...";
    if (!subscriptions.empty()) {
        d_link->subscribe(subscriptions);
    }
    if (!resubscriptions.empty()) {
        d_link->resubscribe(resubscriptions);
    }
    if (!cancellations.empty()) {
        d_link->cancel(cancellations);
    }
    bool again;
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_batchLock);
        // At 1 or more, requests came in during this pass, and the counter stays up so that
        // callers do not queue a pass beside the scheduled one. Otherwise it returns to -1, under
        // the same lock, so no request falls between test and reset.
        again = d_batchCounter >= 1;
        if (!again) {
            d_batchCounter = -1;
        }
    }
    if (again) {
        std::weak_ptr<SubscriptionEngine> weak = weak_from_this();
        const kyrs::TimeInterval due = kyrs::SystemTime::nowRealtimeClock()
                                       + kyrs::TimeInterval(0, k_PASS_SPACING_MS * 1000 * 1000);
        // The repeat is delayed by `k_PASS_SPACING_MS`, so a steady flow of changes is sent in
        // groups and not pass after pass.
        d_scheduler_p->scheduleEvent(due, [weak] {
            if (const std::shared_ptr<SubscriptionEngine> self = weak.lock()) {
                self->processManagers();
            }
        });
    }
}

void SubscriptionEngine::closeRequest(int id)
{
    {
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
        // Takes effect before the queued close runs, so events arriving in between are skipped for
        // this manager.
        d_closing.insert(id);
    }
    KIVL_LOG_INFO << "Closing Subman with id=" << id;
    queueTask([id](SubscriptionEngine *self) { self->closeManager(id); });
}

void SubscriptionEngine::closeManager(int id)
{
    if (isStopped()) {
        return;
    }
    auto found = d_table.find(id);
    if (found == d_table.end()) {
        KIVL_LOG_WARN << "closeManager: manager not found" << ", id=" << id;
        {
            kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
            // The mark and the number must be given back here too; a mark left behind would mute
            // the next manager with this id.
            d_closing.erase(id);
        }
        d_pool.release(id);
        return;
    }
    mefp::SubscriptionManager::Ids cancellations(d_allocator_p);
    // Gathered first, because erasing the entry below may destroy the manager.
    found->second.manager->collectActive(&cancellations);
    {
        // The manager goes with its entry unless someone holds it now.
        kyrmt::LockGuard<kyrmt::Mutex> guard(&d_tableLock);
        d_table.erase(found);
        d_tableSize.store(static_cast<int>(d_table.size()));
        d_closing.erase(id);
    }
    if (!cancellations.empty()) {
        d_link->cancel(cancellations);
    }
    // Comes last, after the entry, the mark and the cancellations are dealt with, so a new manager
    // with this number cannot meet leftovers of the old one.
    d_pool.release(id);
}

int SubscriptionEngine::managerCount() const
{
    // Reads the atomic copy of the table's size, so callers on other threads need no table lock. A
    // manager just created counts once its registration task has run.
    return d_tableSize.load();
}

std::uint64_t SubscriptionEngine::totalTicks() const
{
    return d_totalTicks.load();
}

}  // namespace larsm
