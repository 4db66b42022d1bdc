/*
 * Watches socket handles with ppoll and runs the callbacks registered for their events. The
 * registry maps a handle to its callbacks, and d_sets holds one poll entry per watched handle,
 * linked by the index kept in the registry entry. A dispatch copies d_sets to d_waitSets, waits on
 * the copy, collects the ready handle and event pairs, and runs read callbacks before write
 * callbacks. Callbacks may register and deregister while they run, so pairs are looked up again
 * just before use.
 */
#include <kuqso_defaulteventmanager.h>

#include <kuqso_eventtype.h>
#include <kuqso_socketutil.h>
#include <kuqso_timemetrics.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_timeinterval.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <thread>

namespace {

// The transport's two metrics categories.
const int k_WAITING = 0;
const int k_WORKING = 1;

// Space set aside up front for the ready lists; they can still grow beyond it.
const int k_READY_RESERVE = 64;

// The platform events that stand for the read set and for the write and
// exception sets.
const short k_READ_SET  = POLLIN;
const short k_WRITE_SET = POLLOUT | POLLPRI;

bool isReadKind(int event)
{
    return kuqso_EventType::ACCEPT == event || kuqso_EventType::READ == event;
}

// ACCEPT shares the read set with READ, and any other event goes to the write and exception sets,
// so two events of one handle can map to the same bits.
short setsOf(int event)
{
    return isReadKind(event) ? k_READ_SET : k_WRITE_SET;
}

// Makes sure the metrics are switched back to "working" however the wait
// ends.
class WaitingScope {
  public:
    explicit WaitingScope(kuqso_TimeMetrics *metrics) : d_metrics_p(metrics)
    {
        if (d_metrics_p) {
            d_metrics_p->switchTo(k_WAITING);
        }
    }
    WaitingScope(const WaitingScope &) = delete;
    WaitingScope &operator=(const WaitingScope &) = delete;
    ~WaitingScope()
    {
        if (d_metrics_p) {
            d_metrics_p->switchTo(k_WORKING);
        }
    }

  private:
    kuqso_TimeMetrics *d_metrics_p;
};

}  // namespace

// An index of -1 means that the handle has no entry in d_sets.
kuqso_DefaultEventManager::HandleEntry::HandleEntry(
                                                  kyrma::Allocator *allocator)
: d_registrations(allocator)
, d_pollIndex(-1)
{
}

kuqso_DefaultEventManager::kuqso_DefaultEventManager(
                                           kuqso_TimeMetrics *timeMetrics,
                                           kyrma::Allocator  *basicAllocator)
