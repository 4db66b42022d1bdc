/*
 * Runs real sessions against a test server over loopback, with a session pool making the
 * connection. Factory creates the session and records what it forwards as short strings under its
 * mutex, and the tests block in waitFor until the expected events or counts appear. Fixture joins
 * server, factory and pool, and connect gives the session. The tests then compare the recorded
 * events, the bytes the server received, and the codes, texts and retry flags from processRequest.
 */
#include <klanet_httpclientsession.h>

#include <klanet_httprequest.h>
#include <klanet_testhttpserver.h>

#include <kivnet_httpheader.h>
#include <kuqmt_asyncchannel.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuqmt_sessionfactory.h>
#include <kuqmt_sessionpool.h>
#include <kuqso_ipv4address.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_timeinterval.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Server  = klanet::TestHttpServer;
using Session = klanet::HttpClientSession;
using std::chrono::milliseconds;

const milliseconds k_SESSION_WAIT(10000);

// Makes sessions for the pool and records what they forward.
class Factory : public kuqmt_SessionFactory {
  public:
    kuwb::PooledBlobBufferFactory d_buffers{256};
    std::mutex                    d_mutex;
    std::condition_variable       d_changed;
    Session                      *d_session = nullptr;
    std::vector<std::string>      d_events;  // "H <code>", "B <body>"
    // Body pieces gather here until the last one, so "B abc" looks the same however the body was
    // split, and a body that is cut off yields no B event.
    std::string                   d_pending;
    int                           d_ups   = 0;
    int                           d_downs = 0;

    // Sessions the pool handed back, freed when the test ends (before the
    // pool goes): a test that stops a session itself still asks it
    // afterwards, while the pool may hand it back as soon as its channel
    // is down.
    std::vector<std::unique_ptr<kuqmt_Session>> d_released;

    void allocate(kuqmt_AsyncChannel *, const Callback &callback) override
    {
        callback(-1, nullptr);  // the pool uses the shared form
    }

    void allocate(const std::shared_ptr<kuqmt_AsyncChannel> &channel,
                  const Callback                            &callback) override
    {
        // The callback hands the bare pointer to the pool; deallocate takes it back and puts it
        // into a unique_ptr.
        auto *session = new Session(
            "test", channel, &d_buffers,
            [this](Session *, const kivnet_HttpStatusLine &s,
                   const std::shared_ptr<kivnet_HttpResponseHeader> &) {
                record("H " + std::to_string(s.statusCode));
            },
            [this](Session *, kuwb::Blob *b, bool last) {
                std::string s;
                kuwb::BlobUtil::copyToString(&s, *b);
                // Locks by hand instead of calling record, which would lock this non-recursive
                // mutex a second time.
                std::lock_guard<std::mutex> g(d_mutex);
                d_pending += s;
                if (last) {
                    d_events.push_back("B " + d_pending);
                    d_pending.clear();
                    d_changed.notify_all();
                }
            },
            0);
        {
            // Stored before the callback, so the session is in place when SESSION_UP wakes
            // connect. The lock ends first because `state` takes it too.
            std::lock_guard<std::mutex> g(d_mutex);
            d_session = session;
        }
        callback(0, session);
    }

    void deallocate(kuqmt_Session *session) override
    {
        {
            std::lock_guard<std::mutex> g(d_mutex);
            if (session == d_session) {
                d_session = nullptr;
            }
            d_released.emplace_back(session);
        }
    }

    void record(std::string event)
    {
        std::lock_guard<std::mutex> g(d_mutex);
        d_events.push_back(std::move(event));
        d_changed.notify_all();
    }

    void state(int event)
    {
        std::lock_guard<std::mutex> g(d_mutex);
        d_ups += event == kuqmt_SessionPool::SESSION_UP;
        d_downs += event == kuqmt_SessionPool::SESSION_DOWN;
        d_changed.notify_all();
    }

    bool waitFor(const std::function<bool()> &condition)
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        // The condition is evaluated with d_mutex held: it reads the members directly and must not
        // call `events`, which would lock again. After a timeout the result is the condition's
        // value at that moment.
        return d_changed.wait_for(lock, k_SESSION_WAIT, condition);
    }

    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> g(d_mutex);
        return d_events;
    }
};

// A test server, a session pool and one connection to the server.
struct Fixture {
    Server                             server;
    Factory                            factory;
    std::unique_ptr<kuqmt_SessionPool> pool;

    Fixture()
    {
        kuqmt_ChannelPoolConfiguration config;
        config.setReadTimeout(0);
        config.setCollectTimeMetrics(false);
        pool = std::make_unique<kuqmt_SessionPool>(config,
                                                   [](int, int, void *) {});
        EXPECT_EQ(0, pool->start());
    }
    ~Fixture()
    {
        pool->stop();
        factory.d_released.clear();  // their buffers are the pool's
    }

