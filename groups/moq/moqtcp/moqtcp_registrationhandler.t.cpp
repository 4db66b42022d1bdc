/*
 * Drives the handlers through a recording session: a test frames a control message, feeds it to
 * `receive`, and then inspects the controls sent back, the engine's records, the monitor's lines
 * or the captured log. Small doubles take the place of the checker, policy, limit provider and
 * queue, and are steered through their fields. Tests fill in the configuration before they build
 * the session from it, but may change the doubles afterwards, since the configuration holds
 * pointers to them. Look-up jobs wait until a test calls `runAll`, which puts their timing in the
 * test's hands.
 */
#include <moqtcp_registrationhandler.h>

#include <moqtcp_testsupport.t.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

namespace moqtcp_registrationhandler_test {
namespace {

using namespace moqtcp_test;
using moqmsg::ControlMessage;

// Records the names it is asked about and gives the same result for each. The default 2 is the
// result that makes the look-up warn; the tests use 0 for the silent outcome.
struct Checker : moqtcp::ModelNameChecker {
    std::vector<std::string> checked;
    int                      result = 2;
    int check(std::string_view name) override
    {
        checked.emplace_back(name);
        return result;
    }
};

// By default limits are wanted and tickets are not, so a test of limits only has to attach the
// policy and a provider.
struct Policy : moqtcp::SessionPolicy {
    bool ticket = false;
    bool limits = true;
    bool shouldCreateTicket() override { return ticket; }
    bool sendDataRateLimits() override { return limits; }
};

struct Limits : moqtcp::DataRateLimitProvider {
    std::map<std::string, std::array<int, 3>> table;  // {maximum, peak, sustained}
    void dataRateLimits(std::int32_t *maximum, std::int32_t *peak, std::int32_t *sustained,
                        std::string_view name) override
    {
        // A name missing from the table leaves the outputs untouched, so the zeros set by the
        // handler stand and no limit is sent for it.
        const auto found = table.find(std::string(name));
        if (found != table.end()) {
            *maximum   = found->second[0];
            *peak      = found->second[1];
            *sustained = found->second[2];
        }
    }
};

// Keeps the jobs for the test to run.
struct Queue : moqtcp::LookupQueue {
    std::vector<std::function<void()>> jobs;
    int enqueue(const std::function<void()> &job) override
    {
        // The stored copy carries the job's captured name and validator, which lets it run after
        // `receive` has returned.
        jobs.push_back(job);
        return 0;
    }
    // Runs the jobs on the calling thread and then drops them, so a later call runs only newer
    // ones. A job must not enqueue another, since that would grow the vector during the loop.
    void runAll()
    {
        for (auto &job : jobs) {
            job();
        }
        jobs.clear();
    }
};

// Members are initialised in the order declared: `observer` has to come before `logging`, which
// takes its address, and `fixture` before `config`, which is obtained from it.
struct RegistrationTest : ::testing::Test {
    kivl_TestObserver     observer;
    kivl_LoggerManager    logging{&observer, allLevels()};
    Fixture               fixture;
    RecordingMonitor      monitor;
    moqtcp::SessionConfig config = fixture.config();

    // Builds a request for the names in the order given. The fixed priority group 2 turns up again
    // in the monitor's line.
    static ControlMessage registrationOf(std::initializer_list<const char *> names)
    {
        ControlMessage message;
        auto          &list = message.makeRegisterModelNames().modelNames();
        for (const char *name : names) {
            moqmsg::ModelNameRegistration &entry = list.emplace_back();
            entry.modelName()                    = name;
            entry.priorityGroup()                = 2;
        }
        return message;
    }

