/*
 * Runs a recorder's callbacks against a test session and compares the complete text log kept by
 * the session's writer. The fixture's scope hook writes into that same log, so the expected lists
 * fix the order of hook and record lines as well as their content: the record begins after the
 * hook is entered, and "end call" follows the hook's exit. The last test uses no session and
 * checks the event type names alone.
 */
#include <meji_subscriptionrecorder.h>

#include <meji_subscriptioncallrecords.h>

#include <mefu_scopehook.h>

#include <tucp_testsession.h>

#include <kemd_datum.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// The hook lambda captures nothing and finds the log of the current test through this pointer. Not
// owned: the fixture sets it and clears it again.
tucp::TestSession *g_recorderSession = nullptr;

void installRecorderHook()
{
    // Each fixture installs its own: the hook is process-wide.
    mefu::ScopeHook::defaultHook() = [](int kind, bool enter, bool) {
        // The hook stays installed after a test ends. With no fixture alive the pointer is null
        // and the hook writes nothing.
        if (g_recorderSession) {
            g_recorderSession->writer().record(
                "hook " + std::to_string(kind) + (enter ? " enter" : " exit"));
        }
    };
    mefu::ScopeHook::setInstalled();
}

// Appends options and fields in the order given, which is the order the expected log lines rely
// on.
meft::SubscriptionIdentity identity(std::int64_t                    id,
                                    std::int64_t                    group,
                                    const char                     *topic,
                                    const std::vector<const char *> &options,
                                    const std::vector<const char *> &fields)
{
    meft::SubscriptionIdentity result;
    result.subscriptionId = id;
    result.groupId        = group;
    result.topic          = topic;
    for (const char *o : options) {
        result.options.emplace_back(o);
    }
    for (const char *f : fields) {
        result.fields.emplace_back(f);
    }
    return result;
}

class SubscriptionRecorderTest : public ::testing::Test {
  protected:
    // The session is created in the initializer list, before the body hands its address to the
    // hook.
    SubscriptionRecorderTest() : d_session(std::make_shared<tucp::TestSession>())
    {
        installRecorderHook();
        g_recorderSession = d_session.get();
    }
    // The body runs before the member `d_session` is released, so the hook's pointer is null
    // before the session can go.
    ~SubscriptionRecorderTest() override { g_recorderSession = nullptr; }

    const Lines &log() { return d_session->writer().log(); }

    // The line a datum argument prints as.
    static std::string datumLine(const char *name, const kemd::Datum &datum)
    {
        // A session of its own keeps this line out of the log under test. Taking the text from the
        // real writer spares the tests from spelling out how a datum prints. The writer must log
        // at least one line, since `front()` needs a non-empty log.
        tucp::TestSession probe;
        probe.argumentWriter()->writeDatum(name, datum);
        return probe.writer().log().front();
    }

    std::shared_ptr<tucp::TestSession> d_session;
};

TEST_F(SubscriptionRecorderTest, SubscribeWritesEveryIdentityWithItsKeysInOrder)
{
    // Level 2 writes kind 0 with the argument; the node id 9 returns in "begin 9".
    meji::SubscriptionRecorder           recorder(d_session, 2, 9);
    tuzz::RtdSubscriptionManagerObserver::Identities ids;
    // 5000000000 does not fit in 32 bits, so an id narrowed on its way would change the log; the
    // group -3 does the same for a lost sign.
    ids.push_back(identity(5000000000LL, -3, "IBM US", {"a", "b"}, {"LAST"}));
    // The empty identity still has all its keys: the topic prints without text, and both arrays
    // are opened and closed with nothing between.
    ids.push_back(identity(2, 0, "", {}, {}));
    recorder.onSubscribe(ids);
    const Lines expected = {"hook 0 enter",
                            "begin 9 monSubscribe 0",
                            "array 'subscriptions'",
                            "object ''",
                            "int64 'id' 5000000000",
                            "int64 'groupId' -3",
                            "string 'topic' IBM US",
                            "array 'options'",
                            "string '' a",
                            "string '' b",
                            "end",
                            "array 'fields'",
                            "string '' LAST",
                            "end",
                            "end",
                            "object ''",
                            "int64 'id' 2",
                            "int64 'groupId' 0",
                            "string 'topic'",
                            "array 'options'",
                            "end",
                            "array 'fields'",
                            "end",
                            "end",
                            "end",
                            "release",
                            "hook 0 exit",
                            "end call"};
    EXPECT_EQ(expected, log());

    // The log accumulates over calls, so it is emptied before the next one is compared.
    d_session->writer().clear();
    // An empty request is still recorded, as an array that is closed at once, and its argument is
    // released like a filled one.
    recorder.onResubscribe({});
    EXPECT_EQ((Lines{"hook 0 enter", "begin 9 monResubscribe 0",
                     "array 'subscriptions'", "end", "release", "hook 0 exit",
                     "end call"}),
              log());
}

