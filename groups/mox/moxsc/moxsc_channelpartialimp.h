#ifndef INCLUDED_MOXSC_CHANNELPARTIALIMP
#define INCLUDED_MOXSC_CHANNELPARTIALIMP

// The part of a channel that every implementation shares: the observer
// registrations with their owner objects, the user data, and the three
// notification functions an implementation calls when its transport goes
// down or its write queue crosses a watermark.  Reading, writing, closing,
// the peer URI and the source id are left to the implementation.
//
// Guarantees: observers are notified in registration order, each with its
// owner object, under the observer lock; an observer may register another
// one from inside a notification (the size is read again at every step).
// Destroying the channel destroys its user data and releases the owners.
//
// Thread safety: every operation from any thread.  The observer lock is
// recursive and held while observers run, so an observer may call back
// into the channel on the same thread.
//
//   class MyChannel : public moxsc::ChannelPartialImp {
//       void onTransportDown() { notifyChannelDown(); }
//   };

#include <moxsc_channel.h>

#include <kyrma_managedptr.h>
#include <kyrmt_mutex.h>

#include <memory>
#include <vector>

namespace moxsc {

class ChannelPartialImp : public Channel {
  public:
    ChannelPartialImp() = default;
    ChannelPartialImp(const ChannelPartialImp &) = delete;
    ChannelPartialImp &operator=(const ChannelPartialImp &) = delete;
    ~ChannelPartialImp() override;

    void addObserver(ChannelStateObserver  *observer,
                     std::shared_ptr<void>  owner) override;
    void removeObserver(ChannelStateObserver *observer) override;
    void setUserData(kyrma::ManagedPtr<void> userData) override;
    void *userData() const override;

    // Number of registered observers.
    int numObservers() const;

  protected:
    // Call the matching operation of every registered observer.
    void notifyChannelDown();
    void notifyHighWatermark();
    void notifyLowWatermark();

  private:
    struct Entry {
        ChannelStateObserver  *d_observer_p;
        std::shared_ptr<void>  d_owner;
    };

    typedef void (ChannelStateObserver::*Notification)(Channel *, void *);

    void notify(Notification notification);

    mutable kyrmt::Mutex    d_mutex;
    std::vector<Entry>      d_observers;
    kyrma::ManagedPtr<void> d_userData;
};

}  // namespace moxsc

#endif
