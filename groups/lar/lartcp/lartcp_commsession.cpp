/*
 * Runs one framed session over a channel it borrows from the pool. The constructor fixes the
 * identity and encodes its option once; the link's start builds the peer's name and registers the
 * read whose callback cuts out messages, extends them on request and hands them on. The session's
 * lock covers the channel pointer, callbacks, append flag and name, and user callbacks are copied
 * under it but called outside it. Stopping calls the close callback first and then drops the
 * channel, after which writes return -1.
 */
#include <lartcp_commsession.h>

#include <lazt_datumutil.h>

#include <wybp_messageutil.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kivl_logstream.h>
#include <kuqmt_asyncchannel.h>
#include <kuwb_blobutil.h>
#include <kyrma_defaultallocator.h>

#include <climits>
#include <cstdio>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

KIVL_LOG_SET_CATEGORY("lartcp.ses");

namespace lartcp {
namespace {

// Shared by every session under a lock of its own; a new resolver affects only names built
// afterwards.
std::mutex                s_resolverLock;
CommSession::NameResolver s_resolver;

// The reverse lookup must find a name; the service stays numeric.
int systemResolve(std::string *host, std::uint32_t address)
{
    sockaddr_in peer{};
    peer.sin_family      = AF_INET;
    peer.sin_addr.s_addr = address;
    char name[NI_MAXHOST];
    char service[NI_MAXSERV];
    // Without NI_NAMEREQD an unnamed address would succeed with numeric text; with it the call
    // fails and hostName formats the address itself.
    if (0 != ::getnameinfo(reinterpret_cast<const sockaddr *>(&peer), sizeof peer, name,
                           sizeof name, service, sizeof service,
                           NI_NAMEREQD | NI_NUMERICSERV)) {
        return -1;
    }
    *host = name;
    return 0;
}

std::string hostName(std::uint32_t address)
{
    CommSession::NameResolver resolver;
    {
        // Copied so that a slow lookup does not run under the resolver lock.
        std::lock_guard<std::mutex> guard(s_resolverLock);
        resolver = s_resolver;
    }
    std::string host;
    if (0 == (resolver ? resolver(&host, address) : systemResolve(&host, address))) {
        return host;
    }
    // In network byte order the octets lie in memory as they are written, whatever the host's byte
    // order: 127, 1, 2, 3 gives 127.1.2.3.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(&address);
    char                 text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

}  // close unnamed namespace

const char CommSession::k_IDENTITY_CONTENT_TYPE[] = "application/json;domain=incore";

void CommSession::setNameResolver(const NameResolver &resolver)
{
    std::lock_guard<std::mutex> guard(s_resolverLock);
    s_resolver = resolver;
}

CommSession::CommSession(kuqmt_AsyncChannel      *channel,
                         bool                     identityFromPeerSide,
                         bool                     secure,
                         kuwb::BlobBufferFactory *factory,
                         kyrma::Allocator        *basicAllocator)
: d_channel_p(channel)
, d_message(factory, basicAllocator)
, d_identityOption(factory, basicAllocator)
, d_factory_p(factory)
, d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_identity(basicAllocator)
{
    const std::int64_t local = channel->localAddress().portNumber();
    const std::int64_t peer  = channel->peerAddress().portNumber();
    // With local port 40001 and peer port 55777, the peer side gives port 55777 and peerport
    // 40001; otherwise they swap.
    d_identity.port          = identityFromPeerSide ? peer : local;
    d_identity.peerport      = identityFromPeerSide ? local : peer;
    d_identity.conntype      = secure ? 200 : 201;

    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orDefault(basicAllocator);
    const kemd::Datum map       = lazt::DatumUtil::toDatum(d_identity, allocator);
    std::string       json;
    kemd::DatumJsonUtil::encodeToString(&json, map);
    // A datum does not free itself: it goes back to the allocator that made it, once the JSON text
    // is complete.
    kemd::Datum::destroy(map, allocator);
    kuwb::Blob data(factory, basicAllocator);
    kuwb::BlobUtil::appendBytes(&data, json.data(), int(json.size()));
    wybp::MessageUtil::appendTypedOption(&d_identityOption, k_IDENTITY_CONTENT_TYPE, data);
}

CommSession::~CommSession() = default;

int CommSession::poolStart()
{
    return 0;
}

int CommSession::stop()
{
    KIVL_LOG_INFO << "stopping session. <><>";
    CloseCallback callback;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        // Called unlocked, since the mutex is not recursive and the callback may use the session;
        // the channel is still set while it runs.
        callback = d_closeCallback;
    }
    if (callback) {
        callback();
    }
    // The pool frees the channel after this; nothing may write to it then.
    std::lock_guard<std::mutex> guard(d_lock);
    d_channel_p = nullptr;
    return 0;
}

kuqmt_AsyncChannel *CommSession::channel() const
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_channel_p;
}

