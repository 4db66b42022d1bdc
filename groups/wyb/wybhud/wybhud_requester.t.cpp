#include <wybhud_requester.h>

#include <wybhud_clientsession.h>

#include <hudp_clientsession.h>
#include <hudt_event.h>
#include <hudt_request.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

#include <kems_pathutil.h>
#include <kems_processutil.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

// The whole file, tests too, in a namespace of its own: the test files
// of this package are compiled in batches (UNITY_TESTS), and its
// file-local names must not meet another file's.
namespace wybhud_requester_test {
namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// One message as the router got it. The name is copied next to the pointer because the requester
// sets its name after the logon and may be gone when a test looks at the record.
struct Sent {
    wybip::WybHandler  *source = nullptr;
    std::string         sourceName;
    MessageHeader       header;
    kuwb::Blob          message;
    wybi::RouterCommand command;   // for commands
};

// The router as the requester sees it: keeps what it is given and answers
// `result`.
class RecordingRouter : public wybip::WybHandler {
  public:
    // Parses before it takes the lock, and records before it answers, so a message refused through
    // `result` still shows up in take().
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override
    {
        Sent s;
        s.source     = source;
        s.sourceName = source ? source->name() : "";
        s.message    = *message;
        EXPECT_EQ(0, MessageUtil::loadHeader(&s.header, *message));
        // Both ids zero marks a command to the router, such as logon or log-off. Requests start at
        // id 1, so they skip the decoding and leave `command` as constructed.
        if (s.header.sessionId == 0 && s.header.requestId == 0) {
            EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&s.command, *message));
        }
        std::lock_guard<std::mutex> lock(d_mutex);
        d_sent.push_back(s);
        return result;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "router"; }

    // Hands over what was recorded since the last call and leaves the list empty, so each check in
    // a test sees just the messages of the step before it.
    std::vector<Sent> take()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        std::vector<Sent>           all;
        all.swap(d_sent);
        return all;
    }

    // Not guarded by the mutex: tests change it between sends, on the thread that sends.
    int result = 0;

  private:
    std::mutex        d_mutex;
    std::vector<Sent> d_sent;
};

// The order of the members matters. They are destroyed from the last to the first, so the
// requester goes while the router that takes its log-off, the event list, the factory and the
// logger manager all still exist.
struct Fixture {
    kivl_TestObserver                   observer;
    std::unique_ptr<kivl_LoggerManager> logging;
    kuwb::PooledBlobBufferFactory       factory{128};
    RecordingRouter                     router;
    std::mutex                          mutex;
    std::vector<hudt::Event>            events;
    std::unique_ptr<wybhud::Requester>  requester;

    Fixture()
    {
        kivl_LoggerManagerConfiguration config;
        // TRACE has to pass through, since CorrelatorsCancelAndClose counts trace records with
        // logged().
        config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        logging.reset(new kivl_LoggerManager(&observer, config));
        // Built only after logging is up, so that whatever the constructor logs reaches the
        // observer. The callback locks `mutex` because events may be delivered on another thread
        // than the one that reads them.
        requester.reset(new wybhud::Requester(
            &router,
            [this](const std::vector<hudt::Event> &list) {
                std::lock_guard<std::mutex> lock(mutex);
                events.insert(events.end(), list.begin(), list.end());
            },
            &factory));
        router.take();   // the logon
    }

    // Empties the list as it returns it, like RecordingRouter::take(), so a later call reports
    // only newer events.
    std::vector<hudt::Event> takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<hudt::Event>    all;
        all.swap(events);
        return all;
    }

    // Delivers an answer to the requester as the router would.
    int deliver(std::uint8_t opcode, std::uint32_t sid, std::uint32_t rid, std::uint8_t status = 0,
                std::uint16_t flags = 0, const char *payload = nullptr)
    {
        // Builds the answer from its parts, with an empty url, and returns what the requester says
        // of it. A null payload gives a message without payload elements.
        kuwb::Blob options(&factory), payloads(&factory), message(&factory);
        if (payload) {
            kuwb::Blob content(&factory);
            kuwb::BlobUtil::appendBytes(&content, payload, int(std::strlen(payload)));
            // An element appended with type 5 comes out of the event as "application/json";
            // EveryAnswerKindBecomesItsEvent depends on this.
            MessageUtil::appendPayload(&payloads, 5, content);
        }
        EXPECT_EQ(0, MessageUtil::buildMessage(&message, opcode, sid, rid, "", status, flags,
                                               options, payloads));
        return requester->handleMessage(&router, &message);
    }

    // Finds `text` anywhere in a message but needs the exact severity. It looks through all that
    // the observer has published, not just the records since the last call, so the counts tests
    // expect are totals for the fixture.
    std::vector<std::string> logged(const std::string &text, int severity) const
    {
        std::vector<std::string> found;
        for (const auto &p : observer.publications()) {
            if (p.message.find(text) != std::string::npos && p.severity == severity) {
                found.push_back(p.message);
            }
        }
        return found;
    }

    // A correlator of 0 means none: the request keeps its default correlator. With `oneWay` no
    // answer is expected, and the requester does not keep the request as pending.
    static hudt::Request request(std::int64_t correlator = 0, bool oneWay = false)
    {
        hudt::Request r;
        if (correlator) {
            r.correlator = hudt::Correlator(correlator);
        }
        r.doNotReply = oneWay;
        return r;
    }
};

// TEST_F gives each test a fresh Fixture. Tests that need several in turn, or their own
// declaration order, use TEST and make a Fixture themselves.
struct RequesterTest : Fixture, ::testing::Test {};