    Session *connect()
    {
        int                handle = 0;
        kyrs::TimeInterval interval;
        interval.addSeconds(5);
        EXPECT_EQ(0, pool->connect(
                         &handle,
                         [this](int event, int, kuqmt_Session *, void *) {
                             factory.state(event);
                         },
                         kuqso_IPv4Address(htonl(INADDR_LOOPBACK),
                                           server.port()),
                         1, interval, &factory, nullptr));
        // Waits for a count of exactly 1, so connect serves one connection per Fixture. The
        // session pointer is read under the factory's mutex and is null if the pool has already
        // handed the session back.
        EXPECT_TRUE(factory.waitFor([&] { return factory.d_ups == 1; }));
        std::lock_guard<std::mutex> g(factory.d_mutex);
        return factory.d_session;
    }
};

klanet::HttpRequest request(kivnet_HttpRequestMethod::Value method,
                            const char                     *uri,
                            const std::string              &body = "")
{
    klanet::HttpRequest r;
    r.requestLine.method     = method;
    r.requestLine.requestUri = uri;
    r.header.requestFields().host.emplace();
    r.header.requestFields().host->name = "h";
    if (!body.empty()) {
        // Static, because the returned request still holds buffers of this factory after the
        // function ends.
        static kuwb::PooledBlobBufferFactory bodies(64);
        r.header.basicFields().contentLength = (long long)body.size();
        kuwb::Blob data(&bodies);
        kuwb::BlobUtil::appendBytes(&data, body.data(), int(body.size()));
        r.body = data;
    }
    return r;
}

int send(Session *session, const klanet::HttpRequest &r, int maxSize = 0,
         std::string *error = nullptr, bool *retry = nullptr)
{
    // Both flags start as true, so a false seen by a test was written by processRequest.
    bool        retryFlag = true, close = true;
    std::string text;
    const int rc = session->processRequest(&retryFlag, &close, &text, r,
                                           maxSize);
    if (error) {
        *error = text;
    }
    if (retry) {
        *retry = retryFlag;
    }
    return rc;
}

TEST(HttpClientSessionTest, PipelinedInterimHeadAndChunkedInOrder)
{
    Fixture f;
    f.server.setHandler([](const Server::Request &r) -> Server::Steps {
        if (r.uri == "/a") {
            return {};  // answered together with /b
        }
        if (r.uri == "/b") {
            // The first step answers /a: the 100 is absorbed and the 201 carries the one byte "a".
            // The second answers HEAD /b, whose Content-Length of 1000 brings no body; a session
            // that waited for those bytes would swallow the answer to /c.
            return {{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n"
                     "Content-Length: 1\r\n\r\na",
                     milliseconds(0), false},
                    {"HTTP/1.1 202 OK\r\nContent-Length: 1000\r\n\r\n",
                     milliseconds(0), false}};
        }
        // The chunk has size 3 and an extension to be skipped. The closing zero chunk is a
        // separate step, so the end of the body can arrive apart from its bytes.
        return {{"HTTP/1.1 203 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y"
                 "\r\nabc\r\n",
                 milliseconds(20), false},
                {"0\r\n\r\n", milliseconds(0), false}};
    });
    Session *session = f.connect();
    ASSERT_TRUE(session);
    ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::POST, "/a",
                                       "xyz")));
    ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::HEAD, "/b")));
    ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::GET, "/c")));
    EXPECT_GE(3, session->numOutstanding());
    ASSERT_TRUE(f.factory.waitFor([&] { return f.factory.d_events.size() >= 6; }));
    // Six strings for three requests: there is no "H 100", and the empty body of the HEAD answer
    // still gives its last piece, "B ".
    EXPECT_EQ((std::vector<std::string>{"H 201", "B a", "H 202", "B ",
                                        "H 203", "B abc"}),
              f.factory.events());
    // Exact, because onData removes the entry before it calls the handler that recorded the last
    // event.
    EXPECT_EQ(0, session->numOutstanding());

    const auto requests = f.server.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ("POST /a HTTP/1.1\r\nContent-Length: 3\r\nHost: h\r\n\r\nxyz",
              requests[0].raw);
    EXPECT_EQ("HEAD /b HTTP/1.1\r\nHost: h\r\n\r\n", requests[1].raw);
    EXPECT_EQ("/c", requests[2].uri);
}