    // Copies the names into plain strings, so that a response can be compared with a literal list,
    // order included.
    static std::vector<std::string> namesOf(const std::pmr::vector<moqmsg::ModelName> &names)
    {
        std::vector<std::string> out;
        for (const moqmsg::ModelName &n : names) {
            out.emplace_back(n.modelName());
        }
        return out;
    }
};

// One session serves all cases, so the log, the engine's records and the sent messages are cleared
// before each case; otherwise the counts would add up.
TEST_F(RegistrationTest, NameRules)
{
    RecordingSession session(config);
    struct Case {
        const char *name;
        bool        valid;
        const char *log;
    };
    // The cases sit on both sides of each rule: "abc" is one character short, while "abc$" has the
    // required 4 and so gets as far as the character check.
    const Case cases[] = {
        {"ab:long-suffix", false, "Model name is too small: 'ab' (see "},
        {"abcd:x y", true, nullptr},
        {"abc$", false, "Model name uses restricted characters: 'abc$' (see "},
        {"a.b-c_d~e*", true, nullptr},
        {"abc", false, "Model name is too small: 'abc'"},
        {"", false, "Model name is too small: ''"},
        {"ab cd", false, "Model name uses restricted characters: 'ab cd'"},
    };
    for (const Case &c : cases) {
        observer.clear();
        fixture.engine.registrations.clear();
        session.clear();
        session.receive(framed(registrationOf({c.name}), &fixture.factory));
        const std::vector<ControlMessage> sent = session.controls();
        // A refused name is still answered, so one control message is expected in both outcomes.
        ASSERT_EQ(1u, sent.size()) << c.name;
        const moqmsg::RegisterModelNamesResponse &response = sent[0].registerModelNamesResponse();
        EXPECT_EQ(c.valid, !response.error().has_value()) << c.name;
        // A refused name must not reach the engine at all.
        EXPECT_EQ(c.valid ? 1u : 0u, fixture.engine.registrations.size()) << c.name;
        if (c.valid) {
            EXPECT_EQ(c.name, fixture.engine.registrations[0].pattern);  // registered whole
        }
        else {
            const auto logs = logsStartingWith(observer, c.log);
            ASSERT_EQ(1u, logs.size()) << c.name;
            EXPECT_NE(std::string::npos,
                      logs[0].find("). Peer: peer. Task info: PID: 0 MachineNumber: 0 Task: . Rejecting model."));
        }
    }
}

// The three names of the first request take the three paths through the handler: "b$d" breaks the
// syntax, "fail.me" is refused with status 3, and "good.one" is registered.
TEST_F(RegistrationTest, ResponsesMonitorAndLimits)
{
    Policy policy;
    Limits limits;
    config.policy                = &policy;
    config.dataRateLimitProvider = &limits;
    config.monitor               = &monitor;
    config.peerFeatures.pid      = 5;
    config.peerFeatures.task     = "svc";
    RecordingSession session(config);
    fixture.engine.registerResults["fail.me"] = 3;
    limits.table["good.one"] = {0, 5, 0};  // no entry
    limits.table["fail.me"]  = {0, 5, 3};  // an entry
    session.receive(framed(registrationOf({"b$d", "fail.me", "good.one"}), &fixture.factory));

    const std::vector<ControlMessage> sent = session.controls();
    // The answer comes first and the limits second; the indexes used below rely on that order.
    ASSERT_EQ(2u, sent.size());
    const moqmsg::RegisterModelNamesResponse &response = sent[0].registerModelNamesResponse();
    EXPECT_EQ(std::vector<std::string>{"good.one"}, namesOf(response.registeredModelNames()));
    ASSERT_TRUE(response.error().has_value());
    const std::string error(*response.error());
    EXPECT_EQ(0u, error.find("BAD MODEL NAME SYNTAX "));
    EXPECT_NE(std::string::npos, error.find("Model names: [b$d, fail.me]"));
    // "Model names: " has 13 characters and "[b$d, fail.me]" has 14, so the sum of 27 shows that
    // the list ends the text.
    EXPECT_EQ(error.size(), error.find("Model names: [b$d, fail.me]") + 27);
    EXPECT_EQ(1u, logsStartingWith(observer, "REGISTER_MODEL_NAME(ModelName: 'fail.me', Peer: peer) -| ERROR(3)")
                      .size());
    // The line reads session id 7, name, priority group 2, pid 5, machine number 0 and task. The
    // two failed names leave no line.
    EXPECT_EQ(std::vector<std::string>{"registered 7 good.one 2 5 0 svc"}, monitor.take());

    ASSERT_TRUE(sent[1].isSetDataRateLimitsValue());
    const auto &list = sent[1].setDataRateLimits().limits();
    // "fail.me" gets its limits although its registration failed. "good.one" has a peak but no
    // sustained rate, and "b$d" never reached the limits step.
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ("fail.me", list[0].modelName());
    EXPECT_EQ(3, list[0].sustainedDataRate());
    EXPECT_EQ(5, list[0].peakDataRate());
    EXPECT_EQ(0, list[0].maximumMessageRate());

    // A maximum message rate alone is enough; an empty request still gets
    // its (empty) answer and no limits.
    session.clear();
    limits.table["good.one"] = {7, 0, 0};
    session.receive(framed(registrationOf({"good.one"}), &fixture.factory));
    ASSERT_EQ(2u, session.controls().size());
    EXPECT_EQ(7, session.controls()[1].setDataRateLimits().limits()[0].maximumMessageRate());
    session.clear();
    session.receive(framed(registrationOf({}), &fixture.factory));
    ASSERT_EQ(1u, session.controls().size());
    EXPECT_TRUE(session.controls()[0].isRegisterModelNamesResponseValue());
    EXPECT_FALSE(session.controls()[0].registerModelNamesResponse().error().has_value());
}

// Both names break the rules, one by length and one by character, yet a broker's are registered
// without an error. The queue is set, so its emptiness shows that the look-up was skipped on
// account of the broker flag.
TEST_F(RegistrationTest, BrokersSkipTheChecksAndTheLookUps)
{
    Queue queue;
    config.lookupQueue           = &queue;
    config.peerFeatures.isBroker = true;
    RecordingSession session(config);
    session.receive(framed(registrationOf({"ab", "abc$"}), &fixture.factory));
    EXPECT_EQ(2u, fixture.engine.registrations.size());
    EXPECT_TRUE(queue.jobs.empty());
    EXPECT_FALSE(session.controls()[0].registerModelNamesResponse().error().has_value());
}

TEST_F(RegistrationTest, BackgroundLookUps)
{
    Queue   queue;
    Checker checker;
    Policy  policy;
    policy.ticket           = true;
    policy.limits           = false;
    config.lookupQueue      = &queue;
    config.modelNameChecker = &checker;
    config.policy           = &policy;
    RecordingSession session(config);
    session.receive(framed(registrationOf({"prices.x:detail", "bad"}), &fixture.factory));
    ASSERT_EQ(1u, queue.jobs.size());  // only for the valid name

    ::testing::internal::CaptureStderr();
    // The jobs run here on the test's own thread. Stderr is captured around them because the
    // ticket line is written there and not only to the log.
    queue.runAll();
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    // The checker is given the name cut at its ':', although the engine gets the whole name.
    EXPECT_EQ(std::vector<std::string>{"prices.x"}, checker.checked);
    EXPECT_EQ(1u, logsStartingWith(observer, "Model name not registered in QVAM: 'prices.x'. Peer: peer. Task info: "
                                             "PID: 0 MachineNumber: 0 Task: . Creating TKVR.")
                      .size());
    EXPECT_EQ("MOQ model name not registered in QVAM: 'prices.x'. Peer: peer. Task info: PID: 0 MachineNumber: 0 "
              "Task: \n",
              stderrText);

    // Registered names end the look-up silently; after the stop nothing runs.
    observer.clear();
    checker.result = 0;
    session.receive(framed(registrationOf({"other.name"}), &fixture.factory));
    queue.runAll();
    EXPECT_TRUE(logsStartingWith(observer, "Model name not registered").empty());
    // Back to 2, so that a look-up which did run would warn; the stop alone must keep the next one
    // quiet.
    checker.result = 2;
    session.receive(framed(registrationOf({"late.name"}), &fixture.factory));
    // The stop falls between queueing and running, which is the case the validator guards against.
    session.stop("end", session.stopState(), true);
    // Earlier look-ups have left names here; clearing them makes an empty list proof that the
    // checker was not asked again.
    checker.checked.clear();
    queue.runAll();
    EXPECT_TRUE(checker.checked.empty());
}

// The name "b" fails in the middle of the request, which shows that the names after it are still
// processed and that the answer separates the two outcomes.
TEST_F(RegistrationTest, Unregistration)
{
    config.monitor = &monitor;
    RecordingSession session(config);
    fixture.engine.unregisterResults["b"] = 4;
    ControlMessage message;
    auto          &names = message.makeUnregisterModelNames().modelNames();
    names.emplace_back().modelName() = "a";
    names.emplace_back().modelName() = "b";
    names.emplace_back().modelName() = "x";  // not checked for length
    session.receive(framed(message, &fixture.factory));
    // The engine is asked about all three, the failing one included.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "x"}), fixture.engine.unregistrations);
    const std::vector<ControlMessage> sent     = session.controls();
    const auto                       &response = sent[0].unregisterModelNamesResponse();
    EXPECT_EQ((std::vector<std::string>{"a", "x"}), namesOf(response.unregisteredModelNames()));
    EXPECT_EQ("Could not unregister the following model names: [b]", std::string(*response.error()));
    // The monitor hears only of names that were really unregistered, so "b" is absent.
    EXPECT_EQ((std::vector<std::string>{"unregistered 7 'a'", "unregistered 7 'x'"}), monitor.take());
    EXPECT_EQ(1u,
              logsStartingWith(observer, "UNREGISTER_MODEL_NAME(ModelName: 'b', Peer: peer) -| ERROR(4)").size());

    session.clear();
    message.makeUnregisterModelNames();
    session.receive(framed(message, &fixture.factory));
    // A request with no names added is answered as well.
    ASSERT_EQ(1u, session.controls().size());
    EXPECT_TRUE(session.controls()[0].isUnregisterModelNamesResponseValue());
}

// Covers both kinds of answer, each first without and then with an error. The error's presence
// alone switches between the success and the failure text.
TEST_F(RegistrationTest, AnswersToOwnRegistrationsAreLogged)
{
    RecordingSession session(config);
    ControlMessage   message;
    auto            &ok = message.makeRegisterModelNamesResponse();
    ok.registeredModelNames().emplace_back().modelName() = "a";
    ok.registeredModelNames().emplace_back().modelName() = "b";
    session.receive(framed(message, &fixture.factory));
    EXPECT_EQ(1u, logsStartingWith(observer, "Successfully registered model names: [[ modelName = \"a\" ], "
                                             "[ modelName = \"b\" ]] with peer: peer")
                      .size());
    // The same message is reused with its names in place, so the added error is the only
    // difference from the first round.
    message.registerModelNamesResponse().error() = "nope";
    session.receive(framed(message, &fixture.factory));
    EXPECT_EQ(1u, logsStartingWith(observer, "Could not register model names: [[ modelName = \"a\" ], "
                                             "[ modelName = \"b\" ]] with peer: peer. Error: nope")
                      .size());

    auto &gone = message.makeUnregisterModelNamesResponse();
    gone.unregisteredModelNames().emplace_back().modelName() = "c";
    session.receive(framed(message, &fixture.factory));
    EXPECT_EQ(1u, logsStartingWith(observer, "Successfully unregistered model names: [[ modelName = \"c\" ]] "
                                             "with peer: peer")
                      .size());
    message.unregisterModelNamesResponse().error() = "no";
    session.receive(framed(message, &fixture.factory));
    EXPECT_EQ(1u, logsStartingWith(observer, "Could not unregister model names: [[ modelName = \"c\" ]] with "
                                             "peer: peer. Error: no")
                      .size());
    EXPECT_TRUE(session.controls().empty());  // nothing answers an answer
}

}  // namespace
}  // namespace moqtcp_registrationhandler_test
