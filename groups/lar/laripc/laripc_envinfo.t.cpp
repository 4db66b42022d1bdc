#include <laripc_envinfo.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_answeringservice.h>
#include <ostrel_document.h>
#include <ostrel_host.h>

#include <lazt_version.h>

#include <hudt_event.h>
#include <hudt_eventtype.h>

#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestLog;

using ostrel::AnsweringService;

// Calls of the request callback and of observers, with bounded waits.
struct Calls {
    std::mutex              mutex;
    std::condition_variable changed;
    std::vector<int>        results;
    std::vector<std::string> notes;

    void add(int result)
    {
        std::lock_guard<std::mutex> guard(mutex);
        results.push_back(result);
        changed.notify_all();
    }
    void note(const std::string &what)
    {
        std::lock_guard<std::mutex> guard(mutex);
        notes.push_back(what);
        changed.notify_all();
    }
    bool waitResults(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return results.size() >= n; });
    }
    bool waitNotes(std::size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(20),
                                [&] { return notes.size() >= n; });
    }
};

const char k_FULL_REPLY[] =
    "{\"SN\": 1234, \"UUID\": 77, \"TerminalFirmId\": 9, \"Version\": 15,"
    " \"VersionString\": \"15.2\", \"OsVersion\": [2, 10, 0], \"OsVersionString\": \"Linux\","
    " \"KeyboardType\": 4, \"KeyboardSubType\": 5, \"KeyboardModel\": 6,"
    " \"ConnectedMachine\": 31, \"DistributionChannelName\": \"stable\","
    " \"DistributionChannelVersion\": \"2.1\", \"TempDir\": \"/tmp/t\","
    " \"DownloadDir\": \"/tmp/d\", \"LogDir\": \"/tmp/l\", \"InstallDir\": \"/opt/s\","
    " \"Lang\": 3, \"LarVersion\": [1, 5, 2], \"iPad\": 1, \"TimeZone\": \"Europe/Oslo\","
    " \"AutologinTerminal\": 1, \"SecondaryloginTerminal\": 0, \"SecondaryTerminal\": 1,"
    " \"DualPC\": 1, \"HfnPort\": 8194, \"isLimitedLogging\": 1, \"isFesk\": 1,"
    " \"Utf8TempDir\": \"/tmp/u\"}";

TEST(LaripcEnvInfo, StartValuesBeforeAnyReply)
{
    laripc::EnvInfo info(nullptr);
    int             value = 0, type = 0, subtype = 0, model = 0;
    EXPECT_EQ(0, info.version(&value));
    EXPECT_EQ(-1, value);
    info.keyboard(&type, &subtype, &model);
    EXPECT_EQ(-1, type);
    EXPECT_EQ(-1, subtype);
    EXPECT_EQ(-1, model);
    info.connectedMachine(&value);
    EXPECT_EQ(-1, value);
    lazt::Version os(9, 9, 9);
    info.osVersion(&os);
    EXPECT_EQ(lazt::Version(0, 0, 0), os);
    EXPECT_EQ(lazt::Version(1, 4, 1), *info.localLarVersion());
    EXPECT_EQ(lazt::Version(0, 0, 0), *info.remoteLarVersion());
    EXPECT_EQ(-1, info.hfnPort());
    std::string host = "untouched";
    EXPECT_EQ(-1, info.hvaHost(&host));
    EXPECT_EQ("untouched", host);
    EXPECT_EQ(1, info.isPrimaryTerminal());
    EXPECT_EQ(-1, info.reservedQuery(1, &value));
    EXPECT_EQ(0, info.reservedQuery2(1, &value));
    EXPECT_EQ(-1, info.requestInfo([](int) {})) << "not connected";
}

TEST(LaripcEnvInfo, ObserverIdsAndKeys)
{
    laripc::EnvInfo info(nullptr);
    EXPECT_EQ(0, info.addObserver("lang", [] {}));
    EXPECT_EQ(1, info.addObserver("tz", [] {}));
    EXPECT_EQ(-1, info.addObserver("Lang", [] {})) << "keys compare exactly";
    EXPECT_EQ(-1, info.removeObserver("tz", 0)) << "0 is registered under lang only";
    EXPECT_EQ(-1, info.removeObserver("zone", 1));
    EXPECT_EQ(0, info.removeObserver("lang", 0));
    EXPECT_EQ(0, info.removeObserver("tz", 1));
    EXPECT_EQ(1, info.addObserver("terminalfirmid", [] {})) << "most recently freed first";
    EXPECT_EQ(0, info.addObserver("lang", [] {}));
    EXPECT_EQ(2, info.addObserver("lang", [] {}));
}

