/*
 * Runs a message server: one accept thread turns TCP connections, with TLS when configured, into
 * channels, and each attached channel gets a reader thread of its own. The reader gathers bytes,
 * cuts them into frames, decodes each one, records it with the host and dispatches it to a
 * handler, which answers through an Exchange written back on the same connection. Handlers,
 * records, counters and the connection and thread lists are shared under the host's one mutex,
 * which is released before a handler runs or bytes are written. Shutdown rests on a wake-up pipe
 * whose read end is passed to the blocking channel calls; the threads are joined before the
 * handles are released.
 */
#include <ostrel_host.h>

#include <ostrel_socketbio.h>
#include <ostrel_socketchannel.h>

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Inclusive limit on the whole frame, length word included: 268435456 bytes.
const std::size_t k_MAX_FRAME = 256u * 1024u * 1024u;

// Returns a context the caller owns, or null when the identity does not parse or fit together. The
// memory BIOs read the identity's strings in place, so those must stay unchanged until parsing is
// done.
SSL_CTX *makeContext(const nirssl::TestCertificates::KeyPair &identity)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        return nullptr;
    }
    BIO  *certificateBio = BIO_new_mem_buf(identity.certificate.data(),
                                           int(identity.certificate.size()));
    BIO  *keyBio         = BIO_new_mem_buf(identity.key.data(), int(identity.key.size()));
    X509 *certificate    = PEM_read_bio_X509(certificateBio, nullptr, nullptr, nullptr);
    EVP_PKEY *key        = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    // The certificate goes in first, so that OpenSSL can refuse a private key that does not belong
    // to it.
    const bool ok = certificate && key && 1 == SSL_CTX_use_certificate(context, certificate)
                    && 1 == SSL_CTX_use_PrivateKey(context, key);
    // The context holds its own references by now, so the local ones are given up on success and
    // failure alike. These free functions accept null, which covers a failed parse.
    X509_free(certificate);
    EVP_PKEY_free(key);
    BIO_free(certificateBio);
    BIO_free(keyBio);
    if (!ok) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // close unnamed namespace

// One connection: its stream, its inbound bytes and the sessions opened
// on it.  Reads run on its own thread; writes from any thread.
class Host_Connection : public std::enable_shared_from_this<Host_Connection> {
  public:
    // Must be owned by a shared_ptr before run() starts, because run() and deliverFrames() call
    // shared_from_this().
    Host_Connection(Host *host, std::shared_ptr<Channel> channel)
    : d_host(host)
    , d_channel(std::move(channel))
    {
    }

    void run();
    int  write(const std::string &bytes);
    void drop();
    bool open() const { return !d_closed; }

    std::string sessionUrl(std::uint32_t sessionId)
    {
        // An unknown session gives an empty string, which dispatch() then treats as an ordinary
        // URL to look up.
        auto found = d_sessions.find(sessionId);
        return found == d_sessions.end() ? std::string() : found->second;
    }
    void openSession(std::uint32_t sessionId, const std::string &url)
    {
        // A session id opened again takes the new URL in place of the old one.
        d_sessions[sessionId] = url;
    }

  private:
    // Cuts whole frames: false on a bad frame.
    bool deliverFrames();

    // Not owned. The host joins the reader threads before it goes away, so the pointer holds for
    // as long as run() does.
    Host                                 *d_host;
    std::shared_ptr<Channel>              d_channel;
    // Atomic because write() and drop() may be called from any thread while the reader runs.
    std::atomic<bool>                     d_closed{false};
    // Bytes read but not yet consumed; between reads it starts at a frame boundary.
    std::string                           d_inbound;
    std::map<std::uint32_t, std::string>  d_sessions;  // reader thread only
};

