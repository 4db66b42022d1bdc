#include <laripc_environment.h>

#include <lartcp_testlink.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>

#include <ostrel_answeringservice.h>
#include <ostrel_host.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const char k_URL[] = "local://hv2startup";

// Whether a later request on the same requester is still answered: the
// report must leave the requester usable, whatever came back to it.
bool followUpAnswered(ephb::SimpleRequester *requester)
{
    std::mutex              mutex;
    std::condition_variable changed;
    bool                    done = false;
    bool                    ok   = false;
    requester->request("local://followup", "{}", "application/json",
                       [&](bool success, const hudt::Message &, bool) {
                           std::lock_guard<std::mutex> guard(mutex);
                           done = true;
                           ok   = success;
                           changed.notify_all();
                       });
    std::unique_lock<std::mutex> guard(mutex);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return done; }) && ok;
}

// Waits, bounded, until `service` has seen `n` requests.
bool waitForRequests(const ostrel::AnsweringService &service, std::size_t n)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (service.requests().size() < n) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

TEST(LaripcEnvironment, ReportLazVersionSendsCommandAndVersion)
{
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});

    // The host's answer (final, not final, or none at all) is ignored.
    const std::vector<std::vector<ostrel::AnsweringService::Answer>> answers = {
        {{"{\"ok\": 1}", true, false}},
        {{"{\"ok\": 1}", false, true}},
        {},
    };
    for (const auto &answer : answers) {
        ostrel::AnsweringService startup(host, k_URL, answer);
        ephb::SimpleRequester    requester(link.networkInterface(), link.blobFactory());
        laripc::reportLazVersion(k_URL, &requester, link.blobFactory());
        ASSERT_TRUE(waitForRequests(startup, 1));

        const std::vector<ostrel::Message> requests = startup.requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(k_URL, requests[0].url);
        ASSERT_EQ(2u, requests[0].payloads.size());
        for (const auto &payload : requests[0].payloads) {
            EXPECT_FALSE(payload.isTyped);
            EXPECT_EQ(5, payload.kind) << "the kind code of application/json";
        }
        EXPECT_EQ("{\"command\":\"reportLazVersion\"}", requests[0].payloads[0].data);
        EXPECT_EQ("[1,4,1]", requests[0].payloads[1].data);
        EXPECT_TRUE(followUpAnswered(&requester));
    }
}

TEST(LaripcEnvironment, ReportLazVersionWithoutStartupService)
{
    // Nobody serves the start-up service: the request is closed and the
    // closing is dropped like any answer.
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};
    ASSERT_TRUE(link.isUp());
    ostrel::AnsweringService followUp(host, "local://followup", {{"{}", true, false}});
    ephb::SimpleRequester    requester(link.networkInterface(), link.blobFactory());
    laripc::reportLazVersion(k_URL, &requester, link.blobFactory());
    EXPECT_TRUE(followUpAnswered(&requester));
}

}  // namespace