TEST_F(RequesterTest, LogsOnBeforeItIsNamedAndOffWhenItGoes)
{
    // A router apart from the fixture's, so that it records these two logons alone. Declared
    // first, it is still there for the log-offs when the two requesters leave the scope.
    RecordingRouter   other;
    wybhud::Requester first(&other, [](const std::vector<hudt::Event> &) {}, &factory);
    wybhud::Requester second(&other, [](const std::vector<hudt::Event> &) {}, &factory);
    std::vector<Sent> logons = other.take();
    ASSERT_EQ(2u, logons.size());
    ASSERT_TRUE(logons[0].command.isLogonValue());
    ASSERT_TRUE(logons[0].command.logon().isTcpIdentificationValue());
    const wybi::TcpIdentification &id = logons[0].command.logon().tcpIdentification();
    std::string path, leaf;
    ASSERT_EQ(0, kems::ProcessUtil::executablePath(&path));
    ASSERT_EQ(0, kems::PathUtil::getLeaf(path, &leaf));
    EXPECT_EQ("KVO_LIB_WYB_WYB_1.1.53", id.version);
    EXPECT_EQ(leaf, id.processName);
    EXPECT_EQ(int(::getpid()), id.pid);
    EXPECT_EQ("", logons[0].sourceName) << "the logon goes before the name is set";
    // The recorded pointer is of the handler base type, so it is cast back before the addresses
    // are compared. `first` is still alive here.
    EXPECT_EQ(&first, static_cast<wybhud::Requester *>(logons[0].source));

    // One process-wide counter numbers the requesters.
    const std::string prefix = "wybhud-requester-" + std::to_string(::getpid()) + ":";
    // Only the distance between the two numbers is checked. The counter has already served the
    // fixture's requester and those of earlier tests, so its absolute value depends on what ran
    // before: a suffix of 7 must be followed by 8.
    const std::string a = first.name(), b = second.name();
    ASSERT_EQ(0u, a.find(prefix)) << a;
    ASSERT_EQ(0u, b.find(prefix)) << b;
    EXPECT_EQ(std::stoull(a.substr(prefix.size())) + 1, std::stoull(b.substr(prefix.size())));

    // Nothing has been sent since the fixture drained the logon, so the log-off must be the one
    // message recorded.
    requester.reset();
    std::vector<Sent> logoff = router.take();
    ASSERT_EQ(1u, logoff.size());
    ASSERT_TRUE(logoff[0].command.isLogoffValue());
    EXPECT_EQ("Requester destructor", logoff[0].command.logoff().reason.value_or(""));
}

TEST_F(RequesterTest, SessionIdsCountFromOneAndWrapToTheNextFreeId)
{
    // Holding all four sessions does not matter for the ids alone, but the casts below read the
    // ids from the session objects.
    kyrma::ManagedPtr<hudp::ClientSession> one, two, last, wrapped;
    ASSERT_EQ(0, requester->openSession(&one, hudt::Correlator(std::int64_t(11)), "hv://a"));
    ASSERT_EQ(0, requester->openSession(&two, hudt::Correlator(), "hv://b"));
    EXPECT_EQ(1u, static_cast<wybhud::ClientSession *>(one.get())->sessionId());
    EXPECT_EQ(2u, static_cast<wybhud::ClientSession *>(two.get())->sessionId());
    EXPECT_EQ(hudt::Correlator(std::int64_t(11)), one->correlator());
    EXPECT_TRUE(router.take().empty()) << "opening sends nothing";

    // Jumps to the highest id rather than opening four billion sessions. `last` gets 0xFFFFFFFF;
    // the search then wraps past 0, which stands for the sessionless requests, and past 1 and 2,
    // which are open, and gives 3 to `wrapped`.
    requester->setNextSessionId(0xFFFFFFFFu);
    ASSERT_EQ(0, requester->openSession(&last, hudt::Correlator(), "hv://c"));
    ASSERT_EQ(0, requester->openSession(&wrapped, hudt::Correlator(), "hv://d"));
    EXPECT_EQ(0xFFFFFFFFu, static_cast<wybhud::ClientSession *>(last.get())->sessionId());
    EXPECT_EQ(3u, static_cast<wybhud::ClientSession *>(wrapped.get())->sessionId())
        << "1 and 2 are in use";
    // The four opened sessions and session 0, which is counted from the start.
    EXPECT_EQ(5, requester->numSessions());
}

TEST_F(RequesterTest, RequestsCarryIdsFlagsUrlAndElements)
{
    hudt::Request withBody = request(5);
    kuwb::Blob    body(&factory);
    kuwb::BlobUtil::appendBytes(&body, "{}", 2);
    withBody.message.payload().emplace_back("application/json", body);
    // These two options must leave no trace in the header: the flags expected for this request
    // below are 0.
    withBody.receiptRequested = true;
    withBody.retryable        = true;
    ASSERT_EQ(0, requester->sendRequest("hv://svc/x", withBody));
    ASSERT_EQ(0, requester->sendRequest("hv://svc/y", request(0, true)));
    ASSERT_EQ(0, requester->sendRequest("hv://svc/z", request()));

    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc/s"));
    // From here the router refuses, but it still records the message, so this request appears in
    // the list of five below.
    router.result = -21;
    EXPECT_EQ(-21, session->sendRequest(request(1))) << "the router's refusal is returned";
    router.result = 0;
    EXPECT_EQ(0, session->sendRequest(request(2, true)));
    EXPECT_EQ(1u, logged("WybHandler returned an error: -21", kivl_Severity::e_ERROR).size());

    const std::vector<Sent> sent = router.take();
    ASSERT_EQ(5u, sent.size());
    // Request ids count from 1 in each session separately: session 0 has reached 3 when the first
    // request of session 1 takes id 1. The url of a session's request is the one given to
    // openSession.
    const struct {
        std::uint32_t sid, rid;
        std::uint16_t flags;
        const char   *url;
    } expected[] = {{0, 1, 0, "hv://svc/x"},
                    {0, 2, MessageHeader::e_ONE_WAY, "hv://svc/y"},
                    {0, 3, 0, "hv://svc/z"},
                    {1, 1, MessageHeader::e_NEW_SESSION, "hv://svc/s"},
                    // The refused first request already cleared NEW_SESSION.
                    {1, 2, MessageHeader::e_ONE_WAY, "hv://svc/s"}};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(MessageHeader::e_REQUEST, sent[i].header.opcode) << i;
        EXPECT_EQ(expected[i].sid, sent[i].header.sessionId) << i;
        EXPECT_EQ(expected[i].rid, sent[i].header.requestId) << i;
        EXPECT_EQ(expected[i].flags, sent[i].header.flags) << i;
        EXPECT_EQ(expected[i].url, std::string(sent[i].header.url)) << i;
        EXPECT_EQ(static_cast<wybip::WybHandler *>(requester.get()), sent[i].source) << i;
    }
    EXPECT_EQ(3, sent[0].header.payloadWords) << "header 2, data and padding 1";

    // A refused request stays pending, a one-way one never is.
    EXPECT_EQ(1, static_cast<wybhud::ClientSession *>(session.get())->numPending());
}

