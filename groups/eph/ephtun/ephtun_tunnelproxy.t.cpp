#include <ephtun_tunnelproxy.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybp_payloaditerator.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_blobposition.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string s;
    kuwb::BlobUtil::copyToString(&s, blob);
    return s;
}

struct Logged {
    kivl_TestObserver  observer;
    kivl_LoggerManager manager{&observer, config()};

    static kivl_LoggerManagerConfiguration config()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        return c;
    }
    int count(const std::string &line, int severity) const
    {
        int n = 0;
        for (const auto &p : observer.publications()) {
            n += p.message.find(line) != std::string::npos && p.severity == severity
                 && p.category == "EPHTUN.TUNNELPROXY";
        }
        return n;
    }
};

// The router: records what it is given, and from whom.
struct Router {
    explicit Router(kuwb::BlobBufferFactory *f) : factory(f) {}

    kuwb::BlobBufferFactory         *factory;
    std::vector<kuwb::Blob>          messages;
    std::vector<wybip::WybHandler *> sources;
    int                              result = 0;
    wybi::SimpleWybHandler           handler{[this](wybip::WybHandler *s, kuwb::Blob *m) {
                                       sources.push_back(s);
                                       messages.push_back(*m);
                                       return result;
                                   },
                                   "router"};

    wybp::MessageHeader header(std::size_t i) const
    {
        wybp::MessageHeader h;
        EXPECT_EQ(0, wybp::MessageUtil::loadHeader(&h, messages.at(i)));
        return h;
    }
    bool isCommand(std::size_t i, bool logon) const
    {
        wybi::RouterCommand c;
        return 0 == wybi::CommandUtil::decodeCommand(&c, messages.at(i))
               && (logon ? c.isLogonValue() : c.isLogoffValue());
    }
    std::string logonName(std::size_t i) const
    {
        wybi::RouterCommand c;
        EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&c, messages.at(i)));
        return c.logon().localIdentification();
    }
    std::string firstPayload(std::size_t i) const
    {
        wybp::PayloadIterator it;
        EXPECT_EQ(0, it.init(messages.at(i)));
        EXPECT_TRUE(it.hasCurrent());
        EXPECT_EQ(0, it.typeByte());
        kuwb::Blob content(factory);
        moxu::BlobPositionUtil::append(&content, messages.at(i), it.contentPosition(),
                                       it.contentLength());
        return text(content);
    }
    int count(bool logon) const
    {
        int n = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            n += isCommand(i, logon);
        }
        return n;
    }
};

struct Fixture {
    kuwb::PooledBlobBufferFactory factory{32};
    Router                        router{&factory};

    kuwb::Blob blob(const std::string &s)
    {
        kuwb::Blob b(&factory);
        kuwb::BlobUtil::appendBytes(&b, s.data(), int(s.size()));
        return b;
    }
    kuwb::Blob message(int opcode, std::uint32_t session, std::uint32_t request,
                       const std::string &url = "", int status = 0, int flags = 0,
                       const kuwb::Blob *payload = nullptr)
    {
        kuwb::Blob options(&factory), payloads(&factory), out(&factory);
        if (payload) {
            EXPECT_EQ(0, wybp::MessageUtil::appendPayload(&payloads, 0, *payload));
        }
        EXPECT_EQ(0, wybp::MessageUtil::buildMessage(&out, std::uint8_t(opcode), session,
                                                     request, url, std::uint8_t(status),
                                                     std::uint16_t(flags), options, payloads));
        return out;
    }
};

const std::string k_URL = "hv://tunnel.svc";

