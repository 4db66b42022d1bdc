/*
 * Checks which calls a scope makes at each level and in what order. The hook and the test session
 * write into one log, so a single list of lines shows how the two interleave.
 */
#include <meji_recordscope.h>

#include <mefu_scopehook.h>

#include <nyqt_functiontype.h>

#include <tucp_testsession.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// The hook below captures nothing and finds the session of the current test through this pointer.
tucp::TestSession *g_scopeSession = nullptr;

class RecordScopeTest : public ::testing::Test {
  protected:
    RecordScopeTest() : d_session(std::make_shared<tucp::TestSession>())
    {
        mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool) {
            if (g_scopeSession) {
                g_scopeSession->writer().record(
                    "hook " + std::to_string(kind)
                    + (enter ? " enter" : " exit"));
            }
        };
        mefu::ScopeHook::setInstalled();
        g_scopeSession = d_session.get();
    }
    // The hook stays installed after the test; the null pointer keeps it from writing to a session
    // that is gone.
    ~RecordScopeTest() override { g_scopeSession = nullptr; }

    const Lines &log() { return d_session->writer().log(); }

    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(RecordScopeTest, KindByLevelAndTheHookAroundTheRecord)
{
    // In "begin 4 step 0" the 4 is the node id and the last number the kind: 0 at level 2, 5 at
    // level 3.
    struct Case {
        int   level;
        bool  arguments;
        Lines expected;
    } cases[] = {
        {2, true, {"hook 0 enter", "begin 4 step 0", "hook 0 exit", "end call"}},
        {3, false, {"hook 0 enter", "begin 4 step 5", "hook 0 exit", "end call"}},
        {0, false, {"hook 0 enter", "hook 0 exit"}},
        {1, false, {"hook 0 enter", "hook 0 exit"}},
    };
    for (const Case &c : cases) {
        {
            meji::RecordScope scope(c.level, d_session, 4, "step",
                                    nyqt::FunctionType::e_FUNCTION,
                                    nyqt::FunctionType::e_PROFILER);
            EXPECT_EQ(c.arguments, scope.hasArguments());
        }
        // Compared after the inner block, since the last lines come from the scope's destructor.
        EXPECT_EQ(c.expected, log()) << "level " << c.level;
        d_session->writer().clear();
    }
    {
        // Without a session even level 2 records nothing, but the hook is still entered and left.
        meji::RecordScope scope(2, nullptr, 4, "step",
                                nyqt::FunctionType::e_FUNCTION,
                                nyqt::FunctionType::e_PROFILER);
        EXPECT_FALSE(scope.isRecording());
    }
    EXPECT_EQ((Lines{"hook 0 enter", "hook 0 exit"}), log());
}

TEST_F(RecordScopeTest, TheRecordEndsWhenTheStepThrowsAndTheSessionIsDropped)
{
    // The scope copies this pointer, so resetting `owner` before the throw does not keep it from
    // ending its record.
    std::shared_ptr<tucp::Session> owner = d_session;
    EXPECT_THROW(
        {
            meji::RecordScope scope(3, owner, 4, "step",
                                    nyqt::FunctionType::e_FUNCTION,
                                    nyqt::FunctionType::e_PROFILER);
            owner.reset();
            throw std::runtime_error("step failed");
        },
        std::runtime_error);
    EXPECT_EQ((Lines{"hook 0 enter", "begin 4 step 5", "hook 0 exit",
                     "end call"}),
              log());
}

}  // close unnamed namespace
