/*
 * Keeps the observer entries and the user-data pointer behind one recursive mutex. The three
 * notification functions each hand a member-function pointer to a single loop, which holds that
 * mutex for the whole round, so a registration or removal from another thread waits until the last
 * observer has returned.
 */
#include <moxsc_channelpartialimp.h>

#include <moxsc_channelstateobserver.h>

namespace moxsc {

typedef kyrmt::LockGuard<kyrmt::Mutex> Guard;

ChannelPartialImp::~ChannelPartialImp() = default;

void ChannelPartialImp::addObserver(ChannelStateObserver  *observer,
                                    std::shared_ptr<void>  owner)
{
    Guard guard(&d_mutex);
    // Duplicates are not checked for: an observer added twice is notified twice, and one removal
    // takes out only its earliest entry.
    d_observers.push_back(Entry{observer, std::move(owner)});
}

void ChannelPartialImp::removeObserver(ChannelStateObserver *observer)
{
    std::shared_ptr<void> owner;   // released after the lock
    // Must stay below `owner`: locals are destroyed in reverse order, so this guard lets go before
    // the owner's destructor can run.
    Guard                 guard(&d_mutex);
    for (auto it = d_observers.begin(); it != d_observers.end(); ++it) {
        if (it->d_observer_p == observer) {
            owner = std::move(it->d_owner);
            d_observers.erase(it);
            break;
        }
    }
}

void ChannelPartialImp::setUserData(kyrma::ManagedPtr<void> userData)
{
    // Receives the old object under the lock, so that its destructor runs after that lock is
    // released; userData() returns null meanwhile.
    kyrma::ManagedPtr<void> previous;
    {
        Guard guard(&d_mutex);
        previous.swap(d_userData);
    }
    // The previous object goes before the new one is installed.
    previous.reset();
    Guard guard(&d_mutex);
    d_userData = std::move(userData);
}

void *ChannelPartialImp::userData() const
{
    Guard guard(&d_mutex);
    return d_userData.get();
}

int ChannelPartialImp::numObservers() const
{
    Guard guard(&d_mutex);
    return int(d_observers.size());
}

void ChannelPartialImp::notify(Notification notification)
{
    Guard guard(&d_mutex);
    // By index with the size read at every step: an observer may add
    // another one from inside its notification.
    for (std::size_t i = 0; i < d_observers.size(); ++i) {
        // Both pointers are copied out before the call, because an addObserver() made inside it
        // may reallocate the vector.
        ChannelStateObserver *observer = d_observers[i].d_observer_p;
        void                 *owner    = d_observers[i].d_owner.get();
        (observer->*notification)(this, owner);
    }
}

void ChannelPartialImp::notifyChannelDown()
{
    notify(&ChannelStateObserver::onChannelDown);
}

void ChannelPartialImp::notifyHighWatermark()
{
    notify(&ChannelStateObserver::onHighWatermark);
}

void ChannelPartialImp::notifyLowWatermark()
{
    notify(&ChannelStateObserver::onLowWatermark);
}

}  // namespace moxsc