// One fresh fixture per case (one logger manager at a time).
TEST(RequesterAnswers, EveryAnswerKindBecomesItsEvent)
{
    // One answer and what must come of it. The fields up to `flags` describe the message
    // delivered; the rest say which event it makes, and whether the request stops being pending
    // and the session leaves the requester's table.
    const struct Case {
        const char   *name;
        bool          onSession;
        std::uint8_t  opcode;
        std::uint32_t rid;   // 1: the request sent with correlator 7
        std::uint8_t  status;
        std::uint16_t flags;
        int           type;
        bool          isFinal;
        bool          requestEnds;
        bool          sessionEnds;
    } cases[] = {
        {"partial response", true, MessageHeader::e_RESPONSE, 1, 0, 0,
         hudt::EventType::e_RESPONSE_MESSAGE, false, false, false},
        {"final response", true, MessageHeader::e_RESPONSE, 1, 0, MessageHeader::e_FINAL,
         hudt::EventType::e_RESPONSE_MESSAGE, true, true, false},
        {"close-session flag is not examined", true, MessageHeader::e_RESPONSE, 1, 0,
         MessageHeader::e_CLOSE_SESSION, hudt::EventType::e_RESPONSE_MESSAGE, false, false, false},
        {"session message", true, MessageHeader::e_RESPONSE, 0, 0, 0,
         hudt::EventType::e_SESSION_MESSAGE, false, false, false},
        {"session closed", true, MessageHeader::e_CANCEL_RESPONSE, 0, 0, 0,
         hudt::EventType::e_SESSION_CLOSED, false, false, true},
        {"service not found on a session", true, MessageHeader::e_CANCEL_RESPONSE, 1, 4, 0,
         hudt::EventType::e_SESSION_CLOSED, false, true, true},
        {"service not found without a session", false, MessageHeader::e_CANCEL_RESPONSE, 1, 4, 0,
         hudt::EventType::e_REQUEST_CLOSED, false, true, false},
        {"request canceled, retryable", true, MessageHeader::e_CANCEL_RESPONSE, 1, 1,
         MessageHeader::e_CANCEL_RETRYABLE, hudt::EventType::e_REQUEST_CLOSED, false, true, false},
        {"timeout", false, MessageHeader::e_CANCEL_RESPONSE, 1, 6, 0,
         hudt::EventType::e_REQUEST_CLOSED, false, true, false},
    };
    for (const Case &c : cases) {
        // Made anew for each case, so ids start again: the request sent below has id 1, and the
        // opened session is session 1.
        Fixture                                f;
        kyrma::ManagedPtr<hudp::ClientSession> session;
        // Opened for the sessionless cases too, so that numSessions() starts from 2 in every case
        // and the check on `sessionEnds` can be the same for all.
        ASSERT_EQ(0, f.requester->openSession(&session, hudt::Correlator(), "hv://svc"));
        wybhud::ClientSession *client = static_cast<wybhud::ClientSession *>(session.get());
        if (c.onSession) {
            ASSERT_EQ(0, session->sendRequest(Fixture::request(7)));
        }
        else {
            ASSERT_EQ(0, f.requester->sendRequest("hv://svc/x", Fixture::request(7)));
        }
        const std::uint32_t sid = c.onSession ? 1 : 0;
        // Every answer carries a payload, the cancels as well, since the event must pass the
        // payload on whatever its type.
        ASSERT_EQ(0, f.deliver(c.opcode, sid, c.rid, c.status, c.flags, "{\"a\":1}")) << c.name;
        const std::vector<hudt::Event> events = f.takeEvents();
        ASSERT_EQ(1u, events.size()) << c.name;
        const hudt::Event &e = events[0];
        EXPECT_EQ(c.type, e.type) << c.name;
        EXPECT_EQ(c.isFinal, e.isFinal) << c.name;
        // An answer to a sessionless request must not expose session 0: the event's session is
        // null.
        EXPECT_EQ(c.onSession ? session.get() : nullptr, e.session) << c.name;
        // With request id 0 the answer belongs to no request, so the event has a default
        // correlator, not the 7 of the request still pending.
        EXPECT_EQ(c.rid ? hudt::Correlator(std::int64_t(7)) : hudt::Correlator(), e.correlator)
            << c.name;
        ASSERT_EQ(1u, e.message.payload().size()) << c.name;
        EXPECT_EQ("application/json", e.message.payload()[0].type()) << c.name;

        wybhud::Requester *r = f.requester.get();
        // Pending requests live in session 1 or in session 0.
        const int pending = c.onSession ? client->numPending() : -1;
        if (c.onSession) {
            // In the "session closed" case the answer has id 0 and names no request, so the
            // pending count stays 1 though the session itself has gone.
            EXPECT_EQ(c.requestEnds ? 0 : 1, pending) << c.name;
        }
        else {
            // A second cancel for the correlator finds nothing when it ended.
            f.router.take();
            // Session 0 cannot be reached to ask for its pending count, so a cancel serves as the
            // probe: it sends a message only if correlator 7 is still known.
            r->cancelRequest(hudt::Correlator(std::int64_t(7)));
            EXPECT_EQ(c.requestEnds ? 0u : 1u, f.router.take().size()) << c.name;
        }
        EXPECT_EQ(c.sessionEnds ? 1 : 2, r->numSessions()) << c.name;
        if (c.sessionEnds) {
            // A session that ended is unknown to the requester afterwards, so an answer to it is
            // refused and logged, even though `session` still holds the object.
            EXPECT_EQ(-1, f.deliver(MessageHeader::e_RESPONSE, 1, 0)) << c.name;
            EXPECT_EQ(1u, f.logged("SessionId not found: 1", kivl_Severity::e_ERROR).size());
        }
    }
}

