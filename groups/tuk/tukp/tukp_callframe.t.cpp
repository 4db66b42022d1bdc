/*
 * Checks the order in which a call frame drives the scope hook and the recording session. The
 * fixture gives each test a fresh test session and points a process-wide hook at that session's
 * log, so hook lines and session lines land in one list. Frames live in inner blocks, because part
 * of the log is written by their destructors and must be there before the comparison.
 */
#include <tukp_callframe.h>

#include <tucp_testsession.h>

#include <mefu_scopehook.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> FrameLines;

// The hook writes its calls into the log of the session in use, so that
// one list shows their order.
tucp::TestSession *g_frameSession = nullptr;

// The flag lets the first fixture install the hook and later ones skip it. Nothing removes the
// hook after a test, so it has to cope with a null g_frameSession.
void installFrameHook()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool nested) {
        if (g_frameSession) {
            g_frameSession->writer().record(
                std::string("hook ") + std::to_string(kind)
                + (enter ? " enter" : " exit") + (nested ? " nested" : ""));
        }
    };
    mefu::ScopeHook::setInstalled();
}

class CallFrameTest : public ::testing::Test {
  protected:
    CallFrameTest()
    : d_session(std::make_shared<tucp::TestSession>())
    {
        installFrameHook();
        g_frameSession = d_session.get();
    }
    // The hook holds only a raw pointer. It is reset here, in the destructor body, which runs
    // before the member d_session gives up its reference.
    ~CallFrameTest() override { g_frameSession = nullptr; }

    const FrameLines &log() const { return d_session->writer().log(); }

    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(CallFrameTest, LevelTwoRecordsTheCallWithItsArguments)
{
    {
        tukp::CallFrame frame(2, d_session, 7, "getValue");
        ASSERT_NE(nullptr, frame.arguments());
        frame.arguments()->writer()->writeInt("row", 3);
    }
    // The trailing 0 in the begin line is the FUNCTION kind. One "release" for two calls of
    // arguments() shows that both used the same record.
    EXPECT_EQ(FrameLines({"hook 0 enter", "begin 7 getValue 0", "int 'row' 3",
                     "release", "hook 0 exit", "end call"}),
              log());
}

TEST_F(CallFrameTest, LevelThreeRecordsAProfilerCallWithoutArguments)
{
    {
        tukp::CallFrame frame(3, d_session, 7, "getValue");
        EXPECT_EQ(nullptr, frame.arguments());
        EXPECT_TRUE(frame.isRecording());
    }
    // The same default kind is begun as 5, PROFILER, at level 3, and no "release" appears since no
    // argument record was made.
    EXPECT_EQ(FrameLines({"hook 0 enter", "begin 7 getValue 5", "hook 0 exit",
                     "end call"}),
              log());
}

TEST_F(CallFrameTest, OtherLevelsAndNoSessionRecordNothing)
{
    for (int level : {0, 1, 4}) {
        tukp::CallFrame frame(level, d_session, 7, "getValue");
        EXPECT_EQ(nullptr, frame.arguments());
        EXPECT_FALSE(frame.isRecording());
    }
    {
        tukp::CallFrame frame(2, nullptr, 7, "getValue");
        EXPECT_FALSE(frame.isRecording());
    }
    FrameLines expected;
    // Four frames ran: levels 0, 1 and 4, then level 2 with a null session. The last one also
    // shows up in this log because the hook writes through g_frameSession, not through the frame.
    for (int i = 0; i < 4; ++i) {
        expected.push_back("hook 0 enter");
        expected.push_back("hook 0 exit");
    }
    EXPECT_EQ(expected, log()) << "the hook still runs for every frame";
}

TEST_F(CallFrameTest, OtherKindsKeepTheirKindAtBothLevels)
{
    {
        tukp::CallFrame frame(3, d_session, 4, "shutdown",
                               nyqt::FunctionType::e_SHUTDOWN);
    }
    {
        tukp::CallFrame frame(2, d_session, 4, "beginTransaction",
                               nyqt::FunctionType::e_TRANSACT_BEGIN);
    }
    // Level 3 replaces only the FUNCTION kind, so the shutdown stays 2. The level 2 frame has no
    // "release" line because arguments() was not called on it.
    EXPECT_EQ(FrameLines({"hook 0 enter", "begin 4 shutdown 2", "hook 0 exit",
                     "end call", "hook 0 enter", "begin 4 beginTransaction 3",
                     "hook 0 exit", "end call"}),
              log());
}

TEST_F(CallFrameTest, EndIsWrittenWhenTheWorkThrowsAndTheSessionIsDropped)
{
    std::shared_ptr<tucp::Session> owner = d_session;
    try {
        tukp::CallFrame frame(2, owner, 1, "setValue");
        // The frame has its own reference by now, and the fixture's d_session keeps the log
        // readable after the frame is gone.
        owner.reset();  // as a disposal drops the object's reference
        throw std::runtime_error("work failed");
    }
    catch (const std::runtime_error &) {
    }
    EXPECT_EQ(FrameLines({"hook 0 enter", "begin 1 setValue 0", "hook 0 exit",
                     "end call"}),
              log());
}

}  // close unnamed namespace