// Consumes the complete frames at the front of d_inbound and leaves a partial one for the next
// read. Good frames ahead of a bad one are still recorded and dispatched.
bool Host_Connection::deliverFrames()
{
    // Offset of the next unread frame. It advances only by lengths already known to fit, so size()
    // - at cannot wrap around.
    std::size_t at = 0;
    bool        ok = true;
    while (d_inbound.size() - at >= 4) {
        const unsigned char *p = reinterpret_cast<const unsigned char *>(d_inbound.data() + at);
        // Big-endian, and the count includes these four bytes: 00 00 00 14 means 20 bytes in all.
        // Widening before the shift keeps a high top byte out of the sign bit of an int.
        const std::size_t length =
            std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
        // Checked before waiting for the rest, so an impossible length ends the connection at once
        // instead of buffering towards it. The word 20 00 00 00 is 536870912, above the limit, and
        // is refused after four bytes.
        if (length < 20 || length > k_MAX_FRAME || length % 4 != 0) {
            ok = false;
            break;
        }
        if (d_inbound.size() - at < length) {
            break;
        }
        Message message;
        if (WireCodec::decode(&message, std::string_view(d_inbound).substr(at, length)) != 0) {
            ok = false;
            break;
        }
        // Advanced before the handler runs, so the frame counts as consumed whatever the handler
        // does with the connection.
        at += length;
        // Recorded before dispatch: a caller woken by waitUntil() may see the message while its
        // handler has not run yet.
        d_host->record(message);
        d_host->dispatch(shared_from_this(), message);
    }
    // One erase for the whole batch, after the loop, because the views handed to decode() point
    // into this buffer.
    d_inbound.erase(0, at);
    if (!ok) {
        std::lock_guard<std::mutex> guard(d_host->d_mutex);
        ++d_host->d_numBadFrames;
    }
    return ok;
}

// Body of the reader thread: opens the channel, registers the connection, then reads until the
// channel ends or a frame is bad.
void Host_Connection::run()
{
    const int stopFd = d_host->d_wakeup[0];
    if (!d_channel->open(stopFd)) {
        d_closed = true;
        std::lock_guard<std::mutex> guard(d_host->d_mutex);
        // A connection that fails to open counts as failed and as closed but not as connected, so
        // waitForClosed() also covers failed handshakes and numClosed() can exceed
        // numConnections().
        ++d_host->d_numFailed;
        ++d_host->d_numClosed;
        d_host->d_condition.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(d_host->d_mutex);
        // Entries stay in this list after the connection ends, until the host is destroyed;
        // sendBytes() therefore has to test open().
        d_host->d_connections.push_back(shared_from_this());
        ++d_host->d_numConnections;
        d_host->d_condition.notify_all();
    }
    // A partial frame remains in d_inbound between rounds, so read() has to add to the buffer and
    // not replace it.
    while (d_channel->read(&d_inbound, stopFd) && deliverFrames()) {
    }
    drop();
    std::lock_guard<std::mutex> guard(d_host->d_mutex);
    // Counted last: whoever sees this through waitForClosed() also finds the connection marked
    // closed and a bad frame already counted.
    ++d_host->d_numClosed;
    d_host->d_condition.notify_all();
}

int Host_Connection::write(const std::string &bytes)
{
    if (d_closed) {
        return -1;
    }
    return d_channel->write(bytes, d_host->d_wakeup[0]);
}

void Host_Connection::drop()
{
    // The exchange lets just one caller close the channel, whether a handler, dropConnections() or
    // the end of run() gets here first. Later calls do nothing.
    if (!d_closed.exchange(true)) {
        d_channel->close();
    }
}

// ---------------------------------------------------------------- Exchange

Exchange::Exchange(std::shared_ptr<Host_Connection> connection, Message request, std::string url)
: d_connection(std::move(connection))
, d_request(std::move(request))
, d_url(std::move(url))
{
}

// Keeps no state about earlier answers, so a handler can send several non-final parts and then a
// final one for the same request.
int Exchange::respond(const std::vector<Element> &payloads,
                      bool                        isFinal,
                      bool                        closeSession,
                      int                         status,
                      const std::vector<Element> &options)
{
    Message m;
    m.opcode    = Message::e_RESPONSE;
    m.sessionId = d_request.sessionId;
    m.requestId = d_request.requestId;
    m.status    = status;
    // The flag arithmetic is done in int, hence the cast back to the 16-bit field. With both
    // arguments false the flags are 0.
    m.flags     = std::uint16_t((isFinal ? Message::e_FINAL : 0)
                                | (closeSession ? Message::e_CLOSE_SESSION : 0));
    m.options   = options;
    m.payloads  = payloads;
    return d_connection->write(WireCodec::encode(m));
}

int Exchange::sessionMessage(const std::vector<Element> &payloads)
{
    Message m;
    m.opcode    = Message::e_RESPONSE;
    m.sessionId = d_request.sessionId;
    // Id 0 ties the message to the session and not to the request being answered.
    m.requestId = 0;
    m.payloads  = payloads;
    return d_connection->write(WireCodec::encode(m));
}

