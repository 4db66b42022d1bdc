#ifndef INCLUDED_LARWYB_COMMSESSION
#define INCLUDED_LARWYB_COMMSESSION

// What the routing proxy sees of a stream session to a peer router: whole
// routing messages in (through a receive callback) and out (`write`), a
// close callback, and a name that says where the peer is.  The TCP link's
// session (`lartcp::CommSession`) implements it.
//
// Thread safety: as the implementation states; the TCP session calls both
// callbacks on its pool's thread and accepts `write` from any thread.
//
//   session->setReceiveCallback([&](kuwb::Blob *m) { router.handleMessage(&proxy, m); });
//   session->setAppendIdentity(false);
//   if (0 != session->start()) { ... }

#include <functional>
#include <string>

namespace kuwb { class Blob; }

namespace larwyb {

class CommSession {
  public:
    // Called with each whole message received; the callee may keep a copy.
    typedef std::function<void(kuwb::Blob *message)> ReceiveCallback;
    typedef std::function<void()>                    CloseCallback;

    CommSession() = default;
    CommSession(const CommSession &) = delete;
    CommSession &operator=(const CommSession &) = delete;
    virtual ~CommSession();

    virtual void setReceiveCallback(const ReceiveCallback &callback) = 0;
    virtual void setCloseCallback(const CloseCallback &callback) = 0;

    // Begins reading: 0 on success.
    virtual int start() = 0;

    // True while a channel is attached.
    virtual bool isOpen() = 0;

    // Copies the session's name into `*name`.
    virtual void name(std::string *name) = 0;

    // With true, every received message gets the connection's identity
    // option appended before it is delivered.
    virtual void setAppendIdentity(bool append) = 0;

    // Writes one whole message: 0, or non-zero when it cannot be written.
    virtual int write(const kuwb::Blob &message) = 0;

    // Closes the channel.
    virtual void close() = 0;
};

}  // namespace larwyb

#endif
