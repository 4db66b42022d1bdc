#include <larrp_spawner.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_answeringservice.h>
#include <ostrel_host.h>
#include <ostrel_startupservice.h>

#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using laripc::TestLog;
using ostrel::AnsweringService;

const char k_URL[] = "local://hv2startup";

// What the callbacks saw, as text.
struct Answers {
    std::mutex               mutex;
    std::condition_variable  changed;
    std::vector<std::string> seen;

    void add(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back(text);
        changed.notify_all();
    }
    bool wait(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    }
    std::string at(std::size_t i)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seen.at(i);
    }
};

class LarrpSpawner : public testing::Test {
  protected:
    TestLog          log;
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};
};

TEST_F(LarrpSpawner, StartupParamRequestAndAnswers)
{
    ASSERT_TRUE(link.isUp());
    struct Case {
        AnsweringService::Answer answer;
        const char              *expected;
    } cases[] = {
        {{"{\"startupParam\": \"-x 1\"}", true, false}, "1 -x 1"},
        {{"{\"startupParam\": \"bson too\"}", true, true}, "1 bson too"},
        {{"{\"other\": \"-x 1\"}", true, false}, "0 Received no startup response from ostrel."},
        {{"{\"startupParam\": 5}", true, false}, "0 Received no startup response from ostrel."},
        {{"not json", true, false}, "0 Received no startup response from ostrel."},
    };
    int noResponse = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.json);
        AnsweringService startup(host, k_URL, {c.answer});
        Answers          answers;
        larrp::Spawner   spawner(link.blobFactory(), link.networkInterface());
        spawner.getStartupParam([&](bool ok, const std::string &text) {
            answers.add(std::to_string(ok) + " " + text);
        });
        ASSERT_TRUE(answers.wait(1));
        EXPECT_EQ(c.expected, answers.at(0));
        const std::vector<ostrel::Message> requests = startup.requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(k_URL, requests[0].url);
        ASSERT_EQ(1u, requests[0].payloads.size());
        EXPECT_FALSE(requests[0].payloads[0].isTyped);
        EXPECT_EQ(5, requests[0].payloads[0].kind) << "the kind code of application/json";
        EXPECT_EQ("{\"command\":\"getStartupParam\"}", requests[0].payloads[0].data);
        noResponse += c.expected[0] == '0';
    }
    EXPECT_EQ(noResponse,
              log.countExact("Received no startup response from ostrel.", kivl_Severity::e_ERROR));

    // No one serves the start-up service: the request is closed.
    Answers        answers;
    larrp::Spawner spawner(link.blobFactory(), link.networkInterface());
    spawner.getStartupParam(
        [&](bool ok, const std::string &text) { answers.add(std::to_string(ok) + " " + text); });
    ASSERT_TRUE(answers.wait(1));
    EXPECT_EQ("0 Error getting startup param from ostrel", answers.at(0));
    EXPECT_EQ(1, log.countExact("Error getting startup param from ostrel", kivl_Severity::e_ERROR));
}

TEST_F(LarrpSpawner, LaunchRequestAndProcessIds)
{
    ASSERT_TRUE(link.isUp());
    struct Case {
        AnsweringService::Answer answer;
        int                      expected;
    } cases[] = {
        {{"{\"processId\": 1234}", true, false}, 1234},
        {{"{\"processId\": 1234.9}", true, false}, 1234},
        {{"{\"processId\": -7.9}", true, false}, -7},
        {{"{\"processId\": 4321}", true, true}, 4321},
        {{"{\"processId\": 4294968530}", true, true}, 1234},
        {{"{\"processId\": \"1234\"}", true, false}, -1},
        {{"{\"processId\": 1e12}", true, false}, -1},
        {{"{\"pid\": 1234}", true, false}, -1},
        {{"[1234]", true, false}, -1},
    };
    int bad = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer.json);
        AnsweringService startup(host, k_URL, {c.answer});
        Answers          answers;
        larrp::Spawner   spawner(link.blobFactory(), link.networkInterface());
        EXPECT_EQ(0, spawner.spawn("sorvel", {"-a", "b"},
                                   [&](int pid) { answers.add(std::to_string(pid)); }));
        ASSERT_TRUE(answers.wait(1));
        EXPECT_EQ(std::to_string(c.expected), answers.at(0));
        const std::vector<ostrel::Message> requests = startup.requests();
        ASSERT_EQ(1u, requests.size());
        ASSERT_EQ(1u, requests[0].payloads.size());
        EXPECT_EQ(5, requests[0].payloads[0].kind) << "the kind code of application/json";
        EXPECT_EQ(k_URL, requests[0].url);
        EXPECT_EQ("{\"sorvelExeName\":\"sorvel\",\"command\":\"launchquintar\","
                  "\"startupParam\":\"-a b \"}",
                  requests[0].payloads[0].data)
            << "every argument followed by one space";
        bad += c.expected == -1;
    }
    EXPECT_EQ(bad, log.countExact("Received bad message from ostrel.", kivl_Severity::e_ERROR));
    EXPECT_EQ(int(std::size(cases)),
              log.countExact("Starting 'sorvel' with parameters: -a b ", kivl_Severity::e_DEBUG));

    // No arguments: an empty parameter text.  No service: -1.
    Answers        answers;
    larrp::Spawner spawner(link.blobFactory(), link.networkInterface());
    EXPECT_EQ(0, spawner.spawn("other", {}, [&](int pid) { answers.add(std::to_string(pid)); }));
    ASSERT_TRUE(answers.wait(1));
    EXPECT_EQ("-1", answers.at(0));
    EXPECT_EQ(1, log.countExact("Error from ostrel spawning", kivl_Severity::e_ERROR));
    EXPECT_EQ(1, log.countExact("Starting 'other' with parameters: ", kivl_Severity::e_DEBUG));
    ASSERT_TRUE(host.waitUntil([](const std::vector<ostrel::Message> &all) {
        for (const auto &m : all) {
            if (!m.payloads.empty() && m.payloads[0].data.find("\"other\"") != std::string::npos) {
                return m.payloads[0].data.find("\"startupParam\":\"\"") != std::string::npos;
            }
        }
        return false;
    }));
}

TEST_F(LarrpSpawner, AgainstTheHostsStartupService)
{
    // The stand-in host's own start-up service, as the program meets it.
    ASSERT_TRUE(link.isUp());
    ostrel::StartupService startup(host);
    startup.setStartupParam("-x 1");
    startup.setProcessId(5150);
    Answers        answers;
    larrp::Spawner spawner(link.blobFactory(), link.networkInterface());
    spawner.getStartupParam(
        [&](bool ok, const std::string &text) { answers.add(std::to_string(ok) + " " + text); });
    ASSERT_TRUE(answers.wait(1));
    EXPECT_EQ("1 -x 1", answers.at(0));
    EXPECT_EQ(0, spawner.spawn("sorvel", {"-a", "b"},
                               [&](int pid) { answers.add(std::to_string(pid)); }));
    ASSERT_TRUE(answers.wait(2));
    EXPECT_EQ("5150", answers.at(1));
    const std::vector<ostrel::StartupService::Launch> launches = startup.launches();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ("sorvel", launches[0].executable);
    EXPECT_EQ("-a b ", launches[0].startupParam);
}

}  // namespace