int Exchange::cancel(int status)
{
    Message m;
    m.opcode    = Message::e_CANCEL_RESPONSE;
    m.sessionId = d_request.sessionId;
    m.requestId = d_request.requestId;
    m.status    = status;
    return d_connection->write(WireCodec::encode(m));
}

int Exchange::closeSession()
{
    Message m;
    m.opcode    = Message::e_CANCEL_RESPONSE;
    m.sessionId = d_request.sessionId;
    // The zero request id is what sets this apart from cancel(), which uses the same opcode with
    // the request's own id.
    m.requestId = 0;
    m.status    = 0;
    return d_connection->write(WireCodec::encode(m));
}

void Exchange::dropConnection()
{
    d_connection->drop();
}

// -------------------------------------------------------------------- Host

Host::Host()
: Host(Options())
{
}

Host::Host(const Options &options)
: d_options(options)
{
    try {
        open();
    }
    catch (...) {
        // No destructor runs for a host that failed to open: give back what
        // it took so far (a taken port must not leak the TLS context).
        releaseHandles();
        throw;
    }
    // Started last, since the loop uses the listener, the pipe and the context at once. When
    // open() throws there is thus no thread to join.
    d_acceptThread = std::thread([this] { acceptLoop(); });
}

void Host::open()
{
    if (d_options.secure) {
        const nirssl::TestCertificates::KeyPair &identity =
            d_options.identity.certificate.empty() ? nirssl::TestCertificates::shared().server()
                                                   : d_options.identity;
        d_context = makeContext(identity);
        if (!d_context) {
            throw std::runtime_error("ostrel::Host: the server certificate does not load");
        }
    }
    if (::pipe2(d_wakeup, O_CLOEXEC) != 0) {
        throw std::runtime_error("ostrel::Host: no wake-up pipe");
    }
    d_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port        = htons(std::uint16_t(d_options.port));
    socklen_t length        = sizeof address;
    const int one           = 1;
    if (d_listener >= 0 && d_options.port != 0) {
        // A fixed port is taken again at once after an earlier run.
        ::setsockopt(d_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    // With port 0 the system picks the port at bind, and getsockname() writes it back into
    // `address`, from which d_port is read.
    if (d_listener < 0
        || ::bind(d_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(d_listener, 16) != 0
        || ::getsockname(d_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        throw std::runtime_error(std::string("ostrel::Host: cannot listen: ")
                                 + std::strerror(errno));
    }
    d_port = ntohs(address.sin_port);
}

void Host::releaseHandles()
{
    // Resetting each descriptor to -1 makes a second call harmless and lets a half-finished open()
    // be undone. SSL_CTX_free() accepts null, as for a plain host.
    for (int *fd : {&d_listener, &d_wakeup[0], &d_wakeup[1]}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
    SSL_CTX_free(static_cast<SSL_CTX *>(d_context));
    d_context = nullptr;
}

Host::~Host()
{
    // The threads must be gone before the pipe and listener they wait on are closed.
    stop();
    d_connections.clear();
    releaseHandles();
}

// Must not be called from a handler, whose thread would then be joining itself. A second call
// finds nothing left to join.
void Host::stop()
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Set under the mutex so that a concurrent attach() either has its thread in d_threads
        // before the swap below or starts none.
        d_stopping = true;
    }
    // Never drained: every wait of every thread sees it from now on.
    const char byte = 1;
    (void)!::write(d_wakeup[1], &byte, 1);
    if (d_acceptThread.joinable()) {
        d_acceptThread.join();
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Moved out so that the joins happen without the mutex: run() takes it on its way out, and
        // joining while holding it would deadlock.
        threads.swap(d_threads);
    }
    for (std::thread &t : threads) {
        t.join();
    }
}

void Host::acceptLoop()
{
    while (SocketChannel::waitFor(d_listener, POLLIN, d_wakeup[0])) {
        sockaddr_in peer{};
        socklen_t   peerSize = sizeof peer;
        const int   fd       = ::accept4(d_listener, reinterpret_cast<sockaddr *>(&peer), &peerSize,
                                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            // Noted before any TLS handshake, so the list also contains the ports of clients whose
            // handshake fails later.
            d_peerPorts.push_back(ntohs(peer.sin_port));
        }
        // Turns off Nagle's delay, so that a small frame goes out without waiting for earlier data
        // to be acknowledged.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Stays null for a plain host; the channel gets the socket either way.
        SSL *ssl = nullptr;
        if (d_context) {
            ssl = SSL_new(static_cast<SSL_CTX *>(d_context));
            if (!ssl) {
                ::close(fd);
                continue;
            }
            if (SocketBio::attach(ssl, fd) != 0) {
                SSL_free(ssl);
                ::close(fd);
                continue;
            }
        }
        // Up to here each failure path releases the socket and SSL object itself; from here on
        // both are the channel's business.
        attach(std::make_shared<SocketChannel>(fd, ssl));
    }
}

void Host::attach(std::shared_ptr<Channel> channel)
{
    auto connection = std::make_shared<Host_Connection>(this, std::move(channel));
    std::lock_guard<std::mutex> guard(d_mutex);
    if (d_stopping) {
        return;
    }
    // The lambda's copy of the pointer keeps the connection alive for the whole of run(), even
    // when it fails to open and is never listed. The thread object stays in d_threads until
    // stop().
    d_threads.emplace_back([connection] { connection->run(); });
}

void Host::serve(std::string_view url, const Handler &handler)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    if (handler) {
        d_handlers[std::string(url)] = handler;
    }
    else {
        d_handlers.erase(std::string(url));
    }
}

void Host::serveOther(const Handler &handler)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_otherHandler = handler;
}

// Wakes the waiters at each message, so that waitUntil() tests its condition again.
void Host::record(const Message &message)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_received.push_back(message);
    d_condition.notify_all();
}

