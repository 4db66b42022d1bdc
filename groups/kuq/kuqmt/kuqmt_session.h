#ifndef INCLUDED_KUQMT_SESSION
#define INCLUDED_KUQMT_SESSION

// The protocol of a transport session: a protocol engine (the host link's
// connection, an HTTP connection, a TLS session) that runs over one
// asynchronous channel of a session pool.  The pool starts it when its
// channel is up and stops it when the channel goes down or the pool stops.
//
// Requires of implementations: `stop` lets go of every shared reference
// to the channel (the pool's handle owns the channel and outlives only
// what it can see); `start` and `stop` return 0 on success.
//
// Thread safety: the pool calls `start` and `stop` on its threads (a
// channel's manager thread, or the thread that stops the pool).
//
//   class EchoSession : public kuqmt_Session {
//       int start() override { return d_channel->read(1, onData); }
//       ...

class kuqmt_AsyncChannel;

class kuqmt_Session {
  public:
    virtual ~kuqmt_Session();

    // Starts the session: 0 when it has started.
    virtual int start() = 0;

    // Stops the session (see the requirement above): 0 on success.
    virtual int stop() = 0;

    // The channel the session runs over.
    virtual kuqmt_AsyncChannel *channel() const = 0;
};

#endif