// An answer delivered with the header the router parsed makes exactly what
// the same answer makes when the requester parses it: random answers (every
// opcode, both sessions, known and unknown ids, every flag and status, with
// and without a payload) to two requesters that sent the same requests.
// One fixture (one logger manager at a time): the second requester has a
// router and an event list of its own.
TEST(RequesterAnswers, WithTheRoutersHeaderAsWhenParsedItself)
{
    // The seed alone decides the run, and failures print it with the step, so a failing sequence
    // can be repeated.
    for (unsigned seed = 1; seed <= 4; ++seed) {
        // Both requesters log through this fixture's logger manager into one observer. That is
        // what lets their log records be compared below.
        Fixture                  plain;
        RecordingRouter          givenRouter;
        std::vector<hudt::Event> givenEvents;
        wybhud::Requester        given(
            &givenRouter,
            [&](const std::vector<hudt::Event> &list) {
                // No lock is needed, as all calls to `given` in this test come from one thread.
                givenEvents.insert(givenEvents.end(), list.begin(), list.end());
            },
            &plain.factory);
        givenRouter.take();   // the logon
        kyrma::ManagedPtr<hudp::ClientSession> plainSession, givenSession;
        ASSERT_EQ(0, plain.requester->openSession(&plainSession, hudt::Correlator(), "hv://s"));
        ASSERT_EQ(0, given.openSession(&givenSession, hudt::Correlator(), "hv://s"));
        // Each value is drawn once and then given to both requesters. Drawing inside one of the
        // two calls would feed them different input.
        std::mt19937 random(seed);
        std::int64_t correlator = 0;
        int          parsedByUs = 0;
        for (int step = 0; step < 300; ++step) {
            // About a third of the 300 steps send a request; the others deliver an answer.
            if (random() % 3 == 0) {
                // A new request on either session, sometimes with a reused
                // correlator or none.
                const std::int64_t c =
                    random() % 4 == 0 ? 0 : (random() % 4 == 0 ? correlator : ++correlator);
                // Both sends must return the same value, also after an answer has closed session 1
                // and the objects are held by this test alone.
                if (random() % 2) {
                    EXPECT_EQ(plainSession->sendRequest(Fixture::request(c)),
                              givenSession->sendRequest(Fixture::request(c)));
                }
                else {
                    EXPECT_EQ(plain.requester->sendRequest("hv://s/x", Fixture::request(c)),
                              given.sendRequest("hv://s/x", Fixture::request(c)));
                }
                // Log records made by a send lie before the `before` mark of the next answer, so
                // they are not part of the comparison.
                continue;
            }
            // Ranges from the smallest to the largest opcode, 1 to 4, so requests and cancels,
            // which a requester does not expect to receive, are delivered too.
            const std::uint8_t  opcode = std::uint8_t(1 + random() % 4);
            const std::uint32_t sid    = std::uint32_t(random() % 3);   // 2: unknown
            // Ids 0 to 11: 0 names no request, high ones are unknown in the early steps, and later
            // many have already been answered.
            const std::uint32_t rid    = std::uint32_t(random() % 12);
            const std::uint8_t  status = std::uint8_t(random() % 7);
            const std::uint16_t flags  = std::uint16_t(random() % 4);
            // The step number makes each body unique, so a payload taken from another message
            // would be noticed.
            const std::string   body   = "{\"step\":" + std::to_string(step) + "}";
            const bool          withPayload = random() % 2;

            kuwb::Blob options(&plain.factory), payloads(&plain.factory), message(&plain.factory);
            if (withPayload) {
                kuwb::Blob content(&plain.factory);
                kuwb::BlobUtil::appendBytes(&content, body.data(), int(body.size()));
                MessageUtil::appendPayload(&payloads, 5, content);
            }
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, opcode, sid, rid, "", status, flags,
                                                   options, payloads));
            // Taken before the first delivery, because handleMessage gets a pointer to a blob it
            // may change. The second requester must start from the same bytes.
            kuwb::Blob    copy(message);
            MessageHeader header;
            // What does not parse never comes with a header: both parse it.
            const bool    parses = MessageUtil::loadHeader(&header, copy) == 0;
            parsedByUs += parses;

            // Marks in the shared list of log records. With 10 records before, 12 in the middle
            // and 14 after, records 10 and 11 come from `plain` and are compared with 12 and 13
            // from `given`.
            const std::size_t before      = plain.observer.publications().size();
            const int         plainResult = plain.requester->handleMessage(&plain.router, &message);
            const std::size_t middle      = plain.observer.publications().size();
            const int         givenResult =
                parses ? given.handleMessage(&givenRouter, &header, &copy)
                       : given.handleMessage(&givenRouter, &copy);
            const std::size_t after = plain.observer.publications().size();
            // Stops at the first difference: once the two have diverged, later steps would only
            // report consequences of it.
            ASSERT_EQ(plainResult, givenResult) << seed << " " << step;
            EXPECT_EQ(middle - before, after - middle) << "the same log records";
            for (std::size_t i = 0; i < middle - before; ++i) {
                EXPECT_EQ(plain.observer.publications()[before + i].message,
                          plain.observer.publications()[middle + i].message);
            }

            const std::vector<hudt::Event> a = plain.takeEvents();
            std::vector<hudt::Event>       b;
            // Empties the list for the next step, as takeEvents() does for the other requester.
            b.swap(givenEvents);
            ASSERT_EQ(a.size(), b.size()) << seed << " " << step;
            for (std::size_t i = 0; i < a.size(); ++i) {
                EXPECT_EQ(a[i].type, b[i].type) << seed << " " << step;
                EXPECT_EQ(a[i].isFinal, b[i].isFinal) << seed << " " << step;
                EXPECT_EQ(a[i].correlator, b[i].correlator) << seed << " " << step;
                // The two requesters have different session objects, so each pointer is compared
                // with its own session rather than with the other. The next line tells a null
                // session from a wrong one.
                EXPECT_EQ(a[i].session == plainSession.get(), b[i].session == givenSession.get());
                EXPECT_EQ(a[i].session == nullptr, b[i].session == nullptr);
                ASSERT_EQ(a[i].message.payload().size(), b[i].message.payload().size());
                for (std::size_t k = 0; k < a[i].message.payload().size(); ++k) {
                    const kuwb::Blob &x = a[i].message.payload()[k].data();
                    const kuwb::Blob &y = b[i].message.payload()[k].data();
                    // Blobs may divide the same bytes differently into buffers, so the contents
                    // are copied out and compared as strings.
                    std::string       xs(std::size_t(x.length()), '\0');
                    std::string       ys(std::size_t(y.length()), '\0');
                    kuwb::BlobUtil::copyOut(&xs[0], x, x.length());
                    kuwb::BlobUtil::copyOut(&ys[0], y, y.length());
                    EXPECT_EQ(xs, ys) << seed << " " << step;
                }
            }
            EXPECT_EQ(plain.requester->numSessions(), given.numSessions());
            // Both pointers stay usable after an answer has ended the session, since this test
            // holds the objects too.
            EXPECT_EQ(static_cast<wybhud::ClientSession *>(plainSession.get())->numPending(),
                      static_cast<wybhud::ClientSession *>(givenSession.get())->numPending());
        }
        // Guards the test itself. About 200 steps of each run deliver an answer, and without this
        // check a change that made most of them unparsable would leave the header overload hardly
        // tested.
        EXPECT_GT(parsedByUs, 100) << "most answers come with a header";
        // Both logons were drained beforehand, so the two routers must have been sent equally many
        // messages.
        EXPECT_EQ(plain.router.take().size(), givenRouter.take().size());
    }
}

