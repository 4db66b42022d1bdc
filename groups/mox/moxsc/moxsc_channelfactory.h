#ifndef INCLUDED_MOXSC_CHANNELFACTORY
#define INCLUDED_MOXSC_CHANNELFACTORY

// The protocol of what listens and connects by endpoint URI and reports
// every new channel, after its optional decorator, through the request's
// callback.
//
// The request handle given back is shared: when its last reference goes,
// the listener closes (a connect request is abandoned).  The user-data
// object given to `listen` or `connect` lives as long as the request, and
// its raw pointer comes back with every event of the request.  For
// "CHANNEL_UP" the callback gets the managed channel and may take it over;
// what it leaves is released when it returns.
//
// Thread safety: implementations take every operation from any thread;
// callbacks run on the factory's transport threads.
//
//   moxsc::ChannelFactory::Handle handle;
//   factory->listen(&handle, onEvent, nullptr, "tcp://:5000", nullptr);
//   handle.reset();   // stops listening

#include <moxsc_connectoptions.h>
#include <moxsc_status.h>

#include <kyrma_managedptr.h>

#include <functional>
#include <memory>
#include <string>

namespace moxsc {

class Channel;
class ChannelDecorator;

class ChannelFactory {
  public:
    // A listen or connect request; dropping the last reference ends it.
    typedef std::shared_ptr<void> Handle;

    // (event, status, request handle, channel or null, user data)
    typedef std::function<void(int,
                               const Status &,
                               void *,
                               kyrma::ManagedPtr<Channel> *,
                               void *)>
                                                                     Callback;

    virtual ~ChannelFactory();

    // 0 when the factory runs.
    virtual int start() = 0;

    virtual void stop() = 0;

    // Listens on `endpoint`; fills `*handle` when `handle` is not null.
    // 0, or non-zero with nothing registered.
    virtual int listen(Handle                *handle,
                       const Callback        &callback,
                       ChannelDecorator      *decorator,
                       const std::string     &endpoint,
                       std::shared_ptr<void>  userData) = 0;

    // Connects to `endpoint` with `options.numAttempts` attempts
    // `options.interval` apart: each failed attempt is reported as
    // "CONNECT_ATTEMPT_FAILED", the end of the attempts as
    // "CONNECT_FAILED".  0, or non-zero with nothing registered.
    virtual int connect(Handle                *handle,
                        const Callback        &callback,
                        ChannelDecorator      *decorator,
                        const std::string     &endpoint,
                        const ConnectOptions  &options,
                        std::shared_ptr<void>  userData) = 0;
};

}  // namespace moxsc

#endif