TEST(HttpClientSessionTest, RequestsThatAreNotWritten)
{
    Fixture  f;
    Session *session = f.connect();
    ASSERT_TRUE(session);
    const klanet::HttpRequest get = request(kivnet_HttpRequestMethod::GET, "/");
    // 16 bytes of request line, 9 of Host and 2 for the blank line make 27, so the limit of 26
    // below fails by one byte.
    const int size = int(std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n").size());

    std::string error;
    bool        retry = true;
    EXPECT_EQ(1, send(session, get, size - 1, &error, &retry));
    EXPECT_EQ("Maximum messages size exceeded", error);
    EXPECT_FALSE(retry);
    // A refused request must leave no entry behind, or the next answer would be matched to it.
    EXPECT_EQ(0, session->numOutstanding());

    klanet::HttpRequest bad = get;
    // The CR LF would turn one value into two header lines, so the encoder has to refuse the
    // request as a whole. Its -2 equals the code of a stopped session; the text and the false
    // retry flag set it apart.
    bad.header.extendedFields()["X-A"].emplace_back("v\r\nX-Injected: 1");
    EXPECT_EQ(-2, send(session, bad, 0, &error, &retry));
    EXPECT_EQ("Failed to encode HTTP header", error);
    EXPECT_FALSE(retry);

    EXPECT_EQ(0, send(session, get, size, &error, &retry));  // exactly fits
    ASSERT_TRUE(f.server.waitForRequests(1, k_SESSION_WAIT));
    ASSERT_TRUE(f.factory.waitFor([&] { return f.factory.d_events.size() >= 2; }));
    // One request in total shows that neither refused one reached the server.
    EXPECT_EQ(1u, f.server.requests().size());
    EXPECT_EQ(std::string::npos, f.server.requests()[0].raw.find("Injected"));

    // After the session stops nothing is written, and the caller may try
    // elsewhere.
    session->stop();
    EXPECT_EQ(-2, send(session, get, 0, &error, &retry));
    EXPECT_EQ("The session is not started", error);
    EXPECT_TRUE(retry);
    EXPECT_TRUE(f.factory.waitFor([&] { return f.factory.d_downs == 1; }));
}

TEST(HttpClientSessionTest, WhatNobodyAskedForClosesTheConnection)
{
    // With nothing outstanding, any bytes close the connection, valid HTTP or not. With a request
    // waiting, the third case fails in the parser, and the fourth answers one request twice: the
    // first answer is taken and the second has no entry to match.
    const struct {
        int         line;
        bool        outstanding;  // a request waits (silently answered)
        std::string bytes;
    } cases[] = {
        {__LINE__, false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
        {__LINE__, false, "garbage"},
        {__LINE__, true, "this is not HTTP\r\n\r\n"},
        {__LINE__, true, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"
                         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto &c : cases) {
        Fixture f;
        // The first request is answered so that the connection has carried
        // data both ways (server bytes that race the client's channel set-up
        // are the transport's concern, not this one's); later ones are not.
        f.server.setHandler([](const Server::Request &r) {
            // A 204 has no body but still yields a header event and an empty last piece, the two
            // events awaited below. Other requests get no steps and stay outstanding.
            return r.uri == "/warm"
                       ? Server::reply("HTTP/1.1 204 No Content\r\n\r\n")
                       : Server::Steps{};
        });
        Session *session = f.connect();
        ASSERT_TRUE(session) << c.line;
        ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::GET,
                                           "/warm")))
            << c.line;
        // At two events the entry of /warm is gone, so a case without a waiting request starts
        // with an empty queue.
        ASSERT_TRUE(f.factory.waitFor([&] {
            return f.factory.d_events.size() == 2;
        })) << c.line;
        if (c.outstanding) {
            ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::GET,
                                               "/")))
                << c.line;
            ASSERT_TRUE(f.server.waitForRequests(2, k_SESSION_WAIT)) << c.line;
        }
        f.server.sendUnsolicited(0, c.bytes);  // kept until accepted
        EXPECT_TRUE(f.server.waitForClosed(1, k_SESSION_WAIT)) << c.line;
        EXPECT_TRUE(f.factory.waitFor([&] { return f.factory.d_downs == 1; }))
            << c.line;
    }
}

TEST(HttpClientSessionTest, CloseMidBodyEndsWithoutAFinalPiece)
{
    Fixture f;
    f.server.setHandler([](const Server::Request &) {
        // Announces 10 bytes, sends 3 and closes. The piece "abc" may reach d_pending, but without
        // a last piece no B event is recorded.
        return Server::reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                             true);
    });
    Session *session = f.connect();
    ASSERT_TRUE(session);
    ASSERT_EQ(0, send(session, request(kivnet_HttpRequestMethod::GET, "/")));
    EXPECT_TRUE(f.factory.waitFor([&] { return f.factory.d_downs == 1; }));
    EXPECT_EQ((std::vector<std::string>{"H 200"}), f.factory.events());
}

}  // close unnamed namespace
