#include <laripc_processlauncher.h>

#include <laripc_hudprocesshandle.h>

#include <laripc_testlink.t.h>
#include <lartcp_testlink.h>

#include <ostrel_document.h>
#include <ostrel_host.h>
#include <ostrel_processmanagerservice.h>
#include <ostrel_terminalstatusservice.h>

#include <mefp_processhandle.h>

#include <kivl_severity.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using laripc::TestLog;
using laripc::TestSignal;

// Everything the callbacks of the launches saw, in order.
struct Journal {
    std::mutex                                       mutex;
    std::vector<std::string>                         lines;
    std::vector<std::shared_ptr<mefp::ProcessHandle>> handles;
    std::map<std::string, std::shared_ptr<mefp::ProcessHandle>> byName;

    void add(const std::string &line)
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.push_back(line);
    }
    std::size_t size()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines.size();
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    // A launch callback that notes the state and, on the first report,
    // sets a termination callback.
    lazp::ProcessLauncher::Callback callback(const std::string &name)
    {
        return [this, name](const std::shared_ptr<mefp::ProcessHandle> &handle) {
            const auto code = handle->exitCode();
            add(name + " state " + std::to_string(handle->state()) + " pid "
                + std::to_string(handle->id()) + " exit "
                + (code ? std::to_string(*code) : "null"));
            std::lock_guard<std::mutex> guard(mutex);
            if (handles.end() == std::find(handles.begin(), handles.end(), handle)) {
                handles.push_back(handle);
                byName[name] = handle;
                handle->setTerminationCallback([this, name] { add(name + " terminated"); });
            }
        };
    }
};

const std::vector<std::string> k_REPORTS = {
    "{\"state\": 1, \"pid\": 42, \"message\": \"running\"}",
    "{\"state\": 2, \"pid\": 42, \"exitcode\": 3, \"message\": \"ended\"}"};

TEST(LaripcProcessLauncher, LaunchesWaitForTheServerConfigurationThenFollowReports)
{
    TestLog                        log;
    ostrel::Host                  host;
    ostrel::TerminalStatusService status(host, "{\"term.serverconfig\": 0}");
    ostrel::ProcessManagerService manager(host, k_REPORTS);
    lartcp::TestLink              link(host.port());
    ASSERT_TRUE(link.isUp());
    Journal journal;
    {
        laripc::ProcessLauncher launcher(link.networkInterface(), link.blobFactory());
        ASSERT_TRUE(TestSignal::poll([&] { return status.numRegistrations() == 1; }));
        EXPECT_EQ(0, launcher.launch("first", "-a", journal.callback("first")));
        EXPECT_EQ(0, launcher.launch("second", "-b", journal.callback("second")));
        EXPECT_EQ(0u, journal.size()) << "never called from inside launch";

        // Another value changes nothing; 1 releases the queue in order and
        // cancels the registration.
        status.setStatus("term.other", "1");
        status.setStatus("term.serverconfig", "1");
        ASSERT_TRUE(TestSignal::poll([&] { return manager.launches().size() == 2; }));
        // Sent in call order; sessions may cross on the router's threads.
        const std::size_t first = manager.launches()[0].process == "first" ? 0 : 1;
        EXPECT_EQ("first", manager.launches()[first].process);
        EXPECT_EQ("-a", manager.launches()[first].arguments);
        EXPECT_EQ("100", manager.launches()[first].type);
        EXPECT_EQ("second", manager.launches()[1 - first].process);
        ASSERT_TRUE(TestSignal::poll([&] { return status.numRegistrations() == 0; }));

        // Each report calls back; the termination callback runs once,
        // before the launch callback of the report that ended the process.
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 6; }));
        std::vector<std::string> firstLines;
        for (const std::string &line : journal.copy()) {
            if (line.rfind("first", 0) == 0) {
                firstLines.push_back(line);
            }
        }
        EXPECT_EQ((std::vector<std::string>{"first state 1 pid 42 exit null",
                                            "first terminated",
                                            "first state 2 pid 42 exit 3"}),
                  firstLines);
        EXPECT_EQ(4, log.countStarting("Process handle changed state=", kivl_Severity::e_DEBUG));

        // A state-0 report is an error, yet applied and passed on.
        ASSERT_EQ(0, manager.report(first, "{\"state\": 0, \"pid\": 7, \"message\": \"lost\"}"));
        ASSERT_TRUE(TestSignal::poll([&] { return journal.size() == 7; }));
        EXPECT_EQ("first state 0 pid 7 exit null", journal.copy()[6]);
        EXPECT_EQ(1, log.countStarting("Process handle to invalid state, pid=7, msg=lost",
                               kivl_Severity::e_ERROR));

        std::shared_ptr<mefp::ProcessHandle> handle = journal.byName["first"];
        handle->terminate();
        EXPECT_EQ(-1, handle->standardInput());
        EXPECT_EQ(-1, handle->standardOutput());
        EXPECT_EQ(-1, handle->standardError());
        handle->close();
        EXPECT_EQ(mefp::ProcessHandle::e_INVALID, handle->state());
        EXPECT_EQ(0, handle->id());
        EXPECT_FALSE(handle->exitCode().has_value());
        handle->close();

        // The host closes the second launch's session: the handle forgets
        // it and keeps its last values.
        ASSERT_EQ(0, manager.closeSession(1 - first));
        std::shared_ptr<mefp::ProcessHandle> second = journal.byName["second"];
        EXPECT_EQ(mefp::ProcessHandle::e_TERMINATED, second->state());
        journal.handles.clear();
        journal.byName.clear();
    }
}

