#include <laripc_refdata.h>

#include <laripc_alarmservice.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_answeringservice.h>
#include <ostrel_document.h>
#include <ostrel_host.h>

#include <ephb_simplerequester.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestLog;

using ostrel::AnsweringService;

// What the callbacks saw, as text.
struct RefAnswers {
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
};

class LaripcRefData : public testing::Test {
  protected:
    TestLog           log;
    ostrel::Host     host;
    lartcp::TestLink link{host.port()};

    std::shared_ptr<ephb::SimpleRequester> requester()
    {
        return std::make_shared<ephb::SimpleRequester>(link.networkInterface(),
                                                       link.blobFactory());
    }
};

TEST_F(LaripcRefData, RequestsCarryTheListsAndTheHintAndAnswersAreDecoded)
{
    ASSERT_TRUE(link.isUp());
    AnsweringService gateway(host, "local://apireq3/",
                             {{"{\"px\": 101.5}", false}, {"{\"px\": 102}", true}});
    RefAnswers          answers;
    laripc::RefData  refData(link.blobFactory());
    refData.setRequester(requester());

    kemd::Datum        oldFields = kemd::Datum::createInteger(5);
    laripc::RefData::Options options{{"fields", oldFields},
                                     {"depth", kemd::Datum::createInteger(2)}};
    refData.request("//refdata/lookup", {"IBM", "MSFT"}, {"PX_LAST"}, options,
                    [&](bool ok, const kemd::Datum &answer, bool isFinal) {
                        std::ostringstream text;
                        answer.print(text, 0, -1);
                        answers.add(std::string(ok ? "ok " : "failed ") + text.str()
                                    + (isFinal ? " final" : ""));
                    });
    ASSERT_TRUE(answers.wait(2));
    EXPECT_EQ(0u, answers.seen[0].find("ok ")) << answers.seen[0];
    EXPECT_NE(std::string::npos, answers.seen[0].find("px = 101.5")) << answers.seen[0];
    EXPECT_NE(std::string::npos, answers.seen[1].find("final"));
    EXPECT_EQ(2, log.countExact("got response", kivl_Severity::e_DEBUG));

    const std::vector<ostrel::Message> requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("local://apireq3/refdata/lookup", requests[0].url) << "leading slashes go";
    ASSERT_EQ(2u, requests[0].payloads.size());
    std::string json;
    ASSERT_TRUE(ostrel::Document::jsonFromBson(&json, requests[0].payloads[0].data));
    EXPECT_EQ("{ \"depth\" : 2, \"fields\" : [ \"PX_LAST\" ], \"securities\" : [ \"IBM\", "
              "\"MSFT\" ] }",
              json)
        << "key order, the lists replacing the options";
    EXPECT_EQ("application/bson", requests[0].payloads[1].contentType);
    ASSERT_TRUE(ostrel::Document::jsonFromBson(&json, requests[0].payloads[1].data));
    EXPECT_EQ("{ \"supportsBson\" : true }", json);
}

TEST_F(LaripcRefData, RawRequestsMayOmitTheHintAndUnreadableAnswersAreDropped)
{
    ASSERT_TRUE(link.isUp());
    AnsweringService gateway(host, "local://apireq3/",
                             {{"not a document", false, false}, {"{}", true}});
    RefAnswers          answers;
    laripc::RefData  refData(link.blobFactory());
    refData.requestRaw("x", {}, {}, {}, [&](bool, const hudt::Message &, bool) {
        answers.add("raw without requester");
    }, true);
    EXPECT_EQ(1, log.countExact("Requester not there", kivl_Severity::e_ERROR));

    refData.setRequester(requester());
    refData.requestRaw("svc", {"A"}, {}, {}, [&](bool ok, const hudt::Message &m, bool isFinal) {
        answers.add(std::to_string(ok) + " " + std::to_string(m.payload().size()) + " "
                    + std::to_string(isFinal));
    }, true);
    ASSERT_TRUE(answers.wait(2));
    EXPECT_EQ("1 1 0", answers.seen[0]);
    EXPECT_EQ("1 1 1", answers.seen[1]);
    ASSERT_EQ(1u, gateway.requests().size());
    EXPECT_EQ(1u, gateway.requests()[0].payloads.size()) << "no hint";

    // Decoded: the unreadable answer logs "Parse error" and is not passed on.
    refData.request("svc", {}, {}, {}, [&](bool, const kemd::Datum &, bool isFinal) {
        answers.add(isFinal ? "decoded final" : "decoded");
    });
    ASSERT_TRUE(answers.wait(3));
    EXPECT_EQ("decoded final", answers.seen[2]);
    EXPECT_EQ(1, log.countExact("Parse error", kivl_Severity::e_ERROR));

    // A request the host closes without an answer: raw (false, empty, true).
    host.serve("local://apireq3/", [](ostrel::Exchange &e) { e.cancel(4); });
    refData.requestRaw("gone", {}, {}, {}, [&](bool ok, const hudt::Message &m, bool isFinal) {
        answers.add("closed " + std::to_string(ok) + " " + std::to_string(m.payload().size())
                    + " " + std::to_string(isFinal));
    }, false);
    ASSERT_TRUE(answers.wait(4));
    EXPECT_EQ("closed 0 0 1", answers.seen[3]);
}

TEST_F(LaripcRefData, AlarmsAreSentAsJsonAndAnswersIgnored)
{
    ASSERT_TRUE(link.isUp());
    AnsweringService     alarms(host, "local://alarmservice", {{"{\"status\": true}", true}});
    laripc::AlarmService service(link.blobFactory());
    service.raise("not yet", 1);
    EXPECT_EQ(1, log.countExact("Alarm Service not started", kivl_Severity::e_ERROR));

    service.setRequester(requester());
    service.raise("bundle load failed", 42);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (alarms.requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    const std::vector<ostrel::Message> requests = alarms.requests();
    ASSERT_EQ(1u, requests.size());
    ASSERT_EQ(1u, requests[0].payloads.size());
    std::string value;
    ASSERT_TRUE(ostrel::Document::field(&value, requests[0].firstPayload(), "alarmcode"));
    EXPECT_EQ("42", value) << "JSON text of the number";
    ASSERT_TRUE(ostrel::Document::field(&value, requests[0].firstPayload(), "alarmstring"));
    EXPECT_EQ("bundle load failed", value);
}

}  // namespace
