#include <larmo_terminalstatus.h>

#include <larmo_publishermanager.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_host.h>
#include <ostrel_terminalstatusservice.h>

#include <kemd_datum.h>
#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestLog;
using laripc::TestSignal;

struct Journal {
    std::mutex               mutex;
    std::vector<std::string> lines;

    lazmo::TerminalStatus::Callback observer(const std::string &name)
    {
        return [this, name](const kemd::Datum &value) {
            std::ostringstream text;
            value.print(text, 0, -1);
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back(name + "=" + text.str());
        };
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines.size();
    }
};

TEST(LarmoTerminalStatus, ObserversFollowTheHostsStatuses)
{
    TestLog                        log;
    ostrel::Host                  host;
    ostrel::TerminalStatusService service(host, "{\"term.login\": 1, \"term.kvoapiready\": 0}");
    lartcp::TestLink              link(host.port());
    ASSERT_TRUE(link.isUp());
    Journal journal;
    {
        larmo::TerminalStatus status(link.networkInterface(), link.blobFactory());
        EXPECT_EQ(1, status.addObserver("term.login", journal.observer("a")));
        EXPECT_EQ(2, status.addObserver("term.kvoapiready", journal.observer("b")));
        EXPECT_EQ(3, status.addObserver("term.login", journal.observer("c")));

        // The first reply: names in order, each name's observers by id.
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 3; }));
        EXPECT_EQ((std::vector<std::string>{"b=0", "a=1", "c=1"}), journal.copy());
        EXPECT_EQ(1, service.numRegistrations()) << "one registration only";

        // Now a new observer is called at once: with the value, or with 0
        // (stored) for a name the host never sent.
        EXPECT_EQ(4, status.addObserver("term.login", journal.observer("d")));
        EXPECT_EQ(5, status.addObserver("term.unknown", journal.observer("e")));
        std::vector<std::string> lines = journal.copy();
        EXPECT_EQ((std::vector<std::string>{"d=1", "e=0"}),
                  std::vector<std::string>(lines.begin() + 3, lines.end()));

        // Every reply calls the observers of the names it carries, changed
        // or not.
        EXPECT_EQ(-1, status.removeObserver(1, "term.none"));
        EXPECT_EQ(-2, status.removeObserver(2, "term.login"));
        EXPECT_EQ(0, status.removeObserver(3, "term.login"));
        service.setStatus("term.kvoapiready", "1");
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 5 + 3; }));
        lines = journal.copy();
        EXPECT_EQ((std::vector<std::string>{"b=1", "a=1", "d=1"}),
                  std::vector<std::string>(lines.begin() + 5, lines.end()));
        EXPECT_EQ(5 + 3, int(journal.size()));
        EXPECT_EQ(0, log.countExact("parse error", kivl_Severity::e_ERROR));
    }
}

TEST(LarmoTerminalStatus, FailedRegistrationAndUnreadableReplies)
{
    TestLog       log;
    ostrel::Host host;
    host.serve("local://terminalstatusservice/a", [](ostrel::Exchange &e) {
        e.respond({ostrel::Element::typed("application/json", "[1, 2]")}, false);
        e.cancel(4);
    });
    lartcp::TestLink link(host.port());
    ASSERT_TRUE(link.isUp());
    Journal               journal;
    larmo::TerminalStatus status(link.networkInterface(), link.blobFactory());
    status.addObserver("term.login", journal.observer("a"));
    ASSERT_TRUE(TestSignal::poll(
        [&] { return log.countExact("Error registering with ostrel", kivl_Severity::e_ERROR) == 1; }));
    EXPECT_EQ(1, log.countExact("parse error", kivl_Severity::e_ERROR));
    status.addObserver("term.login", journal.observer("b"));
    EXPECT_EQ(0u, journal.size()) << "no status: nobody called";
    int registrations = 0;
    for (const ostrel::Message &m : host.received()) {
        registrations += m.url == "local://terminalstatusservice/a";
    }
    EXPECT_EQ(1, registrations) << "a failed registration is not repeated";
}

TEST(LarmoPublisherManager, PublishersOpenUpdateAndStopTheirSessions)
{
    TestLog                        log;
    ostrel::Host                  host;
    ostrel::TerminalStatusService service(host);
    lartcp::TestLink              link(host.port());
    ASSERT_TRUE(link.isUp());
    larmo::PublisherManager publishers(link.networkInterface(), link.blobFactory());
    const lazmo::PublisherManager::Fields fields{{"x", kemd::Datum::createInteger(5)}};

    EXPECT_EQ(-1, publishers.update(7, fields));
    EXPECT_EQ(1, log.countExact("Publisher not registered", kivl_Severity::e_ERROR));
    EXPECT_EQ(0, publishers.start(7, fields));
    EXPECT_EQ(0, publishers.update(7, fields));
    ASSERT_TRUE(TestSignal::poll([&] { return service.publications().size() == 2; }));
    EXPECT_NE(std::string::npos, service.publications()[0].find("\"publish\""));
    EXPECT_NE(std::string::npos, service.publications()[0].find("\"x\" : 5"));
    EXPECT_NE(std::string::npos, service.publications()[1].find("\"update\""));

    // The host answers with an error status: logged.
    service.setPublishStatus(3);
    EXPECT_EQ(0, publishers.update(7, fields));
    ASSERT_TRUE(TestSignal::poll(
        [&] { return log.countExact("Server: error publishing", kivl_Severity::e_ERROR) == 1; }));

    EXPECT_EQ(0, publishers.stop(7));
    EXPECT_EQ(-1, publishers.stop(7));
    EXPECT_EQ(1, log.countExact("Publisher never started", kivl_Severity::e_ERROR));

    // A session the host closes removes its id; a new start opens another.
    service.setPublishStatus(0);
    EXPECT_EQ(0, publishers.start(8, fields));
    ASSERT_TRUE(TestSignal::poll([&] { return service.publications().size() == 4; }));
    ASSERT_LE(1, service.closePublisherSessions()) << "8, and 7 unless its close arrived";
    // (Updates sent before the close arrives still reach the old session.)
    ASSERT_TRUE(TestSignal::poll([&] { return publishers.update(8, fields) == -1; }));
    ASSERT_TRUE(TestSignal::poll([&] { return service.closePublisherSessions() == 0; }));
    // Those updates may arrive later still: count only the new session's
    // own opening document, the one "publish" after them.
    auto published = [&] {
        int count = 0;
        for (const std::string &text : service.publications()) {
            count += text.find("\"publish\"") != std::string::npos;
        }
        return count;
    };
    const int before = published();
    EXPECT_EQ(0, publishers.start(8, fields));
    EXPECT_EQ(0, publishers.update(8, fields));
    ASSERT_TRUE(TestSignal::poll([&] { return published() == before + 1; }));
    EXPECT_EQ(1, service.closePublisherSessions()) << "the new session";
}

}  // namespace