TEST(EphtunTunnelProxy, OpensTheTunnelAndWrapsRoutedMessages)
{
    Logged     log;
    Fixture    f;
    kuwb::Blob first = f.blob("hello tunnel");
    auto proxy = std::make_unique<ephtun::TunnelProxy>(&f.router.handler, &f.factory, k_URL,
                                                       &first);
    EXPECT_STREQ(("TunnelProxy-" + k_URL).c_str(), proxy->name());
    EXPECT_STREQ(("TunnelEndpoint-" + k_URL).c_str(), proxy->endpoint().name());
    ASSERT_EQ(3u, f.router.messages.size());
    EXPECT_EQ("TunnelProxy-" + k_URL, f.router.logonName(0));
    EXPECT_EQ(proxy.get(), f.router.sources[0]);
    EXPECT_EQ("TunnelEndpoint-" + k_URL, f.router.logonName(1));
    EXPECT_EQ(&proxy->endpoint(), f.router.sources[1]);

    const wybp::MessageHeader opening = f.router.header(2);
    EXPECT_EQ(wybp::MessageHeader::e_REQUEST, opening.opcode);
    EXPECT_EQ(1u, opening.sessionId);
    EXPECT_EQ(1u, opening.requestId);
    EXPECT_EQ(k_URL, opening.url);
    EXPECT_EQ(wybp::MessageHeader::e_NEW_SESSION, opening.flags);
    EXPECT_EQ(0, opening.optionWords);
    EXPECT_EQ("hello tunnel", f.router.firstPayload(2));
    EXPECT_EQ(&proxy->endpoint(), f.router.sources[2]);

    // Two routed messages become requests 2 and 3 on session 1, each
    // carrying the whole message.
    kuwb::Blob a = f.message(wybp::MessageHeader::e_REQUEST, 0, 11, "hv://x/a");
    kuwb::Blob b = f.message(wybp::MessageHeader::e_RESPONSE, 4, 12);
    f.router.result = 7;
    EXPECT_EQ(7, proxy->handleMessage(&f.router.handler, &a)) << "the router's result";
    EXPECT_EQ(7, proxy->handleMessage(&f.router.handler, &b));
    ASSERT_EQ(5u, f.router.messages.size());
    for (std::size_t i : {3u, 4u}) {
        const wybp::MessageHeader h = f.router.header(i);
        EXPECT_EQ(wybp::MessageHeader::e_REQUEST, h.opcode);
        EXPECT_EQ(1u, h.sessionId);
        EXPECT_EQ(i - 1, h.requestId);
        EXPECT_TRUE(h.url.empty());
        EXPECT_EQ(0, h.flags);
        EXPECT_EQ(&proxy->endpoint(), f.router.sources[i]);
    }
    EXPECT_EQ(text(a), f.router.firstPayload(3));
    EXPECT_EQ(text(b), f.router.firstPayload(4));

    // Commands are dropped; an unreadable message returns its code.
    kuwb::Blob command = f.message(wybp::MessageHeader::e_REQUEST, 0, 0, ".logon");
    kuwb::Blob answer  = f.message(wybp::MessageHeader::e_RESPONSE, 0, 0);
    EXPECT_EQ(0, proxy->handleMessage(&f.router.handler, &command));
    EXPECT_EQ(0, proxy->handleMessage(&f.router.handler, &answer));
    EXPECT_EQ(2, log.count("Dropping command message.", kivl_Severity::e_DEBUG));
    kuwb::Blob junk = f.blob("short");
    EXPECT_EQ(-1, proxy->handleMessage(&f.router.handler, &junk));
    EXPECT_EQ(1, log.count("Failed to load header for message to proxy.", kivl_Severity::e_WARN));
    EXPECT_EQ(5u, f.router.messages.size());

    // Destruction logs both off with "destroyed".
    proxy.reset();
    EXPECT_EQ(2, f.router.count(false));
}

TEST(EphtunTunnelProxy, RepliesOfTheServiceAreUnwrapped)
{
    Logged              log;
    Fixture             f;
    ephtun::TunnelProxy proxy(&f.router.handler, &f.factory, k_URL, nullptr);
    EXPECT_EQ("", f.router.firstPayload(2)) << "no first payload: an empty one";
    const std::size_t before = f.router.messages.size();

    kuwb::Blob inner   = f.message(wybp::MessageHeader::e_RESPONSE, 9, 3);
    kuwb::Blob carrier = f.message(wybp::MessageHeader::e_RESPONSE, 1, 2, "", 0, 0, &inner);
    EXPECT_EQ(0, proxy.onEndpointMessage(&f.router.handler, &carrier));
    ASSERT_EQ(before + 1, f.router.messages.size());
    EXPECT_EQ(text(inner), text(f.router.messages.back()));
    EXPECT_EQ(&proxy, f.router.sources.back()) << "handed on as the proxy's own";

    struct Case {
        const char *name;
        int         opcode;
        int         status;
        const char *warning;
        int         result;
    };
    const Case cases[] = {
        {"request", wybp::MessageHeader::e_REQUEST, 0, "'Request' messages not supported.", -1},
        {"cancel request", wybp::MessageHeader::e_CANCEL_REQUEST, 0,
         "'Cancel Request' messages not supported.", -1},
        {"no payload", wybp::MessageHeader::e_RESPONSE, 0, "Failed to unpack tunneled message.",
         -1},
        {"other cancel", wybp::MessageHeader::e_CANCEL_RESPONSE, 1, nullptr, 0}};
    for (const Case &c : cases) {
        kuwb::Blob m = f.message(c.opcode, 1, 5, c.opcode == 1 ? "hv://y" : "", c.status);
        EXPECT_EQ(c.result, proxy.onEndpointMessage(&f.router.handler, &m)) << c.name;
        if (c.warning) {
            EXPECT_EQ(1, log.count(c.warning, kivl_Severity::e_WARN)) << c.name;
        }
    }
    EXPECT_TRUE(proxy.isActive());
    EXPECT_EQ(before + 1, f.router.messages.size());
}