void CommSession::setReceiveCallback(const ReceiveCallback &callback)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_receiveCallback = callback;
}

void CommSession::setCloseCallback(const CloseCallback &callback)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_closeCallback = callback;
}

int CommSession::linkStart()
{
    KIVL_LOG_INFO << "starting session. <><>";
    std::lock_guard<std::mutex> guard(d_lock);
    if (!d_channel_p) {
        return -1;
    }
    const kuqso_IPv4Address peer = d_channel_p->peerAddress();
    // Assigned, not appended, so a second start rebuilds the name.
    d_name = "routingproxy@";
    d_name += hostName(peer.ipAddress());
    d_name += ":";
    d_name += std::to_string(peer.portNumber());
    // One byte is enough to get the first call; from then on onRead says how much it needs. The
    // callback holds this session's address, so the session must outlive the read.
    return d_channel_p->read(1, [this](int status, int *numNeeded, kuwb::Blob *input, int) {
        onRead(status, numNeeded, input);
    });
}

void CommSession::onRead(int status, int *numNeeded, kuwb::Blob *input)
{
    if (status != 0) {
        KIVL_LOG_ERROR << "read failed";
        *numNeeded = 0;
        close();
        return;
    }
    int needed = 0;
    // An incomplete message is no failure: d_message is left empty and needed tells the channel
    // what to wait for.
    if (!wybp::MessageUtil::extractMessage(&d_message, &needed, input)) {
        KIVL_LOG_FATAL << "message is corrupt: read length invalid";
        *numNeeded = 0;
        close();
        return;
    }
    *numNeeded = needed;
    if (d_message.length() == 0) {
        KIVL_LOG_TRACE << "read 0-length-blob";
        return;
    }
    KIVL_LOG_TRACE << "read message (" << d_message.length() << " bytes)";
    ReceiveCallback callback;
    bool            append;
    {
        std::lock_guard<std::mutex> guard(d_lock);
        callback = d_receiveCallback;
        append   = d_appendIdentity;
    }
    if (append) {
        // Done after the length is logged, so the log shows the size on the wire. On failure the
        // message is still delivered.
        const int rc = wybp::MessageUtil::addOption(&d_message, d_identityOption);
        if (rc != 0) {
            KIVL_LOG_ERROR << "cannot append the identity option: rc " << rc;
        }
    }
    if (!callback) {
        KIVL_LOG_TRACE << "No receive callback registered";
        return;
    }
    // The receiver gets the session's own blob, which the next read reuses, so it must copy what
    // it keeps.
    callback(&d_message);
}

bool CommSession::isOpen()
{
    std::lock_guard<std::mutex> guard(d_lock);
    return d_channel_p != nullptr;
}

void CommSession::name(std::string *name)
{
    std::lock_guard<std::mutex> guard(d_lock);
    name->assign(d_name.data(), d_name.size());
}

void CommSession::setAppendIdentity(bool append)
{
    std::lock_guard<std::mutex> guard(d_lock);
    d_appendIdentity = append;
}

int CommSession::write(const kuwb::Blob &message)
{
    // Held across the channel's write, so stop cannot clear the pointer until that write has
    // returned.
    std::lock_guard<std::mutex> guard(d_lock);
    if (!d_channel_p) {
        return -1;
    }
    // No limit of the session's own: the pool's watermarks apply.
    return d_channel_p->write(message, INT_MAX);
}

void CommSession::close()
{
    // Not under the lock: a channel may end its queued reads inside close.
    kuqmt_AsyncChannel *channel = this->channel();
    // Null after stop, when closing does nothing. The pointer is kept here, so isOpen stays true
    // until stop.
    if (channel) {
        channel->close();
    }
}

}  // namespace lartcp