TEST_F(SubscriptionRecorderTest, EventsCarryTheirTypeNameAndBothDatums)
{
    meji::SubscriptionRecorder recorder(d_session, 2, 4);
    tuzz::RtdSubscriptionManagerObserver::Events events;
    events.emplace_back();
    events.back().setSubscriptionId(11);
    events.back().setEventType(meft::SubscriptionEvent::e_PARTIALDATA);
    events.back().setValue(kemd::Datum::createInteger(42));
    events.back().setInfo(kemd::Datum::createInteger(-1));
    // Data and info are left unset here; the expected lines are printed from the event's own
    // default values.
    events.emplace_back();
    events.back().setSubscriptionId(12);
    // 7 is none of the named event types, so the 'type' line carries an empty name while the event
    // itself is still written.
    events.back().setEventType(7);
    recorder.onEvents(events);
    const Lines expected = {
        "hook 0 enter",
        "begin 4 monEvents 0",
        "array 'events'",
        "object ''",
        "int64 'id' 11",
        "string 'type' PARTIALDATA",
        datumLine("data", kemd::Datum::createInteger(42)),
        datumLine("info", kemd::Datum::createInteger(-1)),
        "end",
        "object ''",
        "int64 'id' 12",
        "string 'type'",
        datumLine("data", events.back().value()),
        datumLine("info", events.back().info()),
        "end",
        "end",
        "release",
        "hook 0 exit",
        "end call"};
    EXPECT_EQ(expected, log());
}

TEST_F(SubscriptionRecorderTest, LevelsDecideKindAndArgument)
{
    // Level 2 gives kind 0 and level 3 gives kind 5, while levels 1 and 0 leave only the two hook
    // lines. "release" belongs to the argument: it is there for monEvents at level 2, but not for
    // monStart, which has no argument at either recording level.
    struct Case {
        int   level;
        Lines start;
        Lines events;
    } cases[] = {
        {2,
         {"hook 0 enter", "begin 3 monStart 0", "hook 0 exit", "end call"},
         {"hook 0 enter", "begin 3 monEvents 0", "array 'events'", "end",
          "release", "hook 0 exit", "end call"}},
        {3,
         {"hook 0 enter", "begin 3 monStart 5", "hook 0 exit", "end call"},
         {"hook 0 enter", "begin 3 monEvents 5", "hook 0 exit", "end call"}},
        {1, {"hook 0 enter", "hook 0 exit"}, {"hook 0 enter", "hook 0 exit"}},
        {0, {"hook 0 enter", "hook 0 exit"}, {"hook 0 enter", "hook 0 exit"}},
    };
    for (const Case &c : cases) {
        meji::SubscriptionRecorder recorder(d_session, c.level, 3);
        recorder.onStart();
        EXPECT_EQ(c.start, log()) << "level " << c.level;
        // Emptied after each call, so that each expectation covers one call and no lines carry
        // over into the next level.
        d_session->writer().clear();
        recorder.onEvents({});
        EXPECT_EQ(c.events, log()) << "level " << c.level;
        d_session->writer().clear();
    }
}

TEST(SubscriptionCallRecordsTest, TypeNames)
{
    // The position is the numeric event type: 0 is DATA and 4 is TERMINATED.
    const char *const names[] = {"DATA", "STARTED", "PARTIALDATA",
                                 "STARTFAILED", "TERMINATED"};
    for (int type = 0; type < 5; ++type) {
        EXPECT_STREQ(names[type], meji::SubscriptionCallRecords::typeName(type));
    }
    // -1 and 5 lie directly outside the named range on either side. The result must be an empty
    // string and not null, which EXPECT_STREQ tells apart.
    for (int type : {-1, 5, 7}) {
        EXPECT_STREQ("", meji::SubscriptionCallRecords::typeName(type));
    }
}

}  // namespace
