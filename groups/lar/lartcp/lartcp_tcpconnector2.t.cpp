/*
 * Runs the connector against an ostrel::Host, plain and over TLS, then checks its failure paths
 * and pool settings. Calls gathers what the callbacks report on other threads and lets the test
 * thread wait for it, while ConnectorLogged captures log lines so that tests can count them. The
 * fixtures replace the session's name resolver for the length of each test. Tests declare Calls
 * and the log before the connector, because callbacks and log lines may still arrive while it is
 * being destroyed.
 */
#include <lartcp_tcpconnector2.h>

#include <lartcp_commsession.h>

#include <larwyb_routingproxy.h>

#include <ostrel_host.h>

#include <hudp_interface.h>
#include <hudp_requester.h>
#include <hudt_event.h>
#include <hudt_request.h>
#include <wybi_commandutil.h>
#include <wybi_routercommand.h>

#include <nirssl_testcertificates.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuqmt_channelpoolconfiguration.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ostrel::Element;
using ostrel::Exchange;
using ostrel::Message;

// A limit, not a delay: waitFor returns as soon as its condition holds.
const std::chrono::seconds k_WAIT(20);

// The observer is declared first because the manager takes its address: members are built in this
// order and destroyed in reverse.
struct ConnectorLogged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        // The thresholds go down to TRACE because the tests count lines at that level, such as the
        // TLS factory's OK status.
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    // Counts messages that contain the text and have exactly this severity. Both parts matter:
    // "Connection Failed" at ERROR finds the connector's line but not the client's "Connection
    // Failed [err=", which is logged at INFO.
    int count(const std::string &line, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            // The condition is a bool, so each message adds 1 or 0.
            n += p.message.find(line) != std::string::npos && p.severity == severity;
        }
        return n;
    }
};

// What the connector's callbacks and a requester's events reported.
struct Calls {
    std::mutex                mutex;
    std::condition_variable   changed;
    std::vector<bool>         connects;
    int                       losses = 0;
    std::vector<hudt::Event>  events;

    // The returned functions, here and in the next two methods, hold a pointer to this object,
    // which must therefore outlive whatever may call them.
    lazp::Connector::ConnectCallback onConnect()
    {
        return [this](bool up) { update([&] { connects.push_back(up); }); };
    }
    lazp::Connector::LostCallback onLost()
    {
        return [this] { update([&] { ++losses; }); };
    }
    hudp::Interface::EventCallback onEvents()
    {
        return [this](const std::vector<hudt::Event> &e) {
            update([&] { events.insert(events.end(), e.begin(), e.end()); });
        };
    }
    // Changes the fields under the mutex and wakes the waiting test. The mutex is not recursive,
    // so the function passed in must not call update or waitFor.
    template <class F>
    void update(F f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        f();
        changed.notify_all();
    }
    // The predicate runs with the mutex held, so it may read the fields directly but must not lock
    // again. The result is false if it still does not hold after k_WAIT.
    template <class P>
    bool waitFor(P predicate)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, k_WAIT, predicate);
    }
};

lazp::ConnectOptions connectOptions(int port, bool secure)
{
    lazp::ConnectOptions options;
    // The address is ignored: the link stays on 127.0.0.1.
    options.address      = kuqso_IPv4Address(htonl(0x7f010203), port);
    options.secure       = secure;
    options.verifyServer = true;
    return options;
}

hudt::Request request(std::int64_t correlator, const std::string &body)
{
    hudt::Request r;
    r.correlator = hudt::Correlator(correlator);
    // Static because the request, whose blob takes its buffers from this factory, outlives the
    // call.
    static kuwb::PooledBlobBufferFactory factory(256);
    kuwb::Blob                           data(&factory);
    kuwb::BlobUtil::appendBytes(&data, body.data(), int(body.size()));
    r.message.payload().emplace_back("application/json", data);
    return r;
}

std::string textOf(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

// A port where nobody listens.
// A loopback port bound and held, never listened on: a connect to it is
// refused, and while it is held no other process (tests run in parallel)
// can listen on it or get it as its own end of a connection.
class RefusingPort {
  public:
    RefusingPort()
    : d_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        // Zeroing leaves the port at 0, which asks the system to choose a free one. getsockname
        // then writes the chosen port into the same structure.
        sockaddr_in a{};
        a.sin_family      = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length  = sizeof a;
        ::bind(d_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(d_fd, reinterpret_cast<sockaddr *>(&a), &length);
        d_port = ntohs(a.sin_port);
    }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort &)            = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    ~RefusingPort() { ::close(d_fd); }

    int port() const { return d_port; }

  private:
    int d_fd;
    int d_port = 0;
};

