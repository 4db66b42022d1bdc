#include <klanet_testhttpserver.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace klanet {

namespace {

std::string lower(std::string s)
{
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + 32);
        }
    }
    return s;
}

std::string trimmed(const std::string &s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

void sendAll(int fd, const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // the peer is gone: nothing more to say
        }
        done += std::size_t(n);
    }
}

enum Parse { e_DONE, e_MORE, e_BAD };

// A chunked body from `at`: the decoded body and the end of the trailer.
Parse readChunked(const std::string &in,
                  std::size_t        at,
                  std::string       *body,
                  std::size_t       *end)
{
    for (;;) {
        const std::size_t eol = in.find("\r\n", at);
        if (eol == std::string::npos) {
            return in.size() - at > 1024 ? e_BAD : e_MORE;
        }
        const std::string sizeText = in.substr(at, eol - at);
        char             *stop     = nullptr;
        const unsigned long long size =
            std::strtoull(sizeText.c_str(), &stop, 16);
        if (stop == sizeText.c_str() || size > TestHttpServer::k_MAX_REQUEST) {
            return e_BAD;
        }
        at = eol + 2;
        if (size == 0) {
            for (;;) {  // trailer fields up to the empty line
                const std::size_t line = in.find("\r\n", at);
                if (line == std::string::npos) {
                    return e_MORE;
                }
                if (line == at) {
                    *end = at + 2;
                    return e_DONE;
                }
                at = line + 2;
            }
        }
        if (in.size() < at + size + 2) {
            return e_MORE;
        }
        body->append(in, at, std::size_t(size));
        at += std::size_t(size) + 2;
    }
}

// One whole request from the start of `in` (blank lines before it
// skipped), with the number of bytes it took.
Parse readRequest(const std::string       &in,
                  TestHttpServer::Request *request,
                  std::size_t             *used)
{
    std::size_t start = 0;
    while (in.compare(start, 2, "\r\n") == 0) {
        start += 2;
    }
    const std::size_t headEnd = in.find("\r\n\r\n", start);
    if (headEnd == std::string::npos) {
        return in.size() > TestHttpServer::k_MAX_REQUEST ? e_BAD : e_MORE;
    }
    std::size_t       at   = start;
    const std::size_t eol  = in.find("\r\n", at);
    const std::string line = in.substr(at, eol - at);
    const std::size_t sp1  = line.find(' ');
    const std::size_t sp2  = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        return e_BAD;
    }
    request->method  = line.substr(0, sp1);
    request->uri     = line.substr(sp1 + 1, sp2 - sp1 - 1);
    request->version = line.substr(sp2 + 1);
    request->fields.clear();
    at = eol + 2;
    while (at < headEnd + 2) {
        const std::size_t end   = in.find("\r\n", at);
        const std::string field = in.substr(at, end - at);
        const std::size_t colon = field.find(':');
        if (colon == std::string::npos) {
            return e_BAD;
        }
        request->fields.emplace_back(field.substr(0, colon),
                                     trimmed(field.substr(colon + 1)));
        at = end + 2;
    }
    at = headEnd + 4;
    request->body.clear();
    const std::string coding = lower(request->field("Transfer-Encoding"));
    if (coding.find("chunked") != std::string::npos) {
        std::size_t end   = 0;
        const Parse parse = readChunked(in, at, &request->body, &end);
        if (parse != e_DONE) {
            return parse;
        }
        at = end;
    }
    else if (!request->field("Content-Length").empty()) {
        const unsigned long long length =
            std::strtoull(request->field("Content-Length").c_str(), nullptr,
                          10);
        if (length > TestHttpServer::k_MAX_REQUEST) {
            return e_BAD;
        }
        if (in.size() < at + length) {
            return e_MORE;
        }
        request->body = in.substr(at, std::size_t(length));
        at += std::size_t(length);
    }
    request->raw = in.substr(start, at - start);
    *used        = at;
    return e_DONE;
}

}  // close unnamed namespace

struct TestHttpServer::Connection {
    int         index = 0;
    int         fd    = -1;
    std::string input;
};

std::string TestHttpServer::Request::field(const std::string &name) const
{
    const std::string wanted = lower(name);
    for (const auto &f : fields) {
        if (lower(f.first) == wanted) {
            return f.second;
        }
    }
    return "";
}

TestHttpServer::Steps TestHttpServer::reply(std::string bytes, bool close)
{
    Steps steps(1);
    steps[0].bytes = std::move(bytes);
    steps[0].close = close;
    return steps;
}

TestHttpServer::TestHttpServer()
{
    d_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(d_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family      = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port        = 0;
    socklen_t length        = sizeof address;
    if (d_listenFd < 0
        || ::bind(d_listenFd, reinterpret_cast<sockaddr *>(&address),
                  sizeof address)
        || ::listen(d_listenFd, 64)
        || ::getsockname(d_listenFd, reinterpret_cast<sockaddr *>(&address),
                         &length)
        || ::pipe2(d_wakeFds, O_CLOEXEC | O_NONBLOCK)) {
        if (d_listenFd >= 0) {
            ::close(d_listenFd);
        }
        throw std::runtime_error("TestHttpServer: cannot listen on loopback");
    }
    d_port   = ntohs(address.sin_port);
    d_thread = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer()
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_stop = true;
    }
    wake();
    d_thread.join();
    for (auto &c : d_connections) {
        if (c->fd >= 0) {
            ::close(c->fd);
        }
    }
    ::close(d_listenFd);
    ::close(d_wakeFds[0]);
    ::close(d_wakeFds[1]);
}

void TestHttpServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> guard(d_mutex);
    d_handler = std::move(handler);
}

void TestHttpServer::sendUnsolicited(int connection, std::string bytes)
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        Step                        step;
        step.bytes = std::move(bytes);
        d_outbox.emplace_back(connection, std::move(step));
    }
    wake();
}

void TestHttpServer::closeConnection(int connection)
{
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        Step                        step;
        step.close = true;
        d_outbox.emplace_back(connection, std::move(step));
    }
    wake();
}

void TestHttpServer::wake()
{
    const char byte = 1;
    (void)!::write(d_wakeFds[1], &byte, 1);
}

bool TestHttpServer::waitForRequests(std::size_t               count,
                                     std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(d_mutex);
    return d_changed.wait_for(lock, timeout,
                              [&] { return d_requests.size() >= count; });
}

bool TestHttpServer::waitForConnections(std::size_t               count,
                                        std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(d_mutex);
    return d_changed.wait_for(lock, timeout,
                              [&] { return d_connections.size() >= count; });
}

bool TestHttpServer::waitForClosed(std::size_t               count,
                                   std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(d_mutex);
    return d_changed.wait_for(lock, timeout,
                              [&] { return d_closed >= count; });
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_requests;
}

std::size_t TestHttpServer::numConnections() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_connections.size();
}

std::size_t TestHttpServer::numClosed() const
{
    std::lock_guard<std::mutex> guard(d_mutex);
    return d_closed;
}

void TestHttpServer::closeFd(Connection &c)
{
    if (c.fd < 0) {
        return;
    }
    ::close(c.fd);
    c.fd = -1;
    std::lock_guard<std::mutex> guard(d_mutex);
    ++d_closed;
    d_changed.notify_all();
}

void TestHttpServer::run()
{
    for (;;) {
        std::vector<pollfd>        fds;
        std::vector<Connection *>  owners;
        std::vector<std::pair<int, Step>> outbox;
        {
            std::lock_guard<std::mutex> guard(d_mutex);
            if (d_stop) {
                return;
            }
            outbox.swap(d_outbox);
            for (auto &c : d_connections) {
                if (c->fd >= 0) {
                    fds.push_back({c->fd, POLLIN, 0});
                    owners.push_back(c.get());
                }
            }
        }
        for (auto &[index, step] : outbox) {
            Connection *target = nullptr;
            {
                std::lock_guard<std::mutex> guard(d_mutex);
                if (index >= 0 && std::size_t(index) < d_connections.size()) {
                    target = d_connections[std::size_t(index)].get();
                }
                else if (index >= 0) {
                    // Not accepted yet: kept until it is.
                    d_outbox.emplace_back(index, std::move(step));
                    continue;
                }
            }
            if (target && target->fd >= 0) {
                sendAll(target->fd, step.bytes);
                if (step.close) {
                    closeFd(*target);
                }
            }
        }
        fds.push_back({d_listenFd, POLLIN, 0});
        fds.push_back({d_wakeFds[0], POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 1000) <= 0) {
            continue;
        }
        if (fds[fds.size() - 1].revents) {
            char drain[64];
            while (::read(d_wakeFds[0], drain, sizeof drain) > 0) {
            }
        }
        if (fds[fds.size() - 2].revents & POLLIN) {
            const int fd = ::accept4(d_listenFd, nullptr, nullptr,
                                     SOCK_CLOEXEC);
            if (fd >= 0) {
                // Answers to pipelined requests go out at once, as a real
                // server's do, not after the acknowledgement of the one
                // before.
                const int on = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                auto c = std::make_unique<Connection>();
                c->fd  = fd;
                std::lock_guard<std::mutex> guard(d_mutex);
                c->index = int(d_connections.size());
                d_connections.push_back(std::move(c));
                d_changed.notify_all();
            }
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            if (fds[i].revents) {
                readFrom(*owners[i]);
            }
        }
    }
}

void TestHttpServer::readFrom(Connection &c)
{
    char          buffer[65536];
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        closeFd(c);
        return;
    }
    c.input.append(buffer, std::size_t(n));
    for (;;) {
        Request     request;
        std::size_t used  = 0;
        const Parse parse = readRequest(c.input, &request, &used);
        if (parse == e_MORE) {
            return;
        }
        if (parse == e_BAD) {
            closeFd(c);
            return;
        }
        c.input.erase(0, used);
        request.connection = c.index;
        answer(c, request);
        if (c.fd < 0) {
            return;
        }
    }
}

void TestHttpServer::answer(Connection &c, const Request &request)
{
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        d_requests.push_back(request);
        handler = d_handler;
        d_changed.notify_all();
    }
    const Steps steps =
        handler ? handler(request)
                : reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    for (const Step &step : steps) {
        sendAll(c.fd, step.bytes);
        if (step.pause.count() > 0) {
            std::this_thread::sleep_for(std::min(step.pause, k_MAX_PAUSE));
        }
        if (step.close) {
            closeFd(c);
            return;
        }
    }
}

}  // namespace klanet