TEST_F(RequesterTest, UnusableMessagesAreRefused)
{
    kuwb::Blob truncated(&factory);
    // Five bytes are too few for a header, so parsing fails before any id is looked at.
    kuwb::BlobUtil::appendBytes(&truncated, "short", 5);
    EXPECT_EQ(-1, requester->handleMessage(&router, &truncated));
    EXPECT_EQ(1u, logged("Failed to parse wyb header", kivl_Severity::e_ERROR).size());

    // Session 0 and request 0 are the ids of the logon. Such an answer is accepted, but makes no
    // event, as the last check shows.
    EXPECT_EQ(0, deliver(MessageHeader::e_RESPONSE, 0, 0)) << "an answer to our own command";
    // Id 9 was never opened; the session is looked up and refused before the request id can
    // matter.
    EXPECT_EQ(-1, deliver(MessageHeader::e_RESPONSE, 9, 1));
    EXPECT_EQ(1u, logged("SessionId not found: 9", kivl_Severity::e_ERROR).size());
    // Session 0 exists, so this message gets as far as its opcode, and the number in the log text
    // is that opcode.
    EXPECT_EQ(-1, deliver(MessageHeader::e_CANCEL_REQUEST, 0, 3));
    EXPECT_EQ(1u, logged("Unexpected message type: 3", kivl_Severity::e_ERROR).size());
    // Holds for all four messages above, the accepted one included.
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(RequesterTest, CorrelatorsCancelAndClose)
{
    // The same correlator twice: the second request goes out as well, but the correlator keeps
    // pointing at the first.
    ASSERT_EQ(0, requester->sendRequest("hv://svc/x", request(3)));
    ASSERT_EQ(0, requester->sendRequest("hv://svc/x", request(3)));
    // The two blanks are part of the text; logged() compares it as it stands.
    EXPECT_EQ(1u, logged("Request correlator  already used", kivl_Severity::e_ERROR).size());
    EXPECT_EQ(2u, router.take().size()) << "both are sent";

    requester->cancelRequest(hudt::Correlator(std::int64_t(3)));
    std::vector<Sent> cancels = router.take();
    ASSERT_EQ(1u, cancels.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, cancels[0].header.opcode);
    EXPECT_EQ(0u, cancels[0].header.sessionId);
    EXPECT_EQ(1u, cancels[0].header.requestId) << "the first request";
    // Correlator 3 was used up by the cancel above, and the duplicate request did not take its
    // place. 99 was never used. Each gives one trace record and sends nothing.
    requester->cancelRequest(hudt::Correlator(std::int64_t(3)));
    requester->cancelRequest(hudt::Correlator(std::int64_t(99)));
    EXPECT_TRUE(router.take().empty());
    EXPECT_EQ(2u, logged("No request found for the correlator", kivl_Severity::e_TRACE).size());

    // Closing: session 0 cannot be; a session sends one CANCEL_REQUEST even
    // when it never sent a request, and leaves the table.
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc"));
    ASSERT_EQ(2, requester->numSessions());
    // A refusal of the closing message must not keep the session in the table.
    router.result = -4;
    session->close();
    router.result = 0;
    std::vector<Sent> closes = router.take();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, closes[0].header.opcode);
    EXPECT_EQ(1u, closes[0].header.sessionId);
    EXPECT_EQ(0u, closes[0].header.requestId);
    // The close logs "WybHandle" where a refused send logs "WybHandler". Both texts are matched
    // literally, so changing either breaks its check.
    EXPECT_EQ(1u, logged("WybHandle returned an error: -4", kivl_Severity::e_ERROR).size());
    EXPECT_EQ(1, requester->numSessions()) << "removed whether or not the send succeeded";
}

TEST_F(RequesterTest, ASessionHeldByItsRequesterAloneClosesItself)
{
    // Telling the requester drops the last hold on the session inside its
    // own close: nothing of the session may be touched after that.
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc"));
    // The raw pointer is valid only as long as the requester holds the session. After close() it
    // must not be used, which is why the checks below ask just the requester and the router.
    hudp::ClientSession *alone = session.get();
    session.reset();
    alone->close();
    EXPECT_EQ(1, requester->numSessions());
    std::vector<Sent> closes = router.take();
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, closes[0].header.opcode);
    EXPECT_EQ(1u, closes[0].header.sessionId);
    EXPECT_EQ(0u, closes[0].header.requestId);
}

TEST(RequesterCallback, RunsWithoutTheRequesterLock)
{
    // Can be set once only, so this test may deliver no more than one answer that makes an event.
    std::promise<int> fromOtherThread;
    Fixture           f;
    // The new requester is built before reset() destroys the old one, so the router sees the
    // second logon first and then the first log-off. Nothing here looks at those messages.
    f.requester.reset(new wybhud::Requester(
        &f.router,
        [&](const std::vector<hudt::Event> &) {
            // Another thread can take the requester's lock while we run.
            std::thread other([&] { fromOtherThread.set_value(f.requester->numSessions()); });
            other.detach();
        },
        &f.factory));
    // The request has to be pending, or the answer with id 1 would have no request to report on.
    ASSERT_EQ(0, f.requester->sendRequest("hv://svc/x", Fixture::request(1)));
    ASSERT_EQ(0, f.deliver(MessageHeader::e_RESPONSE, 0, 1, 0, MessageHeader::e_FINAL));
    // The value may have been set already; the promise keeps it until the future asks.
    std::future<int> result = fromOtherThread.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(30)));
    // Session 0 alone, as no session was opened.
    EXPECT_EQ(1, result.get());
}

// The router keeps the request ids of the sessionless requests in the
// order they arrive, and gives other threads room to overtake.
class OrderRouter : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        // Gives up the processor between the call and the recording. If the requester let another
        // sender in at this point, a later id could be recorded first, and the order check would
        // fail.
        std::this_thread::yield();
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
        if (header.requestId != 0) {   // not the logon or log-off
            std::lock_guard<std::mutex> lock(mutex);
            arrivals.push_back(header.requestId);
        }
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "order router"; }

    // Public because the answering thread of a later test reads `arrivals` while senders are still
    // adding to it. Once those threads are joined, tests read it without the lock.
    std::mutex                 mutex;
    std::vector<std::uint32_t> arrivals;
};