TEST(EphtunTunnelProxy, EndingsCloseOnce)
{
    struct Case {
        const char *name;
        int         opcode;
        int         session;
        int         request;
        int         status;
        int         flags;
        const char *text;
        int         severity;
        int         result;
    };
    const Case cases[] = {
        {"refused opening", wybp::MessageHeader::e_CANCEL_RESPONSE, 1, 1, 4, 0,
         "Failed to establish connection with the service.", kivl_Severity::e_WARN, 0},
        {"closed by the service", wybp::MessageHeader::e_RESPONSE, 1, 2, 0,
         wybp::MessageHeader::e_CLOSE_SESSION, "Tunnel session closed by remote peer: ",
         kivl_Severity::e_INFO, -1},
        {"not found", wybp::MessageHeader::e_RESPONSE, 1, 2, 1, 0, "Tunnel service not found: ",
         kivl_Severity::e_WARN, -1},
        {"unresponsive", wybp::MessageHeader::e_RESPONSE, 1, 2, 2, 0,
         "Tunnel service not responsive: ", kivl_Severity::e_WARN, -1},
        {"unknown status", wybp::MessageHeader::e_RESPONSE, 1, 2, 9, 0,
         "Unknown response status type '9' from: ", kivl_Severity::e_WARN, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Logged              log;
        Fixture             f;
        ephtun::TunnelProxy proxy(&f.router.handler, &f.factory, k_URL, nullptr);
        kuwb::Blob m = f.message(c.opcode, c.session, c.request, "", c.status, c.flags);
        EXPECT_EQ(c.result, proxy.onEndpointMessage(&f.router.handler, &m));
        EXPECT_EQ(1, log.count(c.text, c.severity));
        EXPECT_FALSE(proxy.isActive());
        EXPECT_EQ(2, f.router.count(false)) << "both handlers logged off";

        // A later close of the session logs its line and nothing more.
        kuwb::Blob closing = f.message(wybp::MessageHeader::e_RESPONSE, 1, 3, "", 0,
                                       wybp::MessageHeader::e_CLOSE_SESSION);
        EXPECT_EQ(-1, proxy.onEndpointMessage(&f.router.handler, &closing));
        proxy.close("again");
        EXPECT_EQ(2, f.router.count(false));

        // A closed proxy still wraps what reaches it.
        kuwb::Blob late = f.message(wybp::MessageHeader::e_REQUEST, 0, 1, "hv://z");
        const std::size_t before = f.router.messages.size();
        proxy.handleMessage(&f.router.handler, &late);
        EXPECT_EQ(before + 1, f.router.messages.size());
    }
}

// A handler that takes whatever the router gives it and never answers.
struct Sink : wybip::WybHandler {
    using wybip::WybHandler::handleMessage;
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    const char *name() const override { return "sink"; }
};

TEST(EphtunTunnelProxyClose, HandsTheRouterNothingAsItsOwnOnceItsLogoffBegins)
{
    // Round after round, the service's replies reach the endpoint on one
    // thread while the proxy closes on another: a reply handed on as the
    // proxy's own behind its log-off (the endpoint is still logged on then)
    // would be routed, and its source named, after the proxy may be gone,
    // or be refused as sent by a logged-off handler.
    const int                       k_ROUNDS    = 60;
    const int                       k_MAX_SENDS = 2000;
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration logConfig;
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_LoggerManager              logging(&observer, logConfig);
    Fixture                         f;
    Sink                            sink;
    wybr::RouterManagerConfig       config;
    config.blobBufferFactory = &f.factory;
    config.routing.numQueues = 2;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    router.setFallbackHandler(&sink);
    // Each its own bytes: the router writes its ids into what it routes.
    const auto reply = [&f] {
        kuwb::Blob inner = f.message(wybp::MessageHeader::e_REQUEST, 0, 1, "hv://other/x", 0,
                                     wybp::MessageHeader::e_ONE_WAY);
        return f.message(wybp::MessageHeader::e_RESPONSE, 1, 2, "", 0, 0, &inner);
    };
    for (int round = 0; round < k_ROUNDS; ++round) {
        auto proxy = std::make_unique<ephtun::TunnelProxy>(&router, &f.factory, k_URL, nullptr);
        std::atomic<int>  sent{0};
        std::atomic<bool> closed{false};
        std::thread       service([&] {
            for (; !closed.load() && sent.load() < k_MAX_SENDS; ++sent) {
                kuwb::Blob carrier = reply();
                proxy->onEndpointMessage(&router, &carrier);
            }
        });
        while (sent.load() < 1 + round % 4) {
            std::this_thread::yield();
        }
        proxy->close("test");
        closed = true;
        service.join();
        proxy.reset();
    }
    {
        // Its log-off waits for every queue: what was queued before is done.
        ephtun::TunnelProxy barrier(&router, &f.factory, k_URL, nullptr);
    }
    EXPECT_EQ(0, router.numRouterRecords());
    const auto &records = observer.publications();
    EXPECT_EQ(0u, records.size()) << (records.empty() ? "" : records[0].message);
    router.stop();
}

}  // close unnamed namespace