TEST(LaripcEnvInfo, RepliesOfTheHostFillTheValuesAndNotifyObservers)
{
    TestLog           log;
    ostrel::Host     host;
    AnsweringService service(host, "local://envinfo/foo", {{k_FULL_REPLY, false}});
    Calls            calls;
    {
        lartcp::TestLink link(host.port());
        ASSERT_TRUE(link.isUp());
        laripc::EnvInfo info(link.blobFactory());
        info.connect(link.networkInterface());
        info.addObserver("lang", [&] { calls.note("lang"); });
        info.addObserver("tz", [&] { calls.note("tz"); });
        info.addObserver("terminalfirmid", [&] {
            // Called between the steps of storing: the firm is in, the
            // language not yet.
            int firm = 0, lang = 0;
            info.terminalFirm(&firm);
            info.lang(&lang);
            calls.note("firm " + std::to_string(firm) + " lang " + std::to_string(lang));
        });
        ASSERT_EQ(0, info.requestInfo([&](int status) { calls.add(status); }));
        ASSERT_TRUE(calls.waitResults(1));
        EXPECT_EQ(0, calls.results[0]);
        ASSERT_TRUE(calls.waitNotes(3));
        EXPECT_EQ((std::vector<std::string>{"firm 9 lang 0", "lang", "tz"}), calls.notes);

        // The request: BSON {"command": "REQUEST"} with correlator 0.
        const std::vector<ostrel::Message> requests = service.requests();
        ASSERT_EQ(1u, requests.size());
        std::string command;
        ASSERT_TRUE(ostrel::Document::bsonField(&command, requests[0].firstPayload(), "command"));
        EXPECT_EQ("REQUEST", command);

        int value = 0;
        std::string text;
        info.serialNumber(&value);
        EXPECT_EQ(1234, value);
        info.uuid(&value);
        EXPECT_EQ(77, value);
        info.version(&value);
        EXPECT_EQ(15, value);
        info.versionString(&text);
        EXPECT_EQ("15.2", text);
        lazt::Version os;
        info.osVersion(&os);
        EXPECT_EQ(lazt::Version(2, 10, 0), os);
        int type, subtype, model;
        info.keyboard(&type, &subtype, &model);
        EXPECT_EQ(4 * 100 + 5 * 10 + 6, type * 100 + subtype * 10 + model);
        info.channelName(&text);
        EXPECT_EQ("stable", text);
        info.logDirectory(&text);
        EXPECT_EQ("/tmp/l", text);
        info.utf8TempDirectory(&text);
        EXPECT_EQ("/tmp/u", text);
        info.timeZone(&text);
        EXPECT_EQ("Europe/Oslo", text);
        EXPECT_EQ(lazt::Version(1, 5, 2), *info.remoteLarVersion());
        EXPECT_TRUE(info.isHva());
        EXPECT_EQ(0, info.hvaHost(&text));
        EXPECT_EQ("iPad", text);
        EXPECT_EQ(8194, info.hfnPort());
        EXPECT_EQ(0, info.isPrimaryTerminal()) << "secondary terminal 1";
        EXPECT_TRUE(info.isLimitedLogging());
        EXPECT_TRUE(info.isFesk());
        EXPECT_EQ(1, log.countExact("Env Info LANGUAGE update!", kivl_Severity::e_INFO));
        EXPECT_EQ(1, log.countExact("Env Info TERMINALFIRMID update!", kivl_Severity::e_INFO));

        // Later replies on the same request: the same language notifies
        // nobody, a time zone notifies every time, and no callback runs.
        ASSERT_EQ(0, service.push({"{\"Lang\": 3, \"TimeZone\": \"Europe/Oslo\"}", false}));
        ASSERT_TRUE(calls.waitNotes(4));
        ASSERT_EQ(0, service.push({"{\"Lang\": 4, \"SecondaryTerminal\": 0}", false}));
        ASSERT_TRUE(calls.waitNotes(5));
        EXPECT_EQ((std::vector<std::string>{"firm 9 lang 0", "lang", "tz", "tz", "lang"}),
                  calls.notes);
        EXPECT_EQ(2, log.countExact("Env Info LANGUAGE update!", kivl_Severity::e_INFO));
        // The values after the language are stored after its observers ran.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (info.isPrimaryTerminal() != 1 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(1, info.isPrimaryTerminal());
        EXPECT_EQ(1u, calls.results.size()) << "the callback ran once";

        // A second request goes with the next correlator and a new callback.
        ASSERT_EQ(0, info.requestInfo([&](int status) { calls.add(status + 10); }));
        ASSERT_TRUE(calls.waitResults(2));
        EXPECT_EQ(10, calls.results[1]);
    }
}

TEST(LaripcEnvInfo, UnreadableRepliesAndOtherEvents)
{
    TestLog       log;
    ostrel::Host host;
    // An answer that is not a map, then a cancel of the request.
    AnsweringService service(host, "local://envinfo/foo", {{"not json", false, false}});
    Calls            calls;
    lartcp::TestLink link(host.port());
    ASSERT_TRUE(link.isUp());
    {
        laripc::EnvInfo info(link.blobFactory());
        info.connect(link.networkInterface());
        ASSERT_EQ(0, info.requestInfo([&](int status) { calls.add(status); }));
        ASSERT_TRUE(calls.waitResults(1));
        EXPECT_EQ(0, calls.results[0]) << "an unreadable reply still answers";
        int value = 0;
        info.version(&value);
        EXPECT_EQ(-1, value);

    }
    // Only responses are replies: drive the message function with another
    // kind of event.
    Calls           direct;
    laripc::EnvInfo info(link.blobFactory());
    info.connect(link.networkInterface());
    info.requestInfo([&](int status) { direct.add(status); });
    hudt::Event event;
    event.type = hudt::EventType::e_SESSION_MESSAGE;
    info.handleResponse(event);
    ASSERT_EQ(1u, direct.results.size());
    EXPECT_EQ(-1, direct.results[0]);
    EXPECT_EQ(1, log.countExact("EnvInfo::handleResponse, type(invalid) = SESSION_MESSAGE",
                           kivl_Severity::e_FATAL));
    info.handleResponse(event);
    EXPECT_EQ(1u, direct.results.size()) << "the callback was taken out";
}

}  // namespace
