/*
 * Serves TLS clients on a loopback port from one background thread. The constructor opens the
 * listener and a wake-up pipe and then starts run(), which polls both together with the client
 * sockets, hands what arrives to the engine of that connection and sends back what the engine
 * produced. Connections and engines belong to that thread alone; the test sees only atomic
 * counters and two strings guarded by d_mutex. The destructor wakes the thread through the pipe
 * and joins it before closing the descriptors it polls.
 */
#include <nirssl_testtlspeer.h>

#include <nirssl_testtlsengine.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace nirssl {
namespace {

// Repeats send() because it may take only part of the bytes. MSG_NOSIGNAL turns a vanished client
// into a false result instead of a SIGPIPE that would end the test process. Empty output counts as
// sent.
bool sendAll(int fd, const std::string &bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t rc = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (rc <= 0) {
            return false;
        }
        sent += std::size_t(rc);
    }
    return true;
}

// Owns its engine but not the descriptor, which run() must close before it drops the entry.
struct Connection {
    int                            fd;
    std::unique_ptr<TestTlsEngine> engine;
    bool                           greeted = false;
};

}  // close unnamed namespace

TestTlsPeer::TestTlsPeer(const Options &options)
: d_options(options)
, d_context(std::make_unique<TestTlsServerContext>(options.identity, options.clientCa))
{
    d_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family      = AF_INET;
    // The port stays zero, so the system picks a free one, and getsockname() below reads it back
    // for port().
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length        = sizeof address;
    if (d_listener < 0 ||
        0 != ::bind(d_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) ||
        0 != ::listen(d_listener, 16) ||
        0 != ::getsockname(d_listener, reinterpret_cast<sockaddr *>(&address), &length) ||
        0 != ::pipe(d_wakeup)) {
        throw std::runtime_error("test TLS peer: cannot listen");
    }
    d_port   = ntohs(address.sin_port);
    // Started last, because run() uses the listener, the pipe and the context at once.
    d_thread = std::thread([this] { run(); });
}

TestTlsPeer::~TestTlsPeer()
{
    const char stop = 's';
    (void)::write(d_wakeup[1], &stop, 1);
    d_thread.join();
    ::close(d_listener);
    ::close(d_wakeup[0]);
    ::close(d_wakeup[1]);
}

std::string TestTlsPeer::received() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_received;
}

std::string TestTlsPeer::clientCommonName() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_clientCommonName;
}

void TestTlsPeer::run()
{
    std::vector<Connection> connections;
    for (;;) {
        // Rebuilt each round: slot 0 is the pipe, slot 1 the listener, and client i sits in slot i
        // + 2.
        std::vector<pollfd> fds = {{d_wakeup[0], POLLIN, 0}, {d_listener, POLLIN, 0}};
        for (const Connection &c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept(d_listener, nullptr, nullptr);
            if (fd >= 0) {
                ++d_connections;
                connections.push_back({fd, std::make_unique<TestTlsEngine>(d_context.get())});
            }
        }
        std::vector<int>  done;
        // With two clients polled there are four slots, so polled is 2; a client accepted in this
        // round has index 2 and no slot yet.
        const std::size_t polled = fds.size() - 2;  // not the one just accepted
        for (std::size_t i = 0; i < polled; ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            Connection &c = connections[i];
            char        buffer[16384];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                // Marked as shut down so that the session stays cached,
                // as servers keep it when a client just goes.
                c.engine->shutdown();
                done.push_back(int(i));
                continue;
            }
            // Remembered so that the handshake is counted and the greeting sent only in the round
            // that completes it.
            const bool before = c.engine->handshakeDone();
            c.engine->receive(std::string(buffer, std::size_t(n)));
            bool close = false;
            if (c.engine->failed() && !c.engine->handshakeDone()) {
                ++d_failed;
                close = true;
            }
            if (!before && c.engine->handshakeDone()) {
                ++d_handshakes;
                if (c.engine->sessionReused()) {
                    ++d_resumed;
                }
                {
                    std::lock_guard<std::mutex> guard(d_mutex);
                    d_clientCommonName = c.engine->clientCommonName();
                }
                if (!d_options.greeting.empty()) {
                    // In a full TLS 1.2 handshake the server's last flight is still in the
                    // engine's output, so the greeting leaves with it in one send.
                    c.engine->send(d_options.greeting);  // same segment
                }
                close = d_options.closeAfterHandshake;
            }
            const std::string plain = c.engine->takePlain();
            if (!plain.empty()) {
                {
                    std::lock_guard<std::mutex> guard(d_mutex);
                    d_received += plain;
                }
                // Checked before echo, which is on by default: with both set the client gets only
                // the damaged reply.
                if (d_options.damageReplies) {
                    c.engine->sendDamaged(plain);
                }
                else if (d_options.echo) {
                    c.engine->send(plain);
                }
            }
            if (c.engine->closedByPeer()) {
                c.engine->shutdown();  // answer the close: the session stays cached
                close = true;
            }
            // Sending comes first in the condition, so queued output such as a close-notify still
            // goes out before the socket is closed.
            if (!sendAll(c.fd, c.engine->takeOutput()) || close) {
                done.push_back(int(i));
            }
        }
        // Goes from the highest index down, since erasing shifts what follows: with 0 and 2 done,
        // removing 0 first would move client 2 to index 1.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            ::close(connections[*it].fd);
            connections.erase(connections.begin() + *it);
        }
    }
    for (Connection &c : connections) {
        ::close(c.fd);
    }
}

}  // namespace nirssl
