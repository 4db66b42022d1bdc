/*
 * Checks how a session names its peer, and that a session without a transport refuses to send yet
 * still logs off when destroyed. The second test uses the shared fixture, whose engine records the
 * calls made to it.
 */
#include <moqhud_session.h>

#include <moqtcp_testsupport.t.h>

#include <gtest/gtest.h>

#include <string>

namespace moqhud_session_test {
namespace {

TEST(SessionTest, TheDisplayNameFollowsWhatThePeerSent)
{
    // The rows cover a negative machine number, which is left out like zero, and a row with both
    // name and number, where the name wins.
    struct Case {
        const char *task;
        int         pid;
        const char *machineName;
        int         machineNumber;
        const char *expected;
    } cases[] = {
        {"t", 0, "", 0, "t"},
        {"t", 0, "", -3, "t"},
        {"t", 5, "", 0, "t(5)"},
        {"t", 5, "", 7, "t(5) on 7"},
        {"t", 5, "box", 7, "t(5) on box"},
        {"t", 0, "box", 0, "t on box"},
    };
    for (const Case &c : cases) {
        moqtcp::Features f;
        f.task          = c.task;
        f.pid           = c.pid;
        f.machineName   = c.machineName;
        f.machineNumber = c.machineNumber;
        EXPECT_EQ(c.expected, moqhud::Session::displayName(f)) << c.expected;
    }
}

TEST(SessionTest, SendingWithoutATransportFailsAndDestructionStops)
{
    moqtcp_test::Fixture fixture;
    moqtcp::SessionConfig config = fixture.config();
    config.peerFeatures.task     = "peer";
    {
        // The inner scope ends the session's life before the engine's calls are examined.
        moqhud::Session session(config, nullptr, nullptr, 1);
        EXPECT_EQ("peer", session.peerDescription());
        session.start();
        EXPECT_EQ(-1, session.send(kuwb::Blob(config.blobBufferFactory)));
        // A failed send does not stop the session, so the logoff counted below comes from the
        // destructor.
        EXPECT_FALSE(session.isStopping());
    }
    // The session logged off from the engine as it went.
    std::lock_guard<std::mutex> guard(fixture.engine.lock);
    int logoffs = 0;
    for (const std::string &c : fixture.engine.calls) {
        // The comparison adds 1 for a match and 0 otherwise.
        logoffs += c == "logoffSubscriber";
    }
    EXPECT_LE(1, logoffs);
}

}  // namespace
}  // namespace moqhud_session_test
