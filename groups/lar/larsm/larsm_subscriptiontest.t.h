#ifndef INCLUDED_LARSM_SUBSCRIPTIONTEST_T
#define INCLUDED_LARSM_SUBSCRIPTIONTEST_T

// Test support for the subscription links and environments (not part of
// the library): the stand-in host with its subscription service, joined
// over TLS through the system's own connector, a log observer that keeps
// every record, and a handler that records the batches it is given.  Each
// test file derives its own fixture from `SubscriptionTest`.  Waits are
// bounded.

#include <lartcp_commsession.h>
#include <lartcp_tcpconnector2.h>
#include <lazp_connectoptions.h>

#include <ostrel_host.h>
#include <ostrel_subman.h>

#include <mefp_subscriptionmanager.h>
#include <meft_subscriptionevent.h>
#include <meft_subscriptionidentity.h>

#include <nirssl_testcertificates.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace larsm_subscriptiontest {

using ostrel::Subman;

typedef mefp::SubscriptionManager::Events Events;
typedef std::vector<Subman::Request>      Requests;

// Every batch a handler received, as (id, type) pairs.
struct Received {
    std::mutex                                             mutex;
    std::condition_variable                                changed;
    std::vector<std::vector<std::pair<std::int64_t, int>>> batches;

    mefp::SubscriptionManager::EventHandler handler()
    {
        return [this](const Events &events) {
            std::vector<std::pair<std::int64_t, int>> batch;
            for (const auto &e : events) batch.emplace_back(e.subscriptionId(), e.eventType());
            std::lock_guard<std::mutex> guard(mutex);
            batches.push_back(batch);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return batches.size() >= n; });
    }
    std::vector<std::vector<std::pair<std::int64_t, int>>> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return batches;
    }
};

// One subscription of `field` of a fixed topic under `id`.
inline mefp::SubscriptionManager::Identities identities(std::int64_t id, const char *field)
{
    mefp::SubscriptionManager::Identities result(1);
    result[0].subscriptionId = id;
    result[0].topic          = "IBM US Equity";
    result[0].fields.emplace_back(field);
    return result;
}

// The stand-in host with its subscription service, and the link to it over
// TLS verified against the shared test authority.
class SubscriptionTest : public testing::Test {
  protected:
    void SetUp() override
    {
        // No test depends on name service.
        lartcp::CommSession::setNameResolver([](std::string *, std::uint32_t) { return -1; });
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        d_logger = std::make_unique<kivl_LoggerManager>(&d_observer, c);

        d_connector.setCaCertificates(nirssl::TestCertificates::shared().ca().certificate);
        lazp::ConnectOptions options;
        options.address      = kuqso_IPv4Address(htonl(0x7f000001), d_host.port());
        options.secure       = true;
        options.verifyServer = true;
        std::mutex              m;
        std::condition_variable changed;
        int                     up = -1;
        ASSERT_EQ(1, d_connector.start(
                         [&](bool ok) {
                             std::lock_guard<std::mutex> g(m);
                             up = ok;
                             changed.notify_all();
                         },
                         [] {}, &options));
        std::unique_lock<std::mutex> g(m);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(20), [&] { return up != -1; }));
        ASSERT_EQ(1, up);
    }
    void TearDown() override { lartcp::CommSession::setNameResolver({}); }

    // The number of records at `severity` whose message contains `text`.
    int logged(const std::string &text, int severity) const
    {
        int n = 0;
        for (const auto &p : d_observer.publications()) {
            n += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return n;
    }

    // Whether the host received at least `n` requests within 20 seconds.
    bool waitForRequests(std::size_t n)
    {
        return d_subman.waitForRequests([n](const Requests &r) { return r.size() >= n; });
    }

    kivl_TestObserver                   d_observer;
    std::unique_ptr<kivl_LoggerManager> d_logger;
    kuwb::PooledBlobBufferFactory       d_factory{4096};
    ostrel::Host                        d_host;
    Subman                              d_subman{&d_host};
    lartcp::TcpConnector2               d_connector;
};

}  // namespace larsm_subscriptiontest

#endif