// First all sends from four threads, then all answers from one. The test with senders and an
// answerer at once is further down.
TEST(RequesterSends, FromManyThreadsArriveInIdOrderAndEveryAnswerFindsItsRequest)
{
    const int                     k_THREADS = 4;
    const int                     k_EACH    = 150;
    kuwb::PooledBlobBufferFactory factory(128);
    OrderRouter                   router;
    std::mutex                    eventMutex;
    std::vector<hudt::Event>      events;
    wybhud::Requester             requester(
        &router,
        [&](const std::vector<hudt::Event> &list) {
            std::lock_guard<std::mutex> lock(eventMutex);
            events.insert(events.end(), list.begin(), list.end());
        },
        &factory);
    std::vector<std::thread> threads;
    for (int t = 0; t < k_THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_EACH; ++i) {
                hudt::Request r;
                // Unique over all threads as long as k_EACH is below 1000: thread 2 at i = 5 uses
                // 2006. Adding 1 keeps 0 out.
                r.correlator = hudt::Correlator(std::int64_t(t * 1000 + i + 1));
                EXPECT_EQ(0, requester.sendRequest("hv://svc/x", r));
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    const std::uint32_t total = k_THREADS * k_EACH;
    // All senders are joined, so neither this read nor those below need the router's mutex.
    ASSERT_EQ(total, router.arrivals.size());
    for (std::uint32_t i = 0; i < total; ++i) {
        // Stronger than sorted: ids must run from 1 to 600 without a gap, a duplicate or an
        // overtaking.
        ASSERT_EQ(i + 1, router.arrivals[i]) << "arrival " << i;
    }

    // The final answers in a random order: each event carries the
    // correlator of its own request, and every correlator comes once.
    std::vector<std::uint32_t> ids(router.arrivals);
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937               random(12345);
    std::shuffle(ids.begin(), ids.end(), random);
    for (std::uint32_t id : ids) {
        kuwb::Blob answer(&factory);
        // Session 0, the one that holds requests sent on the requester itself.
        ASSERT_EQ(0, MessageUtil::buildResponse(&answer, 0, id, MessageHeader::e_FINAL,
                                                kuwb::Blob(), kuwb::Blob()));
        ASSERT_EQ(0, requester.handleMessage(&router, &answer));
    }
    ASSERT_EQ(total, events.size());
    std::set<hudt::Correlator> seen;
    for (const hudt::Event &event : events) {
        EXPECT_TRUE(event.isFinal);
        seen.insert(event.correlator);
    }
    // 600 events with 600 different correlators leave no room for a duplicate. The loop below then
    // shows that they are the ones that were sent.
    EXPECT_EQ(total, seen.size());
    for (int t = 0; t < k_THREADS; ++t) {
        for (int i = 0; i < k_EACH; ++i) {
            EXPECT_EQ(1u, seen.count(hudt::Correlator(std::int64_t(t * 1000 + i + 1))));
        }
    }
}

// A router that, while it holds one chosen request, waits for an answer to
// come through the requester from another thread (as a router thread
// delivers it), and tells whether it came before the wait ran out.
class WaitingRouter : public wybip::WybHandler {
  public:
    // Runs on the sending thread, so waiting here keeps that send inside the router for as long as
    // the test needs.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
        // The session is part of the test because ids repeat between sessions: request 1 of
        // session 1 must not be taken for request 1 of session 0. A promise can be set only once,
        // so just one request may match.
        if (holdRequestId != 0 && header.opcode == MessageHeader::e_REQUEST
            && header.sessionId == 0 && header.requestId == holdRequestId) {
            arrived.set_value();
            // The limit makes a requester that blocks answers during a send fail the check instead
            // of hanging the test: the wait runs out, the send returns and the answer gets
            // through, too late.
            answeredInTime = answered.get_future().wait_for(std::chrono::seconds(10))
                             == std::future_status::ready;
        }
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "waiting router"; }

    std::uint32_t      holdRequestId = 0;   // 0: the router commands, never held
    std::promise<void> arrived;
    std::promise<void> answered;
    // Written by the sending thread and read after that thread has been joined, so it needs no
    // lock.
    bool               answeredInTime = false;
};

TEST(RequesterAnswers, ArriveWhileASessionlessSendIsInTheRouter)
{
    // The answered request is sessionless, or of an opened session.
    for (const bool inSession : {false, true}) {
        SCOPED_TRACE(inSession ? "session 1" : "session 0");
        kuwb::PooledBlobBufferFactory factory(128);
        WaitingRouter                 router;
        std::promise<void>           *answered = &router.answered;
        wybhud::Requester             requester(
            &router,
            [answered](const std::vector<hudt::Event> &list) {
                // The final event of the answered request is what releases the router.
                if (!list.empty() && list[0].isFinal) {
                    answered->set_value();
                }
            },
            &factory);
        kyrma::ManagedPtr<hudp::ClientSession> session;
        std::uint32_t                          answeredSession = 0;
        if (inSession) {
            ASSERT_EQ(0, requester.openSession(&session, hudt::Correlator(), "hv://svc/s"));
            // Takes request id 1 of session 1. Session 0 has its own count, so the sessionless
            // request sent later gets id 1 too, and that is the id to hold.
            ASSERT_EQ(0, session->sendRequest(hudt::Request()));
            answeredSession = 1;
            router.holdRequestId = 1;   // the sessionless one below
        }
        else {
            ASSERT_EQ(0, requester.sendRequest("hv://svc/x", hudt::Request()));
            // Set after the first send, which took id 1 and went through unheld. The sender thread
            // below gets id 2.
            router.holdRequestId = 2;
        }
        std::thread sender(
            [&] { EXPECT_EQ(0, requester.sendRequest("hv://svc/x", hudt::Request())); });
        // Without this wait the answer could be delivered before the send has entered the router,
        // and the test would show nothing about the two overlapping.
        router.arrived.get_future().wait();
        // The sender is inside the router now: the answer must not wait for it.
        kuwb::Blob answer(&factory);
        ASSERT_EQ(0, MessageUtil::buildResponse(&answer, answeredSession, 1,
                                                MessageHeader::e_FINAL, kuwb::Blob(),
                                                kuwb::Blob()));
        // On its own thread, as the held send and the answer have to be under way at the same
        // time.
        std::thread answerer([&] { EXPECT_EQ(0, requester.handleMessage(&router, &answer)); });
        sender.join();
        answerer.join();
        EXPECT_TRUE(router.answeredInTime);
    }
}

