#ifndef INCLUDED_MOXSC_CHANNELDECORATOR
#define INCLUDED_MOXSC_CHANNELDECORATOR

// What a channel factory hands every new channel to before it reports it:
// the decorator may wrap the channel or negotiate over it.
//
// Requires of implementations: `decorate` calls its callback exactly once,
// now or later, either with a success status and a (possibly wrapped)
// channel, or with a failure status and null.
//
// Thread safety: `decorate` runs on the factory's transport threads.
//
//   void decorate(kyrma::ManagedPtr<moxsc::Channel> channel,
//                 const Callback &done, void *) override
//   { done(moxsc::Status(), &channel); }

#include <moxsc_status.h>

#include <kyrma_managedptr.h>

#include <functional>

namespace moxsc {

class Channel;

class ChannelDecorator {
  public:
    // (status, channel or null)
    typedef std::function<void(const Status &, kyrma::ManagedPtr<Channel> *)>
                                                                     Callback;

    virtual ~ChannelDecorator();

    // Takes over `channel` and ends with one call of `callback` (see
    // above).  `userData` is that of the listen or connect request (null
    // for requests without one).
    virtual void decorate(kyrma::ManagedPtr<Channel> channel,
                          const Callback            &callback,
                          void                      *userData) = 0;
};

}  // namespace moxsc

#endif