: d_registry(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numEvents(0)
, d_sets(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_waitSets(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_timeMetrics_p(timeMetrics)
, d_readReady(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_writeReady(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    // wait() passes the array of PollEntry to ppoll as an array of pollfd, which works only while
    // size and field offsets agree. A change to PollEntry that breaks this stops the build here.
    static_assert(sizeof(PollEntry) == sizeof(pollfd));
    static_assert(offsetof(PollEntry, d_handle) == offsetof(pollfd, fd));
    static_assert(offsetof(PollEntry, d_events) == offsetof(pollfd, events));
    static_assert(offsetof(PollEntry, d_revents) ==
                  offsetof(pollfd, revents));
    d_registry.max_load_factor(1.0f);
    d_readReady.reserve(k_READY_RESERVE);
    d_writeReady.reserve(k_READY_RESERVE);
}

kuqso_DefaultEventManager::~kuqso_DefaultEventManager()
{
}

// Adds a poll entry the first time the handle is watched and merges the bits after that, so a
// handle has at most one entry. The index stored in the registry entry must match the position in
// d_sets.
void kuqso_DefaultEventManager::addToSets(Handle       handle,
                                          HandleEntry *entry,
                                          short        events)
{
    if (entry->d_pollIndex < 0) {
        entry->d_pollIndex = static_cast<int>(d_sets.size());
        d_sets.push_back(PollEntry{handle, 0, 0});
    }
    d_sets[entry->d_pollIndex].d_events |= events;
}

// Clears the bits and drops the poll entry once none are left. Does nothing for a handle that has
// no entry, so a repeated call is harmless.
void kuqso_DefaultEventManager::removeFromSets(HandleEntry *entry,
                                               short        events)
{
    const int index = entry->d_pollIndex;
    if (index < 0) {
        return;
    }
    d_sets[index].d_events &= static_cast<short>(~events);
    if (0 != d_sets[index].d_events) {
        return;
    }
    // In no set any more: move the last handle into its place.
    const int last = static_cast<int>(d_sets.size()) - 1;
    if (index != last) {
        d_sets[index] = d_sets[last];
        // The moved handle has to learn its new position. With handles A, B and C, removing A puts
        // C in slot 0, and C's index must change from 2 to 0 or it would point past the end.
        d_registry.find(d_sets[index].d_handle)->second.d_pollIndex = index;
    }
    d_sets.pop_back();
    entry->d_pollIndex = -1;
}

int kuqso_DefaultEventManager::registerSocketEvent(Handle          handle,
                                                   int             event,
                                                   const Callback &callback)
{
    // The callback is copied before the registry is touched, so a failed allocation leaves the
    // registrations as they were.
    std::shared_ptr<const Callback> holder = std::allocate_shared<Callback>(
                 std::pmr::polymorphic_allocator<Callback>(d_allocator_p),
                 callback);

    HandleEntry &entry = d_registry.try_emplace(handle, d_allocator_p)
                             .first->second;
    for (Registration &registration : entry.d_registrations) {
        if (registration.d_event == event) {
            // A second registration for the same event replaces the callback without changing the
            // count or the sets. The old callback ends up in `holder` and is released on return,
            // when the new one is already in place.
            registration.d_callback.swap(holder);
            return 0;
        }
    }
    entry.d_registrations.push_back(Registration{event, std::move(holder)});
    ++d_numEvents;
    addToSets(handle, &entry, setsOf(event));
    return 0;
}

void kuqso_DefaultEventManager::deregisterSocketEvent(Handle handle,
                                                      int    event)
{
    Registry::iterator found = d_registry.find(handle);
    if (found == d_registry.end()) {
        return;
    }
    HandleEntry                            &entry = found->second;
    std::pmr::vector<Registration>         &list  = entry.d_registrations;
    std::pmr::vector<Registration>::iterator it   = list.begin();
    while (it != list.end() && it->d_event != event) {
        ++it;
    }
    if (it == list.end()) {
        return;
    }
    // Keep the callback alive until the bookkeeping is done: releasing it
    // may run a destructor that touches this manager.
    std::shared_ptr<const Callback> released = std::move(it->d_callback);
    list.erase(it);
    --d_numEvents;
    removeFromSets(&entry, setsOf(event));
    if (list.empty()) {
        // Must come before the erase: `entry` lives inside the registry node, and the poll entry
        // has to go while the handle can still be found.
        removeFromSets(&entry, k_READ_SET | k_WRITE_SET);
        d_registry.erase(found);
    }
}

int kuqso_DefaultEventManager::deregisterSocket(Handle handle)
{
    static const int k_ORDER[] = {kuqso_EventType::READ,
                                  kuqso_EventType::WRITE,
                                  kuqso_EventType::ACCEPT,
                                  kuqso_EventType::CONNECT};
    int removed = 0;
    for (int event : k_ORDER) {
        // The check keeps the count right, since deregisterSocketEvent does not say whether it
        // removed anything. Both look the handle up afresh, because removing one event may have
        // erased its registry entry.
        if (isRegistered(handle, event)) {
            deregisterSocketEvent(handle, event);
            ++removed;
        }
    }
    return removed;
}

void kuqso_DefaultEventManager::deregisterAll()
{
    // The callbacks are moved out and destroyed on return, after the registry, sets and count have
    // been reset. A callback destructor that calls this manager then finds it empty and
    // consistent.
    Registry released(std::move(d_registry));
    d_registry = Registry(d_allocator_p);
    d_registry.max_load_factor(1.0f);
    d_sets.clear();
    d_numEvents = 0;
}

bool kuqso_DefaultEventManager::canRegisterSockets() const
{
    return true;
}

// The pointer refers into the handle's registration list and is valid only until that list
// changes.
const kuqso_DefaultEventManager::Registration *
kuqso_DefaultEventManager::find(Handle handle, int event) const
{
    Registry::const_iterator found = d_registry.find(handle);
    if (found == d_registry.end()) {
        return nullptr;
    }
    for (const Registration &registration : found->second.d_registrations) {
        if (registration.d_event == event) {
            return &registration;
        }
    }
    return nullptr;
}

bool kuqso_DefaultEventManager::isRegistered(Handle handle, int event) const
{
    return nullptr != find(handle, event);
}

int kuqso_DefaultEventManager::numEvents() const
{
    return d_numEvents;
}

int kuqso_DefaultEventManager::numSocketEvents(Handle handle) const
{
    Registry::const_iterator found = d_registry.find(handle);
    return found == d_registry.end()
               ? 0
               : static_cast<int>(found->second.d_registrations.size());
}

// Waits on d_waitSets, which the caller must have filled. Returns the number of ready handles, 0
// on timeout, or -1 with errno set; a null timeout waits without limit.
int kuqso_DefaultEventManager::wait(const struct timespec *timeout)
{
    if (d_waitSets.empty()) {
        // Registrations without a watched handle: a wait on empty sets is
        // refused, as it always was, instead of blocking for ever.
        errno = EINVAL;
        return -1;
    }
    for (const PollEntry &entry : d_waitSets) {
        if (entry.d_handle < 0) {   // poll would skip it silently
            errno = EBADF;
            return -1;
        }
    }
    int rc;
    int error;
    {
        WaitingScope waiting(d_timeMetrics_p);
        rc    = ::ppoll(reinterpret_cast<pollfd *>(d_waitSets.data()),
                        d_waitSets.size(), timeout, nullptr);
        // Saved before the scope ends, since switching the metrics back may change errno, and the
        // callers test it for EINTR.
        error = errno;
    }
    errno = error;
    if (rc > 0) {
        // poll reports a closed handle through its result bits and counts it as ready, so the
        // failure has to be looked for here.
        for (const PollEntry &entry : d_waitSets) {
            if (entry.d_revents & POLLNVAL) {
                // A closed handle is still registered.
                errno = EBADF;
                return -1;
            }
        }
    }
    return rc;
}

int kuqso_DefaultEventManager::runReadyCallbacks()
{
    // The number of set bits that the wait reported, as a select would
    // count them: one per handle and set.
    int numReady = 0;
    for (const PollEntry &entry : d_waitSets) {
        if (0 == entry.d_revents) {
            continue;
        }
        // poll can report errors and hang-ups that were not asked for, so the requested events are
        // checked too. A handle that is both readable and writable, and watched for both, counts
        // as 2.
        if ((entry.d_events & POLLIN) &&
            kuqso_SocketUtil::isInReadSet(entry.d_revents)) {
            ++numReady;
        }
        if ((entry.d_events & POLLOUT) &&
            kuqso_SocketUtil::isInWriteSet(entry.d_revents)) {
            ++numReady;
        }
        if ((entry.d_events & POLLPRI) &&
            kuqso_SocketUtil::isInExceptionSet(entry.d_revents)) {
            ++numReady;
        }
    }

    // Empties the ready lists on every way out, also when a callback throws; otherwise the next
    // dispatch would run pairs left over from this one.
    struct Clear {
        kuqso_DefaultEventManager *d_manager_p;
        ~Clear()
        {
            d_manager_p->d_readReady.clear();
            d_manager_p->d_writeReady.clear();
        }
    } clear{this};

    int found = 0;
    // Stops scanning the registry once the counted number of pairs is found. A handle that is
    // ready for both writing and exceptions counts twice but may yield one pair, in which case the
    // scan runs to the end.
    for (Registry::const_iterator it = d_registry.begin();
         it != d_registry.end() && found < numReady;
         ++it) {
        const HandleEntry &entry = it->second;
        if (entry.d_pollIndex < 0) {
            continue;
        }
        // The index refers to d_sets, but it also fits the copy, because no callback runs between
        // taking the copy and this loop.
        const PollEntry &ready    = d_waitSets[entry.d_pollIndex];
        const bool       readable = (ready.d_events & POLLIN) &&
                              kuqso_SocketUtil::isInReadSet(ready.d_revents);
        const bool writable =
            ((ready.d_events & POLLOUT) &&
             kuqso_SocketUtil::isInWriteSet(ready.d_revents)) ||
            ((ready.d_events & POLLPRI) &&
             kuqso_SocketUtil::isInExceptionSet(ready.d_revents));
        for (const Registration &registration : entry.d_registrations) {
            if (found >= numReady) {
                break;
            }
            if (isReadKind(registration.d_event)) {
                if (readable) {
                    // Stores the handle and event, not a pointer to the registration, because
                    // callbacks run later can change or erase the lists.
                    d_readReady.push_back(Ready(it->first,
                                                registration.d_event));
                    ++found;
                }
            }
            else if (writable) {
                d_writeReady.push_back(Ready(it->first,
                                             registration.d_event));
                ++found;
            }
        }
    }

    int numRun = 0;
    // Runs all collected read events before the write events. A callback replaced by an earlier
    // one in this round runs in its new form, since the lookup happens here.
    for (const std::pmr::vector<Ready> *group : {&d_readReady,
                                                 &d_writeReady}) {
        for (const Ready &ready : *group) {
            const Registration *registration = find(ready.first,
                                                    ready.second);
            if (!registration) {
                continue;   // removed by an earlier callback
            }
            // Hold the callback: it may deregister itself while it runs.
            const std::shared_ptr<const Callback> callback =
                                                     registration->d_callback;
            (*callback)();
            ++numRun;
        }
    }
    // Counts the callbacks that really ran, which is less than the number collected when one of
    // them removed others.
    return numRun;
}

int kuqso_DefaultEventManager::dispatch(int flags)
{
    if (0 == d_numEvents) {
        return 0;
    }
    // poll writes its results into the copy, so d_sets keeps clean entries. Callbacks can then
    // change d_sets without disturbing the results being read.
    d_waitSets = d_sets;
    for (;;) {
        const int rc = wait(nullptr);
        if (rc >= 0) {
            return runReadyCallbacks();
        }
        // An interrupted wait is repeated on the same sets unless the lowest bit of `flags` is
        // set; any other error ends the dispatch.
        if (EINTR != errno || (flags & 1)) {
            return -1;
        }
    }
}

// Waits once, up to the deadline, and returns the number of callbacks run, 0 on timeout, or -1 on
// error. The flags are ignored, so an interrupted wait returns -1 with EINTR.
int kuqso_DefaultEventManager::dispatch(const kyrs::TimeInterval &deadline,
                                        int)
{
    d_waitSets = d_sets;

    // Whole 10-millisecond steps, so that the wait never ends early.
    long long seconds, microseconds;
    kuqso_SocketUtil::remainingTime(&seconds, &microseconds, deadline);
    // Rounds up to the next step: 1 becomes 10000, while 10000 stays as it is.
    microseconds = (microseconds + 9999) / 10000 * 10000;

    // With nothing registered the call still lasts until the deadline, by sleeping, since wait()
    // refuses empty sets. One extra millisecond is added: 1 microsecond left becomes 10 + 1 = 11
    // ms.
    if (0 == d_numEvents) {
        WaitingScope waiting(d_timeMetrics_p);
        std::this_thread::sleep_for(std::chrono::milliseconds(
                              seconds * 1000 + microseconds / 1000 + 1));
        return 0;
    }

    struct timespec timeout;
    // Rounding can reach a full second: 995000 microseconds become 1000000, which must move into
    // tv_sec because ppoll rejects a tv_nsec of a billion or more.
    timeout.tv_sec  = static_cast<time_t>(seconds + microseconds / 1000000);
    timeout.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
    const int rc = wait(&timeout);
    if (rc > 0) {
        return runReadyCallbacks();
    }
    return rc;
}
