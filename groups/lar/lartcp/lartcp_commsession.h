#ifndef INCLUDED_LARTCP_COMMSESSION
#define INCLUDED_LARTCP_COMMSESSION

// The session that the TCP link's session pool runs over the connection to
// the host: it cuts the byte stream into whole routing messages by their
// 4-byte big-endian length word, optionally appends the connection's
// identity option to each, and hands them to the receive callback; it
// writes messages out as they are.  The routing proxy drives it through
// `larwyb::CommSession`; the pool through `kuqmt_Session`, whose `start`
// does nothing: reading begins only when the proxy is ready for messages.
//
// A length word below 4 or above the framing's cap (256 MiB) is a corrupt
// stream: FATAL record and the channel closed, so a damaged or hostile peer
// cannot make the link collect gigabytes.
//
// Thread safety: reads and both callbacks on the pool's thread; `write`,
// `isOpen`, `name` and `close` from any thread.  After `stop` the channel is
// let go and `write` returns -1.
//
//   lartcp::CommSession session(channel, true, true, &buffers);
//   session.setReceiveCallback(onMessage);
//   static_cast<larwyb::CommSession &>(session).start();

#include <larwyb_commsession.h>

#include <lazt_xelvoid.h>

#include <kuqmt_session.h>
#include <kuwb_blob.h>

#include <cstdint>
#include <functional>
#include <memory_resource>
#include <mutex>
#include <string>

namespace kuwb { class BlobBufferFactory; }
namespace kyrma { class Allocator; }

namespace lartcp {

// Gives `start` of the pool's protocol a name of its own, so that it and
// the reading `start` of the link protocol can differ.
class CommSession_PoolSide : public kuqmt_Session {
  public:
    int start() final { return poolStart(); }

  private:
    virtual int poolStart() = 0;
};

class CommSession_LinkSide : public larwyb::CommSession {
  public:
    int start() final { return linkStart(); }

  private:
    virtual int linkStart() = 0;
};

class CommSession : public CommSession_PoolSide, public CommSession_LinkSide {
  public:
    // The content type of the identity option.
    static const char k_IDENTITY_CONTENT_TYPE[];

    // Finds the name of an IPv4 address (network byte order) for the
    // session's name: 0 and `*host`, or non-zero when it has none.
    typedef std::function<int(std::string *host, std::uint32_t address)> NameResolver;

    // Replaces the reverse lookup (empty: the system's, which requires a
    // name); for tests, which must not depend on name service.
    static void setNameResolver(const NameResolver &resolver);

    // Over `channel` (not owned; the pool's): the identity takes the
    // peer's port as `port` when `identityFromPeerSide`, and connection
    // type 200 when `secure`, else 201.
    CommSession(kuqmt_AsyncChannel      *channel,
                bool                     identityFromPeerSide,
                bool                     secure,
                kuwb::BlobBufferFactory *factory,
                kyrma::Allocator        *basicAllocator = nullptr);
    ~CommSession() override;

    // The pool's protocol.
    int                 stop() override;
    kuqmt_AsyncChannel *channel() const override;

    // The link's protocol.
    void setReceiveCallback(const ReceiveCallback &callback) override;
    void setCloseCallback(const CloseCallback &callback) override;
    bool isOpen() override;
    void name(std::string *name) override;
    void setAppendIdentity(bool append) override;
    int  write(const kuwb::Blob &message) override;
    void close() override;

    // This connection's identity and its encoded option.
    const lazt::XelvoId &identity() const { return d_identity; }
    const kuwb::Blob    &identityOption() const { return d_identityOption; }

  private:
    int  poolStart() override;
    int  linkStart() override;
    void onRead(int status, int *numNeeded, kuwb::Blob *input);

    mutable std::mutex       d_lock;  // the channel pointer and the callbacks
    kuqmt_AsyncChannel      *d_channel_p;
    kuwb::Blob               d_message;
    ReceiveCallback          d_receiveCallback;
    CloseCallback            d_closeCallback;
    kuwb::Blob               d_identityOption;
    kuwb::BlobBufferFactory *d_factory_p;
    std::pmr::string         d_name;
    bool                     d_appendIdentity = false;
    lazt::XelvoId            d_identity;
};

}  // namespace lartcp

#endif