// Runs on the connection's reader thread, so a slow handler holds up the later frames of that
// connection but not those of others.
void Host::dispatch(const std::shared_ptr<Host_Connection> &connection, const Message &message)
{
    if (message.isCommand()) {
        return;
    }
    std::string url = message.url;
    if (message.opcode == Message::e_REQUEST) {
        if (url.empty()) {
            // A request without a URL takes the one stored when its session was opened.
            url = connection->sessionUrl(message.sessionId);
        }
        else if (message.flags & Message::e_NEW_SESSION) {
            connection->openSession(message.sessionId, url);
        }
    }
    // Copied under the mutex and called without it, so a handler may call the host's own methods,
    // and replacing it meanwhile does not disturb the running call.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        if (message.opcode != Message::e_REQUEST) {
            handler = d_otherHandler;
        }
        else {
            // The exact URL, else the longest installed prefix.
            for (const auto &entry : d_handlers) {
                if (url.compare(0, entry.first.size(), entry.first) == 0) {
                    handler = entry.second;
                }
            }
        }
    }
    Exchange exchange(connection, message, url);
    if (handler) {
        handler(exchange);
    }
    else if (message.opcode == Message::e_REQUEST) {
        exchange.cancel(4);  // service not found
    }
}

std::vector<Message> Host::received() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_received;
}

// The condition is tested at once and then after each wake-up, with the mutex held, so it must not
// call back into the host. On timeout the result is one last test.
bool Host::waitUntil(const std::function<bool(const std::vector<Message> &)> &condition,
                     std::chrono::milliseconds                               timeout) const
{
    std::unique_lock<std::mutex> guard(d_mutex);
    return d_condition.wait_for(guard, timeout, [&] { return condition(d_received); });
}

bool Host::waitForConnections(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(d_mutex);
    return d_condition.wait_for(guard, timeout, [&] { return d_numConnections >= count; });
}

bool Host::waitForClosed(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(d_mutex);
    return d_condition.wait_for(guard, timeout, [&] { return d_numClosed >= count; });
}

int Host::send(const Message &message)
{
    return sendBytes(WireCodec::encode(message));
}

int Host::sendBytes(const std::string &bytes)
{
    std::shared_ptr<Host_Connection> newest;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Searched from the back, as connections are appended when they open.
        for (auto it = d_connections.rbegin(); it != d_connections.rend(); ++it) {
            if ((*it)->open()) {
                newest = *it;
                break;
            }
        }
    }
    // Written after the mutex is released, so a slow peer does not block the rest of the host.
    return newest ? newest->write(bytes) : -1;
}

void Host::dropConnections()
{
    std::vector<std::shared_ptr<Host_Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // Works on a copy so that the channels are closed without holding the mutex.
        connections = d_connections;
    }
    for (const auto &c : connections) {
        c->drop();
    }
}

std::vector<int> Host::peerPorts() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_peerPorts;
}

int Host::numConnections() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numConnections;
}

int Host::numClosed() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numClosed;
}

int Host::numFailedHandshakes() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numFailed;
}

int Host::numBadFrames() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_numBadFrames;
}

}  // namespace ostrel
