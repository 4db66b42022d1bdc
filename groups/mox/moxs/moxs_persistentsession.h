#ifndef INCLUDED_MOXS_PERSISTENTSESSION
#define INCLUDED_MOXS_PERSISTENTSESSION

// Turns a messaging channel into a stream of whole messages for an
// application session.  Before it starts, a session can run a negotiation:
// request/response messages cut out of the stream by their 4-byte
// big-endian length and handed to a negotiation callback.  After `start`
// it reads continuously, cuts messages with its splitter (by default the
// same length framing, the length counting the whole message, prefix
// kept) and hands each to its application session.  It writes blobs and
// remembers when it last received a message, for idle detection.
//
// Lengths of 4 or less, or above 2147483647, are invalid: the default
// splitter fails (the session then closes the channel) and the negotiation
// read reports "Invalid message length".
//
// Requires: a channel (contract "d_channel"); an application session is
// installed before the first message arrives after `start` (contract
// "d_appSession_mp"); `negotiate` only before `start`.  The session may
// be destroyed from inside one of its own callbacks (a negotiator that
// fails the negotiation from its message callback does): the callback then
// stops touching the session.  Other owners keep the channel alive while
// its callbacks run.
//
// Thread safety: read callbacks run on the channel's delivery thread;
// `write` from any thread; `lastActivity` from any thread.
//
//   moxs::PersistentSession session(channel, nullptr, allocator);
//   session.setAppSession(std::move(app));
//   if (0 != session.start()) { /* cannot read */ }

#include <moxsc_status.h>

#include <kuwb_blob.h>
#include <kyrma_managedptr.h>
#include <kyrs_timeinterval.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kyrma { class Allocator; }
namespace moxsc { class Channel; }

namespace moxs {

class PersistentAppSession;

class PersistentSession {
  public:
    // (message, numNeeded, data): cuts at most one message from the front
    // of `data` into `message` and sets `*numNeeded`; 0, or -1 when the
    // stream cannot be read any further.
    typedef int (*Splitter)(kuwb::Blob *message, int *numNeeded,
                            kuwb::Blob *data);

    // (data): the negotiation message is the first bytes of `data` (as
    // many as its length says); true keeps reading negotiation messages.
    typedef std::function<bool(const kuwb::Blob &)> MessageCallback;

    // (status): the negotiation read failed.
    typedef std::function<void(const moxsc::Status &)> ErrorCallback;

    // The length framing described above.
    static int defaultSplitter(kuwb::Blob *message, int *numNeeded,
                               kuwb::Blob *data);

    // A session over `channel`, cutting messages with `splitter` (null:
    // the default splitter).
    PersistentSession(std::shared_ptr<moxsc::Channel>  channel,
                      Splitter                         splitter,
                      kyrma::Allocator                *basicAllocator =
                                                                      nullptr);
    PersistentSession(const PersistentSession &) = delete;
    PersistentSession &operator=(const PersistentSession &) = delete;

    // Cuts the session off from its pending read callbacks, then releases
    // the application session, the message and the channel reference.
    ~PersistentSession();

    // Starts reading continuously: 0, or -1 when the channel refused.
    int start();

    // Starts the negotiation read: messages of more than `headerLength`
    // bytes go to `messageCallback`, failures (a `timeout` from now that
    // passes included) to `errorCallback`.  The channel's read result.
    int negotiate(moxsc::Status            *status,
                  const kyrs::TimeInterval &timeout,
                  int                       headerLength,
                  const MessageCallback    &messageCallback,
                  const ErrorCallback      &errorCallback);

    // Writes `data` with no high-water mark of its own: the channel's
    // result (1 when the channel is down).
    int write(moxsc::Status *status, const kuwb::Blob &data);

    // Installs the application session, replacing (and destroying) any
    // previous one.
    void setAppSession(kyrma::ManagedPtr<PersistentAppSession> appSession);

    PersistentAppSession *appSession() const { return d_appSession_mp.get(); }

    moxsc::Channel *channel() const { return d_channel.get(); }

    const std::shared_ptr<moxsc::Channel> &sharedChannel() const
    {
        return d_channel;
    }

    bool isStarted() const { return d_started.load(); }

    // Nanoseconds of the high-resolution timer at `start` or at the last
    // message received.
    std::int64_t lastActivity() const { return d_lastActivity.load(); }

  private:
    // What the read callbacks hold: the session while it lives.  Its
    // recursive lock is held across a callback, so a destruction on
    // another thread waits for the callback, and one from inside the
    // callback (same thread) goes through.
    struct Life;

    void onRead(const moxsc::Status &status, int *numNeeded,
                kuwb::Blob *data);
    void onNegotiationRead(Life                  *life,
                           const MessageCallback &messageCallback,
                           const ErrorCallback   &errorCallback,
                           int                    headerLength,
                           const moxsc::Status   &status,
                           int                   *numNeeded,
                           kuwb::Blob            *data);

    kyrma::Allocator                        *d_allocator_p;
    std::shared_ptr<moxsc::Channel>          d_channel;
    kuwb::Blob                               d_message;
    kyrma::ManagedPtr<PersistentAppSession>  d_appSession_mp;
    Splitter                                 d_splitter;
    std::atomic<bool>                        d_started;
    std::atomic<std::int64_t>                d_lastActivity;
    std::shared_ptr<Life>                    d_life;
};

}  // namespace moxs

#endif