// No test depends on name service: the session's reverse lookup finds
// nothing and names the peer by its address.
template <class BASE>
class NoNames : public BASE {
  protected:
    // The resolver is set through a static function and so is not tied to one session. It is in
    // place before the test body creates any, and TearDown replaces it with an empty function.
    void SetUp() override
    {
        lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
    }
    void TearDown() override { lartcp::CommSession::setNameResolver({}); }
};

// The parameter chooses the link: true for TLS, false for plain.
class LartcpTcpConnector2 : public NoNames<testing::TestWithParam<bool>> {};
class LartcpTcpConnector2Failures : public NoNames<testing::Test> {};

TEST_P(LartcpTcpConnector2, EndToEndWithTheStandInHost)
{
    const bool    secure = GetParam();
    ConnectorLogged        log;
    ostrel::Host::Options hostOptions;
    hostOptions.secure = secure;
    ostrel::Host host(hostOptions);
    // Echoes the first payload unchanged, so the test can compare the response with the text it
    // sent.
    host.serve("local://echo", [](Exchange &e) {
        e.respond({Element::typed("application/json", e.request().firstPayload())});
    });
    Calls calls;
    {
        // The inner scope ends the connector's life before the last checks, so what its destructor
        // logs or reports is counted too.
        lartcp::TcpConnector2 connector;
        // Replaces the built-in set before start, which copies the set into the connection's
        // options. The secure run has to verify the host against this CA.
        connector.setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
        // 1 is also the initial value, so an unstarted connector already reads as connecting.
        EXPECT_EQ(1, connector.state());
        lazp::ConnectOptions options = connectOptions(host.port(), secure);
        // The check for the ".logon" message further down depends on this option.
        options.forwardLogon         = true;
        ASSERT_EQ(1, connector.start(calls.onConnect(), calls.onLost(), &options));
        // A return of 1 from start means just that the attempt has begun; the outcome comes later
        // on the pool's thread.
        ASSERT_TRUE(calls.waitFor([&] { return !calls.connects.empty(); }));
        ASSERT_TRUE(calls.connects[0]);
        // No wait is needed: onConnection stores the state before it calls back.
        EXPECT_EQ(0, connector.state());
        ASSERT_TRUE(host.waitForConnections(1));

        lazt::XelvoId id;
        connector.id(&id);
        EXPECT_EQ(host.port(), id.port) << "the peer's port";
        EXPECT_GT(id.peerport, 0);
        EXPECT_NE(id.port, id.peerport);
        // The type also decides the name's prefix: 200 gives "s", and 201 gives "u".
        EXPECT_EQ(secure ? 200 : 201, id.conntype);
        EXPECT_FALSE(id.executable.has_value());
        std::string name;
        connector.name(&name);
        EXPECT_EQ((secure ? "s" : "u") + std::to_string(host.port()), name);

        // The logon that identifies the process reached the host, through
        // the filter.
        ASSERT_TRUE(host.waitUntil([](const std::vector<Message> &r) {
            return !r.empty() && r[0].isCommand();
        }));
        EXPECT_EQ(".logon", host.received()[0].url);
        EXPECT_STREQ(("routingproxy@127.0.0.1:" + std::to_string(host.port())).c_str(),
                     connector.routingProxy().name());

        // A request through the network interface is answered; one for a
        // URL the host does not serve ends with status 4.
        auto requester = connector.networkInterface()->createRequester(calls.onEvents());
        ASSERT_EQ(0, requester->sendRequest("local://echo", request(1, "{\"q\":\"x\"}")));
        ASSERT_EQ(0, requester->sendRequest("local://nowhere", request(2, "{}")));
        // Two requests, two final events. They may come in either order, so the loop tells them
        // apart by correlator, not by position.
        ASSERT_TRUE(calls.waitFor([&] { return calls.events.size() >= 2; }));
        {
            std::lock_guard<std::mutex> guard(calls.mutex);
            for (const hudt::Event &e : calls.events) {
                if (e.correlator == hudt::Correlator(std::int64_t(1))) {
                    EXPECT_EQ(hudt::EventType::e_RESPONSE_MESSAGE, e.type);
                    EXPECT_TRUE(e.isFinal);
                    ASSERT_EQ(1u, e.message.payload().size());
                    EXPECT_EQ("{\"q\":\"x\"}", textOf(e.message.payload()[0].data()));
                }
                else {
                    EXPECT_EQ(hudt::Correlator(std::int64_t(2)), e.correlator);
                    EXPECT_EQ(hudt::EventType::e_REQUEST_CLOSED, e.type);
                }
            }
        }
        const std::vector<Message> received = host.received();
        bool sawNowhere = false;
        for (const Message &m : received) {
            sawNowhere |= m.url == "local://nowhere";
        }
        // The unserved URL must have reached the host, which shows that the request was not turned
        // away on the connector's side.
        EXPECT_TRUE(sawNowhere);

        // The host drops the connection: reported once, no reconnection.
        host.dropConnections();
        ASSERT_TRUE(calls.waitFor([&] { return calls.losses == 1; }));
        EXPECT_EQ(0, connector.state()) << "a loss does not change the state";
        // Still the single report from the start: the loss brought no second connect callback.
        EXPECT_EQ(1u, calls.connects.size());
        EXPECT_EQ(1, log.count("TCP Session Disconneced!", kivl_Severity::e_DEBUG));
        // The requester came from the connector's network interface, so it is released while the
        // connector still exists.
        requester.reset();
        // The events' buffers belong to the connector's buffer factory.
        calls.update([&] { calls.events.clear(); });
    }
    // Destroying the connector after the loss must not report a second one.
    EXPECT_EQ(1, calls.losses);
    // The value is still 1 after the drop, so it counts connections made, not open ones, and a
    // reconnection would have raised it.
    EXPECT_EQ(1, host.numConnections());
    EXPECT_EQ(1, log.count("Connection Established", kivl_Severity::e_INFO));
    // The status function is passed to the TLS factory, which the plain run never creates.
    EXPECT_EQ(secure ? 1 : 0, log.count("SSL Session Factory status: OK", kivl_Severity::e_TRACE));
    EXPECT_EQ(0, log.count("Failed to stop session pool", kivl_Severity::e_ERROR));
}

