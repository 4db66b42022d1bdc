/*
 * Checks when a debug session adds its statistics call, by running scripted calls against an
 * archive that writes into a test writer. `Recording` owns that writer, runs a lambda on a fresh
 * session and then keeps the written lines for the assertions. The counters are checked inside the
 * lambda, while the session lives, and the archive lines after it. One last test builds a session
 * with no archive and looks at the counters alone.
 */
#include <mejm_debugsession.h>

#include <tuca_testarchivewriter.h>
#include <tuca_xsdarchive.h>

#include <nyqt_functiontype.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mejm_debugsession_t {
namespace {

const int k_FUNCTION = nyqt::FunctionType::e_FUNCTION;

int count(const std::vector<std::string> &lines, const std::string &line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

struct Recording {
    tuca::TestArchiveWriter writer;
    std::vector<std::string> lines;

    // Runs `calls` on a debug session and keeps what the archive wrote.
    template <class CALLS>
    void run(const CALLS &calls)
    {
        {
            // The inner block destroys the session before the lines are read, while the writer, a
            // member of this struct, outlives it.
            mejm::DebugSession session(
                kyrma::ManagedPtrUtil::make<tuca::XsdArchive>(
                    nullptr,
                    kyrma::ManagedPtr<tucp::ArchiveWriter>(&writer, nullptr,
                                                           nullptr)),
                "MEJ.1.1", kemt::Datetime(2024, 1, 2), 1, nullptr);
            calls(session);
        }
        lines = writer.lines();
    }
};

void topLevelCalls(mejm::DebugSession &session, int n)
{
    for (int i = 0; i < n; ++i) {
        session.begin(4, "f", k_FUNCTION);
        session.begin(5, "g", k_FUNCTION);  // nested: not top level
        session.end();
        session.end();
    }
}

TEST(DebugSessionTest, EveryFiftiethTopLevelCallIsFollowedByStatistics)
{
    Recording recording;
    recording.run([](mejm::DebugSession &session) {
        topLevelCalls(session, 49);
        EXPECT_EQ(49, session.numCompletedCalls());
        topLevelCalls(session, 1);
        EXPECT_EQ(0, session.numCompletedCalls());
        EXPECT_EQ(0, session.numOpenCalls());
        topLevelCalls(session, 50);
    });
    // The function line is written once although the statistics ran twice: "f" and "g" took
    // numbers 1 and 2, so "collectStats" is 3.
    EXPECT_EQ(1, count(recording.lines, "function 3 collectStats PROFILER"));
    // Two calls per top-level call; the statistics follow the 50th and 100th.
    std::vector<std::string> calls;
    for (const std::string &line : recording.lines) {
        if (line.rfind("call ", 0) == 0) {
            calls.push_back(line);
        }
    }
    ASSERT_EQ(202u, calls.size());
    // Fifty rounds of "f" and "g" fill indexes 0 to 99, so the first statistics call is at 100;
    // the next hundred calls fill 101 to 200 and the second is at 201.
    EXPECT_EQ("call 1 3", calls[100]);
    EXPECT_EQ("call 1 3", calls[201]);
}

TEST(DebugSessionTest, CallsInsideATransactionCountOnlyOnceItIsClosed)
{
    Recording recording;
    recording.run([](mejm::DebugSession &session) {
        topLevelCalls(session, 48);
        session.begin(4, "beginTransaction",
                      nyqt::FunctionType::e_TRANSACT_BEGIN);
        session.end();
        EXPECT_EQ(1, session.transactionDepth());
        topLevelCalls(session, 10);  // depth 1: none counts
        EXPECT_EQ(48, session.numCompletedCalls());
        // This closing call brings the depth back to 0 as it begins and is counted as it ends: 48
        // becomes 49, and the next top-level call is the 50th.
        session.begin(4, "endTransaction", nyqt::FunctionType::e_TRANSACT_END);
        session.end();
        EXPECT_EQ(0, session.transactionDepth());
        EXPECT_EQ(49, session.numCompletedCalls());
        topLevelCalls(session, 1);
        EXPECT_EQ(0, session.numCompletedCalls());
    });
    EXPECT_EQ(1, count(recording.lines, "function 5 collectStats PROFILER"));
}

TEST(DebugSessionTest, WithoutAnArchiveItStillCounts)
{
    mejm::DebugSession session(kyrma::ManagedPtr<tucp::Archive>(), "MEJ.1.1",
                               kemt::Datetime(), 1, nullptr);
    topLevelCalls(session, 50);
    EXPECT_EQ(0, session.numCompletedCalls());
    topLevelCalls(session, 3);
    EXPECT_EQ(3, session.numCompletedCalls());
    EXPECT_FALSE(session.isRecording());
}

}  // close unnamed namespace
}  // close namespace mejm_debugsession_t