TEST(RequesterSends, ManySendersAndAnAnswererAtOnceKeepIdOrderAndEveryCorrelator)
{
    const int                     k_THREADS = 4;
    const int                     k_EACH    = 100;
    // 400 requests; the answerer below stops when it has answered that many.
    const std::uint32_t           k_TOTAL   = k_THREADS * k_EACH;
    kuwb::PooledBlobBufferFactory factory(128);
    OrderRouter                   router;
    std::mutex                    eventMutex;
    std::vector<hudt::Event>      events;
    wybhud::Requester             requester(
        &router,
        [&](const std::vector<hudt::Event> &list) {
            std::lock_guard<std::mutex> lock(eventMutex);
            events.insert(events.end(), list.begin(), list.end());
        },
        &factory);
    // Answers the requests that have arrived, in a shuffled order, while
    // the senders go on.
    std::thread answerer([&] {
        std::mt19937  random(777);
        std::uint32_t answeredUpTo = 0;
        while (answeredUpTo < k_TOTAL) {
            std::vector<std::uint32_t> batch;
            {
                // Senders append to `arrivals` meanwhile, and an append may move the whole vector,
                // so the new part is copied under the lock and answered after it is released.
                std::lock_guard<std::mutex> lock(router.mutex);
                batch.assign(router.arrivals.begin() + answeredUpTo, router.arrivals.end());
            }
            // Counts what has been taken over, not what is answered yet. With 10 taken and 14
            // arrived, the batch is the last 4 and the next one starts at 14. An empty batch just
            // goes round again.
            answeredUpTo += static_cast<std::uint32_t>(batch.size());
            std::shuffle(batch.begin(), batch.end(), random);
            for (std::uint32_t id : batch) {
                kuwb::Blob answer(&factory);
                ASSERT_EQ(0, MessageUtil::buildResponse(&answer, 0, id, MessageHeader::e_FINAL,
                                                        kuwb::Blob(), kuwb::Blob()));
                // An id is recorded before the router returns to its sender, so this answer may
                // overtake the end of the send. The request must therefore be pending before it is
                // handed to the router, or the answer would find nothing.
                EXPECT_EQ(0, requester.handleMessage(&router, &answer));
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < k_THREADS; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < k_EACH; ++i) {
                hudt::Request r;
                r.correlator = hudt::Correlator(std::int64_t(t * 1000 + i + 1));
                EXPECT_EQ(0, requester.sendRequest("hv://svc/x", r));
            }
        });
    }
    for (std::thread &thread : senders) {
        thread.join();
    }
    // Returns once every request has been answered, so the lists below are complete and no longer
    // shared.
    answerer.join();
    ASSERT_EQ(k_TOTAL, router.arrivals.size());
    for (std::uint32_t i = 0; i < k_TOTAL; ++i) {
        ASSERT_EQ(i + 1, router.arrivals[i]) << "arrival " << i;
    }
    ASSERT_EQ(k_TOTAL, events.size());
    std::set<hudt::Correlator> seen;
    for (const hudt::Event &event : events) {
        EXPECT_TRUE(event.isFinal);
        seen.insert(event.correlator);
    }
    EXPECT_EQ(k_TOTAL, seen.size());
    for (int t = 0; t < k_THREADS; ++t) {
        for (int i = 0; i < k_EACH; ++i) {
            EXPECT_EQ(1u, seen.count(hudt::Correlator(std::int64_t(t * 1000 + i + 1))));
        }
    }
}

// Counted in a global because the violation handler is a plain function pointer and cannot carry
// state.
int s_violations = 0;
void countViolation(const char *, const char *, int)
{
    // Returning lets the constructor go on after the violation, which the second half of the test
    // needs.
    ++s_violations;
}

TEST_F(RequesterTest, AnEmptyCallbackIsRefusedWhereItIsGiven)
{
    // The handler is shared state outside the fixture, so the previous one is kept and put back at
    // the end.
    kyrs::Assert::ViolationHandler previous = kyrs::Assert::setViolationHandler(&countViolation);
    s_violations                            = 0;
    {
        // The violation must be raised here, in the constructor, and not when the first event
        // finds no callback.
        wybhud::Requester empty(&router, wybhud::Requester::EventCallback(), &factory);
        EXPECT_EQ(1, s_violations);
        // Should the handler return, answers are still dropped safely.
        ASSERT_EQ(0, empty.sendRequest("hv://svc/x", request(1)));
        kuwb::Blob message(&factory);
        ASSERT_EQ(0, MessageUtil::buildResponse(&message, 0, 1, MessageHeader::e_FINAL,
                                                kuwb::Blob(), kuwb::Blob()));
        // The answer matches a pending request, so there is an event to pass on; it goes nowhere
        // and the answer still counts as handled.
        EXPECT_EQ(0, empty.handleMessage(&router, &message));
    }
    kyrs::Assert::setViolationHandler(previous);
}

TEST_F(RequesterTest, SessionsOutlivingTheirRequesterSendNothing)
{
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(std::int64_t(1)), "hv://svc"));
    requester.reset();
    // Drops the log-off, so that the empty check below speaks for the session's three calls alone.
    router.take();
    // A send has a result to report the missing requester with. The cancel and the close return
    // nothing, so the silent router is their check.
    EXPECT_EQ(-1, session->sendRequest(request(1)));
    session->cancelRequest(hudt::Correlator(std::int64_t(1)));
    session->close();
    EXPECT_TRUE(router.take().empty());
    // The correlator is still readable: it does not depend on the requester.
    EXPECT_EQ(hudt::Correlator(std::int64_t(1)), session->correlator());
}

// A router that notes what comes through ("command", "request" or
// "cancel"), and, while closed, holds every message but the commands at its
// door.  `onRequest` runs on the sending thread once a request is through.
class GateRouter : public wybip::WybHandler {
  public:
    // `onRequest` must be set before the sends it is meant for, as it is read without the lock.
    int handleMessage(wybip::WybHandler *, kuwb::Blob *message) override
    {
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
        const bool command = header.sessionId == 0 && header.requestId == 0;
        std::unique_lock<std::mutex> lock(d_mutex);
        if (!command) {
            // Counted before the wait, and announced, so that waitForOneHeld() learns that a
            // message has reached the door. While the gate is open the count goes up and down
            // under one hold of the lock and nobody sees it.
            ++d_waiting;
            d_changed.notify_all();
            d_changed.wait(lock, [this] { return d_open; });
            --d_waiting;
        }
        // Noted after the gate, so the list gives the order of passing and not of arriving.
        d_through.push_back(command ? "command"
                            : header.opcode == MessageHeader::e_REQUEST ? "request"
                                                                        : "cancel");
        // `onRequest` may destroy the requester, whose log-off comes back into this method on the
        // same thread. Still holding the mutex here would block that call for good.
        lock.unlock();
        if (!command && header.opcode == MessageHeader::e_REQUEST && onRequest) {
            onRequest();
        }
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "gate router"; }

    void setOpen(bool open)
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        d_open = open;
        // Wakes all waiters: senders waiting for the gate and a test waiting for a held message
        // share this condition variable, and each checks its own condition.
        d_changed.notify_all();
    }
    bool waitForOneHeld()
    {
        std::unique_lock<std::mutex> lock(d_mutex);
        // Gives false after 30 seconds, so a message that does not reach the router fails the test
        // rather than stopping it.
        return d_changed.wait_for(lock, std::chrono::seconds(30), [&] { return d_waiting == 1; });
    }
    std::vector<std::string> through()
    {
        std::lock_guard<std::mutex> lock(d_mutex);
        return d_through;
    }

    std::function<void()> onRequest;

  private:
    std::mutex               d_mutex;
    std::condition_variable  d_changed;
    // Open at first, so the requests that prepare a test pass without help.
    bool                     d_open    = true;
    int                      d_waiting = 0;
    std::vector<std::string> d_through;
};