INSTANTIATE_TEST_SUITE_P(TlsAndPlain, LartcpTcpConnector2, testing::Values(true, false));

TEST_F(LartcpTcpConnector2Failures, NothingListeningFailsOnceAfterFourAttempts)
{
    ConnectorLogged                log;
    Calls                 calls;
    lartcp::TcpConnector2 connector;
    // Short gaps keep the test within its wait: at the default of 10 seconds, the three gaps
    // between four attempts would take 30 seconds, longer than k_WAIT.
    connector.setRetryInterval(kyrs::TimeInterval(0, 20 * 1000 * 1000));
    const RefusingPort    refusing;
    lazp::ConnectOptions options = connectOptions(refusing.port(), false);
    ASSERT_EQ(1, connector.start(calls.onConnect(), calls.onLost(), &options));
    ASSERT_TRUE(calls.waitFor([&] { return !calls.connects.empty(); }));
    EXPECT_FALSE(calls.connects[0]);
    EXPECT_EQ(-1, connector.state());
    // The client logs the final failure at INFO and the connector logs it at ERROR. One line of
    // each shows that the failure was passed on once.
    EXPECT_EQ(1, log.count("Connection Failed [err=", kivl_Severity::e_INFO));
    EXPECT_EQ(1, log.count("Connection Failed", kivl_Severity::e_ERROR));
    // At least one, not an exact number: how many of the attempts are reported in this way is left
    // to the pool.
    EXPECT_LE(1, log.count("Connection Attempt Failed, will try once more",
                           kivl_Severity::e_INFO));
    EXPECT_EQ(1u, calls.connects.size());
    // A link that never came up has no session to lose, so the lost callback stays silent.
    EXPECT_EQ(0, calls.losses);
}