TEST(LaripcProcessLauncher, ARepeatedReadyStatusLaunchesTheQueueOnce)
{
    TestLog       log;
    ostrel::Host host;
    // The status service says "ready" twice at once (1.5 truncates to 1),
    // and first something unreadable.
    host.serve("local://terminalstatusservice/a", [](ostrel::Exchange &e) {
        std::string bson;
        ostrel::Document::bsonFromJson(&bson, "{\"term.serverconfig\": 1.5}");
        e.respond({ostrel::Element::typed("application/json", "[1]")}, false);
        e.respond({ostrel::Element::typed("application/bson", bson)}, false);
        e.respond({ostrel::Element::typed("application/bson", bson)}, false);
    });
    ostrel::ProcessManagerService manager(
        host, {"{\"state\": 1, \"pid\": 9, \"message\": \"running\"}"});
    lartcp::TestLink link(host.port());
    ASSERT_TRUE(link.isUp());

    // The test keeps the handles weakly: only their sessions hold them.
    std::mutex                                      mutex;
    std::vector<std::weak_ptr<mefp::ProcessHandle>> handles;
    const lazp::ProcessLauncher::Callback keep =
        [&](const std::shared_ptr<mefp::ProcessHandle> &handle) {
            std::lock_guard<std::mutex> guard(mutex);
            handles.push_back(handle);
        };
    auto numHandles = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        return handles.size();
    };
    auto numAlive = [&] {
        std::lock_guard<std::mutex> guard(mutex);
        std::size_t n = 0;
        for (const auto &weak : handles) {
            n += !weak.expired();
        }
        return n;
    };

    laripc::ProcessLauncher launcher(link.networkInterface(), link.blobFactory());
    for (int i = 0; i < 3; ++i) {
        launcher.launch("p" + std::to_string(i), "", keep);
    }
    ASSERT_TRUE(TestSignal::poll([&] { return numHandles() == 3; }));
    ASSERT_TRUE(TestSignal::poll([&] { return log.countStarting("Parse error!", kivl_Severity::e_ERROR) == 1; }));
    EXPECT_EQ(3u, manager.launches().size()) << "the queue went out once";
    EXPECT_EQ(3, launcher.numHandles());

    // The host closes two sessions: their handles go; the fourth launch
    // prunes them from the list, live handles stay.
    ASSERT_EQ(0, manager.closeSession(0));
    ASSERT_EQ(0, manager.closeSession(1));
    ASSERT_TRUE(TestSignal::poll([&] { return numAlive() == 1; }));
    launcher.launch("p3", "", keep);
    EXPECT_EQ(2, launcher.numHandles());
    ASSERT_TRUE(TestSignal::poll([&] { return manager.launches().size() == 4; }));
}

}  // namespace
