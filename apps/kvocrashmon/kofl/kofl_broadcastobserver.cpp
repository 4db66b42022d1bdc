/*
 * Keeps a map from names to observers behind a reader-writer lock and passes records and release
 * requests on to each of them. Publishing, releasing and look-ups share the lock, while
 * registering and emptying the map take it alone. Emptying first moves the entries to a local map,
 * so observers are called back with the lock free.
 */
#include <kvocrashmon/kofl/kofl_broadcastobserver.h>

#include <kvocrashmon/kyrs/kyrs_assert.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

namespace kvocrashmon {
namespace kofl {
namespace {

typedef kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock>  ObserverReadGuard;
typedef kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> ObserverWriteGuard;

}  // close unnamed namespace

BroadcastObserver::BroadcastObserver(kyrma::Allocator *basicAllocator)
: d_observers(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

BroadcastObserver::~BroadcastObserver()
{
    deregisterAllObservers();
}

int BroadcastObserver::registerObserver(std::string_view name, const std::shared_ptr<Observer> &observer)
{
    // A null observer is a caller error: publish calls through the pointers without checking them.
    KVOCRASHMON_ASSERT_OPT(observer);
    ObserverWriteGuard guard(&d_lock);
    return d_observers.emplace(std::pmr::string(name, d_observers.get_allocator()), observer).second ? 0 : 1;
}

void BroadcastObserver::deregisterAllObservers()
{
    // Built with the same allocator as the member, because swapping pmr containers whose
    // allocators differ is undefined.
    ObserverMap removed(d_observers.get_allocator());
    {
        ObserverWriteGuard guard(&d_lock);
        removed.swap(d_observers);
    }
    while (!removed.empty()) {
        // The pointer is moved out before the erase, so the observer outlives its map entry and
        // can still be called.
        std::shared_ptr<Observer> observer = std::move(removed.begin()->second);
        removed.erase(removed.begin());
        if (observer) {
            observer->releaseRecords();
        }
    }
}

std::shared_ptr<Observer> BroadcastObserver::findObserver(std::string_view name)
{
    ObserverReadGuard guard(&d_lock);
    const auto found = d_observers.find(std::pmr::string(name, d_observers.get_allocator()));
    // The returned shared pointer keeps the observer alive even if it is deregistered right after
    // the lock is released.
    return found == d_observers.end() ? nullptr : found->second;
}

int BroadcastObserver::numRegisteredObservers()
{
    ObserverReadGuard guard(&d_lock);
    return int(d_observers.size());
}

void BroadcastObserver::publish(const std::shared_ptr<const Record> &record, const Context &context)
{
    ObserverReadGuard guard(&d_lock);
    for (const auto &entry : d_observers) {
        entry.second->publish(record, context);
    }
}

void BroadcastObserver::releaseRecords()
{
    ObserverReadGuard guard(&d_lock);
    for (const auto &entry : d_observers) {
        entry.second->releaseRecords();
    }
}

}  // namespace kofl
}  // namespace kvocrashmon