TEST_F(LartcpTcpConnector2Failures, AServerTheLinkDoesNotTrustIsRefused)
{
    ConnectorLogged                log;
    nirssl::TestCertificates::Options foreign;
    // The certificate differs from an acceptable one in its issuer, so the refusal tests the check
    // of the chain.
    foreign.commonName    = "localhost";
    foreign.byUntrustedCa = true;
    ostrel::Host::Options hostOptions;
    hostOptions.identity = nirssl::TestCertificates::shared().issue(foreign);
    ostrel::Host          host(hostOptions);
    Calls                 calls;
    {
        lartcp::TcpConnector2 connector;
        connector.setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
        lazp::ConnectOptions options = connectOptions(host.port(), true);
        // The host does listen, so start succeeds and the failure comes later, from the TLS
        // handshake. It reaches the test as a connect callback with false, just like a refused
        // connection.
        ASSERT_EQ(1, connector.start(calls.onConnect(), calls.onLost(), &options));
        ASSERT_TRUE(calls.waitFor([&] { return !calls.connects.empty(); }));
        EXPECT_FALSE(calls.connects[0]);
        EXPECT_EQ(-1, connector.state());
    }
    // Checked after the connector is gone, so a second report during its destruction would show up
    // here.
    EXPECT_EQ(1u, calls.connects.size());
    // A link whose handshake failed is not counted by the host.
    EXPECT_EQ(0, host.numConnections());
    EXPECT_EQ(1, log.count("SSL Session Factory status: FAILED", kivl_Severity::e_ERROR));
}

TEST_F(LartcpTcpConnector2Failures, BadCaTextAndUnstartedConnectors)
{
    ConnectorLogged log;
    {
        Calls                 calls;
        lartcp::TcpConnector2 connector;
        // The text must not be empty, because TcpClient::connect skips loading empty text. This
        // one reaches the loader and fails there, before the pool is asked to connect.
        connector.setCaCertificates("-----BEGIN CERTIFICATE-----\nnot one\n");
        const RefusingPort    refusing;
        lazp::ConnectOptions options = connectOptions(refusing.port(), true);
        EXPECT_EQ(-1, connector.start(calls.onConnect(), calls.onLost(), &options));
        EXPECT_EQ(-1, connector.state());
        EXPECT_EQ(1, log.count("Failed to load CA certificates", kivl_Severity::e_ERROR));
        // A failure that start itself returns is not repeated through the connect callback.
        EXPECT_TRUE(calls.connects.empty());
    }
    // Without this, the CA error expected above would be counted by the "Failed to" check below.
    log.observer.clear();
    {
        lartcp::TcpConnector2 connector;
        EXPECT_EQ(1, connector.state());
        // The constructor makes both parts, so they are there without a start.
        EXPECT_NE(nullptr, connector.routerHandler());
        EXPECT_NE(nullptr, connector.networkInterface());
    }
    // The destructor has run by now. Its error lines begin with "Failed to", so a count of 0
    // covers both the event manager and the pool.
    EXPECT_EQ(0, log.count("Failed to", kivl_Severity::e_ERROR))
        << "a connector that never started stops nothing but its event manager";
}

// Pins each value that poolConfiguration sets, so a change there must be made here as well. The
// getters also confirm the argument order of the setters that take several numbers.
TEST_F(LartcpTcpConnector2Failures, PoolConfiguration)
{
    const kuqmt_ChannelPoolConfiguration c = lartcp::TcpConnector2::poolConfiguration();
    EXPECT_EQ(1024, c.maxConnections());
    EXPECT_EQ(1, c.maxThreads());
    EXPECT_EQ(41943040, c.writeQueueLowWatermark());
    EXPECT_EQ(524288000, c.writeQueueHighWatermark());
    EXPECT_EQ(30.0, c.readTimeout());
    EXPECT_EQ(30.0, c.metricsInterval());
    EXPECT_EQ(1, c.minMessageSizeOut());
    EXPECT_EQ(1, c.typMessageSizeOut());
    EXPECT_EQ(1048576, c.maxMessageSizeOut());
    EXPECT_EQ(1, c.minMessageSizeIn());
    EXPECT_EQ(1, c.typMessageSizeIn());
    EXPECT_EQ(1024, c.maxMessageSizeIn());
    EXPECT_EQ(1048576, c.threadStackSize());
    EXPECT_TRUE(c.collectTimeMetrics());
}

}  // close unnamed namespace
