#ifndef INCLUDED_OSTREL_HOST
#define INCLUDED_OSTREL_HOST

// A stand-in for the host program at the far end of the host link, for
// tests and for running the script host: a server on 127.0.0.1 (an
// ephemeral port) speaking TLS through OpenSSL directly, or plain TCP, and
// the server of any other stream handed to it (`attach`), whose frames
// are routing messages cut by their 4-byte big-endian length word.  It
// reads and writes them with its own codec (`ostrel::WireCodec`), never
// with the system's message layer.
//
// Every message received is recorded, in order.  Router commands (a URL
// beginning with "." or both ids 0) are recorded and not answered.  A
// REQUEST goes to the handler installed for its URL: the handler of the
// exact URL, else of the longest installed prefix of it; a follow-up
// request on a session without a URL counts under the session's URL.  A
// request that no handler takes is answered with a CANCEL_RESPONSE of
// status 4 (service not found).  Other messages (cancel requests, stray
// responses) go to the "other" handler when one is installed.
//
// Handlers run on the connection's thread; they answer through their
// `Exchange` (a response, final or not, closing the session or not, a
// session message, a cancel response, nothing), now or later from any
// thread, and may drop the connection.  A frame that is not a routing
// message (length below 20 or above 256 MiB, not a multiple of 4, or an
// unreadable element) ends its connection and is counted.
//
// Thread safety: every operation from any thread.  Handlers must not
// destroy the host; exchanges kept by a test must not be used after the
// host is destroyed (until then, an answer on an ended connection is -1).
//
//   ostrel::Host host;   // TLS with the shared test certificates
//   host.serve("local://clock/sync", [](ostrel::Exchange &e) {
//       e.respond({ostrel::Element::typed("application/json", "{\"t\":1}")});
//   });
//   connect(host.port());

#include <ostrel_wirecodec.h>

#include <nirssl_testcertificates.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostrel {

class Channel;
class Host_Connection;

// One message the host received, with the means to answer on its
// connection.  Copies answer on the same connection.
class Exchange {
  public:
    Exchange(std::shared_ptr<Host_Connection> connection, Message request, std::string url);

    const Message     &request() const { return d_request; }
    const std::string &url() const { return d_url; }

    // Each answer: 0 written, -1 the connection is gone.
    // A RESPONSE on the request's ids: FINAL when `isFinal`, and
    // CLOSE_SESSION too when `closeSession`.
    int respond(const std::vector<Element> &payloads,
                bool                        isFinal      = true,
                bool                        closeSession = false,
                int                         status       = 0,
                const std::vector<Element> &options      = {});

    // A message of the server on the request's session (request id 0).
    int sessionMessage(const std::vector<Element> &payloads);

    // A CANCEL_RESPONSE on the request's ids with `status`.
    int cancel(int status);

    // A CANCEL_RESPONSE with request id 0: the server closed the session.
    int closeSession();

    // Ends the connection without a word (no TLS close alert).
    void dropConnection();

  private:
    std::shared_ptr<Host_Connection> d_connection;
    Message                          d_request;
    std::string                      d_url;
};

class Host {
  public:
    struct Options {
        bool secure = true;
        // The port to listen on (127.0.0.1); 0: any free one.
        int port = 0;
        // The server's certificate and key; empty: the shared test server
        // certificate ("localhost", by the shared test authority).
        nirssl::TestCertificates::KeyPair identity;
    };

    typedef std::function<void(Exchange &exchange)> Handler;

    // Listens at once; `port` tells where.  A failure to listen is fatal
    // to the test (an exception).
    Host();
    explicit Host(const Options &options);
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Closes every connection and joins the threads.
    ~Host();

    // As the destructor does, earlier: no request is served from then on,
    // so that the services may go before the host (once; the destructor
    // then only frees).
    void stop();

    int port() const { return d_port; }

    // Installs (replaces) the handler of `url`; an empty handler removes it.
    void serve(std::string_view url, const Handler &handler);

    // Installs the handler of messages that are neither requests nor
    // commands.
    void serveOther(const Handler &handler);

    // Serves one more connection over `channel` (a link the caller made,
    // such as a shared-memory one) exactly as an accepted one, on its own
    // thread: opened, counted, read, answered and dropped the same way.
    void attach(std::shared_ptr<Channel> channel);

    // Copies of every message received so far, in order.
    std::vector<Message> received() const;

    // Waits until `condition` holds for what was received (checked at each
    // arrival) or `timeout` passes: whether it holds.
    bool waitUntil(const std::function<bool(const std::vector<Message> &)> &condition,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Waits until `count` connections were accepted and set up (and, with
    // TLS, their handshakes done): whether they were.
    bool waitForConnections(int                       count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Waits until `count` connections have ended.
    bool waitForClosed(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Writes `message` (or raw bytes) on the newest open connection: 0, or
    // -1 without one.
    int send(const Message &message);
    int sendBytes(const std::string &bytes);

    // Ends every open connection abruptly.
    void dropConnections();

    int numConnections() const;     // set up (handshake done)

    // The client-side ports of the connections accepted, in order (a
    // client's link identity names its port).
    std::vector<int> peerPorts() const;
    int numClosed() const;          // ended
    int numFailedHandshakes() const;
    int numBadFrames() const;

  private:
    friend class Host_Connection;

    void open();            // the TLS context, wake-up pipe and listener
    void releaseHandles();  // gives back what `open` took; idempotent
    void acceptLoop();
    void record(const Message &message);
    void dispatch(const std::shared_ptr<Host_Connection> &connection, const Message &message);
    void changed();

    Options                                       d_options;
    void                                         *d_context = nullptr;  // SSL_CTX, owned
    int                                           d_listener  = -1;
    int                                           d_wakeup[2] = {-1, -1};
    int                                           d_port      = 0;
    mutable std::mutex                            d_mutex;
    mutable std::condition_variable               d_condition;
    bool                                          d_stopping = false;
    std::map<std::string, Handler, std::less<>>   d_handlers;
    Handler                                       d_otherHandler;
    std::vector<Message>                          d_received;
    std::vector<std::shared_ptr<Host_Connection>> d_connections;
    std::vector<std::thread>                      d_threads;
    std::vector<int>                              d_peerPorts;
    int                                           d_numConnections = 0;
    int                                           d_numClosed      = 0;
    int                                           d_numFailed      = 0;
    int                                           d_numBadFrames   = 0;
    std::thread                                   d_acceptThread;
};

}  // namespace ostrel

#endif