TEST(RequesterLogoff, FollowsEverySendStillInTheRouterOnAnotherThread)
{
    // Whatever a session that outlives its requester still has in the
    // router when the requester goes reaches it before the log-off, and
    // its close still finds the requester to tell.
    struct Case {
        // One way for a session to have a message in the router, and the word GateRouter notes for
        // it. A close is noted as "cancel" because it sends a CANCEL_REQUEST.
        const char                                 *name;
        std::function<void(hudp::ClientSession &)> operation;
        const char                                 *sent;
    };
    const std::vector<Case> cases = {
        {"send", [](hudp::ClientSession &s) { EXPECT_EQ(0, s.sendRequest(Fixture::request(2))); },
         "request"},
        {"cancel",
         [](hudp::ClientSession &s) { s.cancelRequest(hudt::Correlator(std::int64_t(1))); },
         "cancel"},
        {"close", [](hudp::ClientSession &s) { s.close(); }, "cancel"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kuwb::PooledBlobBufferFactory factory(128);
        GateRouter                    router;
        auto requester = std::make_unique<wybhud::Requester>(
            &router, [](const std::vector<hudt::Event> &) {}, &factory);
        kyrma::ManagedPtr<hudp::ClientSession> session;
        ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc/s"));
        // Passes the open gate and leaves correlator 1 pending, without which the cancel case
        // would send nothing.
        ASSERT_EQ(0, session->sendRequest(Fixture::request(1)));
        router.setOpen(false);
        std::thread sender([&] { c.operation(*session); });
        // From here the session's message is inside handleMessage but not yet through.
        ASSERT_TRUE(router.waitForOneHeld());
        // The destructor is expected to block, so it runs on another thread while this one keeps
        // control of the gate.
        std::future<void> destroyed =
            std::async(std::launch::async, [&] { requester.reset(); });
        // A timeout is the good outcome: the destructor is still waiting for the held message. The
        // time is short because it is spent in full each time the test passes.
        EXPECT_EQ(std::future_status::timeout, destroyed.wait_for(std::chrono::milliseconds(50)))
            << "the requester went while its session's message was still outside the router";
        // Lets the held message go first; the destructor can then finish with its log-off.
        router.setOpen(true);
        destroyed.wait();
        sender.join();
        // Logon, request 1, the held message, log-off. Had the destructor not waited, its command
        // would stand before the held message, since commands pass a closed gate.
        EXPECT_EQ((std::vector<std::string>{"command", "request", c.sent, "command"}),
                  router.through());
        EXPECT_EQ(-1, session->sendRequest(Fixture::request(3)));
    }
}

TEST(RequesterLogoff, DoesNotWaitForASendOfItsOwnThread)
{
    // Destroyed on the thread of a send still inside the router (as a
    // router delivering inline may call a handler that destroys it), the
    // requester cannot wait for that send, and does not.
    kuwb::PooledBlobBufferFactory factory(128);
    GateRouter                    router;
    std::unique_ptr<wybhud::Requester> requester = std::make_unique<wybhud::Requester>(
        &router, [](const std::vector<hudt::Event> &) {}, &factory);
    kyrma::ManagedPtr<hudp::ClientSession> session;
    ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc/s"));
    // Runs within session->sendRequest(), so the requester is destroyed while a call that goes
    // through it is still on the stack.
    router.onRequest = [&] { requester.reset(); };
    // Run on another thread so that this one can notice a destructor that waits for its own
    // caller.
    std::future<int> sent = std::async(std::launch::async,
                                       [&] { return session->sendRequest(Fixture::request(1)); });
    if (sent.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the requester waits for its own thread's send";
        std::abort();   // the waiting thread can never be joined
    }
    // The router took the request, so the send succeeds although the requester went meanwhile.
    EXPECT_EQ(0, sent.get());
    // The log-off passes the router inside the call that carries the request, yet is noted after
    // it, because the request is entered before `onRequest` runs.
    EXPECT_EQ((std::vector<std::string>{"command", "request", "command"}), router.through());
    EXPECT_EQ(-1, session->sendRequest(Fixture::request(2)));
}

// A handler that takes whatever the router gives it and never answers.
class Sink : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "sink"; }
};

TEST(RequesterLogoff, LeavesTheRouterNothingOfARequesterDestroyedWhileItsSessionSends)
{
    // Round after round, a thread sends on a session while its requester is
    // destroyed: the router must route or log nothing in the name of the
    // requester after it is gone (the sanitizers see a late one read the
    // freed name), refuse nothing as sent by a logged-off client, and keep
    // no record of it.
    const int                     k_ROUNDS    = 60;
    // Caps the sends of one round; normally the sender stops when sendRequest() no longer returns
    // 0 because the requester is gone.
    const int                     k_MAX_SENDS = 2000;
    kivl_TestObserver             observer;
    kivl_LoggerManagerConfiguration logConfig;
    // Only warnings and worse are to be published, so the check at the end can ask for no records
    // at all.
    logConfig.setDefaultThresholdLevels(kivl_Severity::e_WARN, kivl_Severity::e_WARN, 0, 0);
    kivl_LoggerManager            logging(&observer, logConfig);
    kuwb::PooledBlobBufferFactory factory(128);
    Sink                          sink;
    wybr::RouterManagerConfig     config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 2;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    // No service is registered for the url used here, so the requests need a handler to end up at.
    router.setFallbackHandler(&sink);
    const auto noEvents = [](const std::vector<hudt::Event> &) {};
    for (int round = 0; round < k_ROUNDS; ++round) {
        auto requester = std::make_unique<wybhud::Requester>(&router, noEvents, &factory);
        kyrma::ManagedPtr<hudp::ClientSession> session;
        ASSERT_EQ(0, requester->openSession(&session, hudt::Correlator(), "hv://svc/s"));
        // Sent before the race starts, so the request that carries NEW_SESSION is out of the way.
        // All sends are one-way, as the sink gives no answers.
        ASSERT_EQ(0, session->sendRequest(Fixture::request(0, true)));
        // Bounded, so that a requester that never stops it ends the round.
        std::atomic<int> sent{0};
        std::thread      sender([&] {
            while (sent.load() < k_MAX_SENDS
                   && session->sendRequest(Fixture::request(0, true)) == 0) {
                ++sent;
            }
        });
        // Waits for 1 to 4 sends depending on the round, so that the destruction falls at
        // different points of the stream: in round 6 it follows the third.
        while (sent.load() < 1 + round % 4) {
            std::this_thread::yield();
        }
        // The sender is not told to stop. It finds out from the result of its next send, which is
        // the overlap this test is about.
        requester.reset();
        // Joined before the round ends, because the sender uses `session` and `sent` of this
        // round.
        sender.join();
    }
    {
        // Its log-off waits for every queue: what was queued before is done.
        wybhud::Requester barrier(&router, noEvents, &factory);
    }
    // Covers the requesters of all rounds and the barrier, which have all logged off by now.
    EXPECT_EQ(0, router.numRouterRecords());
    const auto &records = observer.publications();
    EXPECT_EQ(0u, records.size()) << (records.empty() ? "" : records[0].message);
    // Stopped while the sink, the factory and the logger manager still exist; they were declared
    // earlier and are destroyed after the router.
    router.stop();
}

}  // namespace
}  // close namespace wybhud_requester_test
