/*
 * Forwards records to a changing set of observers while several threads publish. The map ties each
 * observer to a Registration, a link object through which the observer's destruction is reported
 * back here. Publishing and queries share d_lock for reading; changes to the map after
 * construction take it for writing, except in the destructor. Registering and deregistering take
 * the link guard before d_lock, and that order has to stay the same in both to avoid deadlock.
 */
#include <kivl_multiplexobserver.h>

#include <kyrma_defaultallocator.h>
#include <kyrmt_lockguard.h>

#include <atomic>
#include <cstdio>
#include <new>

namespace {

// Set until the deprecated record form has warned once in this process.
std::atomic<bool> s_warnDeprecatedPublish(true);

}  // close unnamed namespace

// One per registered observer, allocated from d_allocator_p and owned by the multiplexer, which
// has to destroy and free it by hand.
class kivl_MultiplexObserver::Registration : public kivl_ObserverLink {
  public:
    explicit Registration(kivl_MultiplexObserver *owner) : d_owner_p(owner) {}

  private:
    void observerDestroyed(kivl_Observer *) override
    {
        // The owner destroys and frees this object during the call, so no member may be touched
        // after it returns.
        d_owner_p->observerDestroyed(this);
    }

    kivl_MultiplexObserver *d_owner_p;
};

// The allocator is resolved twice because d_observers is declared, and so initialized, before
// d_allocator_p.
kivl_MultiplexObserver::kivl_MultiplexObserver(
                                             kyrma::Allocator *basicAllocator)
: d_observers(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_numDestroyedRegistered(0)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

kivl_MultiplexObserver::~kivl_MultiplexObserver()
{
    // Comes first so that an outer multiplexer stops forwarding here before the map is taken
    // apart.
    detachFromHolders();
    kivl_ObserverLink::Guard guard;
    for (ObserverMap::value_type &entry : d_observers) {
        entry.second->detach();
        entry.second->~Registration();
        d_allocator_p->deallocate(entry.second);
    }
    d_observers.clear();
}

int kivl_MultiplexObserver::registerObserver(kivl_Observer *observer)
{
    if (!observer) {
        return 1;
    }
    kivl_ObserverLink::Guard                       linkGuard;
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    if (d_observers.find(observer) != d_observers.end()) {
        return 1;
    }
    void *block = d_allocator_p->allocate(sizeof(Registration));
    Registration *registration = ::new (block) Registration(this);
    try {
        // Adding the map node can throw when memory runs out. The registration is not attached
        // yet, so it is destroyed and freed without a detach.
        d_observers.emplace(observer, registration);
    }
    catch (...) {
        registration->~Registration();
        d_allocator_p->deallocate(block);
        throw;
    }
    registration->attach(observer);
    return 0;
}

int kivl_MultiplexObserver::deregisterObserver(kivl_Observer *observer)
{
    if (!observer) {
        return 1;
    }
    kivl_ObserverLink::Guard                       linkGuard;
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    ObserverMap::iterator it = d_observers.find(observer);
    if (it == d_observers.end()) {
        return 1;
    }
    Registration *registration = it->second;
    d_observers.erase(it);
    registration->detach();
    registration->~Registration();
    d_allocator_p->deallocate(registration);
    // The observer has left the map and the write lock is still held, so this multiplexer cannot
    // hand it new records after this release.
    observer->releaseRecords();
    return 0;
}

void kivl_MultiplexObserver::observerDestroyed(Registration *registration)
{
    kyrmt::WriteLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // The callback brings the registration and not the map's key, so the entry is found by
    // comparing values one by one.
    for (ObserverMap::iterator it = d_observers.begin();
         it != d_observers.end(); ++it) {
        if (it->second == registration) {
            d_observers.erase(it);
            break;
        }
    }
    // The count is never lowered, which is why releaseRecords repeats the report on each call.
    ++d_numDestroyedRegistered;
    registration->~Registration();
    d_allocator_p->deallocate(registration);
}

void kivl_MultiplexObserver::publish(const kivl_RecordHandle &record,
                                     const kivl_Context      &context)
{
    // Held across all the calls, so no observer can be taken out of the map while it is being
    // published to.
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    for (ObserverMap::value_type &entry : d_observers) {
        entry.first->publish(record, context);
    }
}

void kivl_MultiplexObserver::publish(const kivl_Record  &record,
                                     const kivl_Context &context)
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // The read lock lets other publishers in at the same time; exchange reads and clears the flag
    // in one step, so just one of them sees true and prints.
    if (s_warnDeprecatedPublish.exchange(false)) {
        std::fprintf(stderr, "%s%s\n",
                     "WARNING: kivl_MultiplexObserver: this publish method is ",
                     "deprecated, please use the alternative publish "
                     "overload.");
        std::fflush(stderr);
    }
    for (ObserverMap::value_type &entry : d_observers) {
        entry.first->publish(record, context);
    }
}

void kivl_MultiplexObserver::releaseRecords()
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // One line per destroyed observer: with a count of 2, each call prints two lines.
    for (int i = 0; i < d_numDestroyedRegistered; ++i) {
        std::fprintf(stderr, "%s%s%s\n", "ERROR: kivl_MultiplexObserver: ",
                     "Observer is destroyed before being deregistered.",
                     " [releaseRecords]");
    }
    if (d_numDestroyedRegistered) {
        std::fflush(stderr);
    }
    for (ObserverMap::value_type &entry : d_observers) {
        entry.first->releaseRecords();
    }
}

int kivl_MultiplexObserver::numRegisteredObservers() const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    return static_cast<int>(d_observers.size());
}

bool kivl_MultiplexObserver::isRegistered(const kivl_Observer *observer) const
{
    kyrmt::ReadLockGuard<kyrmt::ReaderWriterLock> guard(&d_lock);
    // The map's key is a non-const pointer, hence the cast; the observer itself is not accessed.
    return d_observers.find(const_cast<kivl_Observer *>(observer))
        != d_observers.end();
}
