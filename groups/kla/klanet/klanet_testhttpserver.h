#ifndef INCLUDED_KLANET_TESTHTTPSERVER
#define INCLUDED_KLANET_TESTHTTPSERVER

// A small HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client: an
// ephemeral port, one thread, its own request reader (request line,
// fields, Content-Length and chunked bodies; deliberately not the code
// under test).  A test installs a handler that answers each request with
// exact steps: bytes written in separate writes, short pauses, a close.
// Answering nothing, answering two requests at once, answering with
// garbage, and bytes nobody asked for (`sendUnsolicited`) are all
// expressible.  The server records every raw request and connection; every
// wait is bounded.
//
// Thread safety: the handler runs on the server thread; everything else
// may be called from any thread.
//
//   klanet::TestHttpServer server;
//   server.setHandler([](const klanet::TestHttpServer::Request &) {
//       return klanet::TestHttpServer::reply(
//           "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi");
//   });
//   // connect to 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace klanet {

class TestHttpServer {
  public:
    struct Request {
        int                                              connection = 0;
        std::string                                      method;
        std::string                                      uri;
        std::string                                      version;
        std::vector<std::pair<std::string, std::string>> fields;
        std::string                                      body;
        std::string                                      raw;  // as received

        // The first value of the field `name` (any letter case), or "".
        std::string field(const std::string &name) const;
    };

    // One thing the server does: write `bytes` (one send), then pause
    // `pause`, then close the connection when `close`.
    struct Step {
        std::string               bytes;
        std::chrono::milliseconds pause{0};
        bool                      close = false;
    };
    using Steps   = std::vector<Step>;
    using Handler = std::function<Steps(const Request &)>;

    // The longest pause a step may take; longer ones are cut to it.
    static constexpr std::chrono::milliseconds k_MAX_PAUSE{2000};
    // The largest request head or body read; more closes the connection.
    static const std::size_t k_MAX_REQUEST = 16 * 1024 * 1024;

    // Listens at once.  Without a handler every request is answered with
    // an empty 200.
    TestHttpServer();
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;
    ~TestHttpServer();

    int port() const { return d_port; }

    void setHandler(Handler handler);

    // Writes `bytes` on connection `connection` (0 = the first accepted),
    // from the server thread, as soon as it is woken and that connection
    // has been accepted.
    void sendUnsolicited(int connection, std::string bytes);

    // Closes connection `connection` from the server thread (once it has
    // been accepted).
    void closeConnection(int connection);

    // Waits (bounded by `timeout`) until at least `count` requests have
    // been read, or connections accepted, or connections closed (by either
    // side); whether that happened.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout);
    bool waitForConnections(std::size_t               count,
                            std::chrono::milliseconds timeout);
    bool waitForClosed(std::size_t count, std::chrono::milliseconds timeout);

    std::vector<Request> requests() const;
    std::size_t          numConnections() const;
    std::size_t          numClosed() const;

    // A reply of one write.
    static Steps reply(std::string bytes, bool close = false);

  private:
    struct Connection;

    void run();
    void readFrom(Connection &c);
    void answer(Connection &c, const Request &request);
    void closeFd(Connection &c);
    void wake();

    int                                          d_listenFd = -1;
    int                                          d_wakeFds[2] = {-1, -1};
    int                                          d_port     = 0;
    bool                                         d_stop     = false;
    mutable std::mutex                           d_mutex;
    std::condition_variable                      d_changed;
    Handler                                      d_handler;
    std::vector<Request>                         d_requests;
    std::vector<std::pair<int, Step>>            d_outbox;
    std::vector<std::unique_ptr<Connection>>     d_connections;
    std::size_t                                  d_closed = 0;
    std::thread                                  d_thread;
};

}  // namespace klanet

#endif
