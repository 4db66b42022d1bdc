#ifndef INCLUDED_KUQMT_SESSIONFACTORY
#define INCLUDED_KUQMT_SESSIONFACTORY

// The protocol of whatever makes transport sessions for a session pool:
// given a channel that came up, it creates a session over it and reports
// the session, now or later, through the allocation callback; it destroys
// the sessions it made.
//
// Thread safety: the pool calls `allocate` on a channel's manager thread
// and `deallocate` on whichever thread ends the session; the allocation
// callback may be called on any thread.
//
//   void allocate(std::shared_ptr<kuqmt_AsyncChannel> channel,
//                 const Callback &callback) override {
//       callback(0, new EchoSession(std::move(channel)));
//   }

#include <functional>
#include <memory>

class kuqmt_AsyncChannel;
class kuqmt_Session;

class kuqmt_SessionFactory {
  public:
    // (result, session): result 0 means success.
    typedef std::function<void(int, kuqmt_Session *)> Callback;

    virtual ~kuqmt_SessionFactory();

    // Creates a session over `channel` and reports it through `callback`.
    virtual void allocate(kuqmt_AsyncChannel *channel,
                          const Callback     &callback) = 0;

    // As above with a shared channel; by default calls the first form with
    // the raw pointer.  The session pool always calls this form.
    virtual void allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                          const Callback &callback);

    // Destroys `session`, which this factory allocated.
    virtual void deallocate(kuqmt_Session *session) = 0;
};

#endif
