/*
 * Drives a real router manager through its public entry, with in-process handlers as client and
 * service, and checks what each peer receives, what the routers still hold and what is logged. A
 * fixture builds the manager on first use from a config the test may change until then. Peers log
 * on and register with commands, messages go in through `handleMessage`, and `settle` waits for
 * the queues before results are read. The larger tests turn a run into a trace or a per-request
 * tally and compare it across queue counts, thread settings and ways for an answer to travel. The
 * last tests check the event context alone: its layout, its reset and its look-ahead.
 */
#include <wybr_routermanager.h>

#include <wybr_commandhandler.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kemmt_timereventscheduler.h>
#include <kyrmt_semaphore.h>
#include <moxst_statcontext.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using wybi::RouterCommand;
using wybp::MessageHeader;
using wybp::MessageUtil;

const std::int64_t k_MANAGER_SECOND = 1000000000;

struct ManagerReceived {
    MessageHeader header;
    kuwb::Blob    message;
};

// A routing endpoint that keeps the routed messages and the router's
// command answers apart.
struct ManagerPeer {
    // Guards `received` and `answers`: deliveries arrive on queue threads, and with several queues
    // possibly on more than one at a time, while the test reads from its own thread. `onMessage`
    // is not guarded, so a test sets it while no delivery to this peer is under way.
    std::mutex                   mutex;
    std::vector<ManagerReceived>        received;
    std::vector<RouterCommand>   answers;
    // Runs inside the delivery, on the router's thread, before the message is recorded. A callback
    // that blocks therefore holds up the whole queue, which some tests use on purpose.
    std::function<void(const ManagerReceived &)> onMessage;
    wybi::SimpleWybHandler       handler;

    explicit ManagerPeer(const char *name)
    : handler(
          [this](wybip::WybHandler *, kuwb::Blob *message) {
              ManagerReceived r;
              EXPECT_EQ(0, MessageUtil::loadHeader(&r.header, *message));
              r.message = *message;
              // Both ids 0 mark a command answer, the same rule the entry uses for commands.
              // Answers are kept out of `received` so that `take` counts routed messages only:
              // after `serve` the peer has been sent command answers, yet `received` is still
              // empty.
              if (r.header.sessionId == 0 && r.header.requestId == 0) {
                  RouterCommand command;
                  EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&command, *message));
                  std::lock_guard<std::mutex> lock(mutex);
                  answers.push_back(command);
                  return 0;
              }
              // Called before the lock is taken. A callback may send into the manager, and with
              // inline processing that call can deliver to this same peer on this same thread;
              // holding the mutex here would then deadlock. It would also block `takeAll` for as
              // long as a callback waits.
              if (onMessage) {
                  onMessage(r);
              }
              std::lock_guard<std::mutex> lock(mutex);
              received.push_back(r);
              return 0;
          },
          name)
    {
    }

    // Hands over what arrived since the last call and leaves the list empty, so each message is
    // seen by one call only. It does not wait: a caller settles first, unless the messages were
    // delivered on its own thread or a log-off already waited for them.
    std::vector<ManagerReceived> takeAll()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<ManagerReceived>       all;
        all.swap(received);
        return all;
    }

    // For the common case of exactly one expected message. On a different count the test fails but
    // goes on: several messages give the last one, none gives a default header, so the checks that
    // follow fail on values rather than read past an empty list.
    ManagerReceived take()
    {
        std::vector<ManagerReceived> all = takeAll();
        EXPECT_EQ(1u, all.size()) << handler.name();
        return all.empty() ? ManagerReceived() : all.back();
    }
};

// The order of the members matters, since they are destroyed in reverse: the logger manager goes
// before the observer it publishes to, and the router manager goes before the blob factory and the
// logging. A test that uses handlers of its own must see to their order itself.
struct Fixture {
    kivl_TestObserver                    observer;
    std::unique_ptr<kivl_LoggerManager>  logging;
    kuwb::PooledBlobBufferFactory        factory{256};
    wybr::RouterManagerConfig            config;
    std::unique_ptr<wybr::RouterManager> managerPtr;
    ManagerPeer                                 client{"client"};
    ManagerPeer                                 server{"server"};

    Fixture()
    {
        // The thresholds are lowered to TRACE so that the INFO records and the routing log, which
        // tests count and compare, reach the observer along with the warnings.
        kivl_LoggerManagerConfiguration logConfig;
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0,
                                            0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        config.blobBufferFactory = &factory;
    }

    // Builds and starts the manager on the first call, so everything a test wants in `config` must
    // be set before that. Later changes to `config` take effect only after `managerPtr.reset()`
    // and another call. The creation has no lock: the first call has to come before other threads
    // use the fixture.
    wybr::RouterManager &manager()
    {
        if (!managerPtr) {
            managerPtr.reset(new wybr::RouterManager(config));
            EXPECT_EQ(0, managerPtr->start());
        }
        return *managerPtr;
    }

    // Every queue has processed what was queued before.
    void settle()
    {
        // The health callback runs once every queue has run its health event, and a queue takes
        // its events in order, so whatever was queued before this call has been routed on return.
        // What a handler queues while that work runs can land behind the health event and then
        // needs a second `settle`. With inline processing the post may precede the wait, which a
        // semaphore allows.
        kyrmt::Semaphore done;
        manager().reportHealth([&](int) { done.post(); });
        done.wait();
    }

    // Commands are carried out on the caller's thread, so the result is that of the command's
    // entry and no `settle` is needed before the next message. Tests send requests straight after
    // a logon or a registration.
    int command(ManagerPeer &peer, const RouterCommand &c)
    {
        kuwb::Blob message(&factory);
        EXPECT_EQ(0, wybi::CommandUtil::encodeCommand(&message, &factory, 0, 0, c));
        return manager().handleMessage(&peer.handler, &message);
    }

    // A failed ASSERT in this and the following helpers leaves the helper only; the test body
    // carries on and reports its own failures.
    void logon(ManagerPeer &peer)
    {
        RouterCommand c;
        c.makeLogon().makeLocalIdentification() = "me";
        ASSERT_EQ(0, command(peer, c));
    }

    void serve(ManagerPeer &peer, const char *url = "hv://svc")
    {
        logon(peer);
        RouterCommand c;
        c.makeRegisterAsUrlHandler().urls = {url};
        ASSERT_EQ(0, command(peer, c));
    }

    // Returns only after every queue has processed the log-off, so the cancels it causes can be
    // read at once. Called from inside a delivery it would not wait; see the test that does so.
    void logoff(ManagerPeer &peer)
    {
        RouterCommand c;
        c.makeLogoff();
        ASSERT_EQ(0, command(peer, c));
    }

    // Enters a message as if `from` had sent it. A result of 0 says that the entry accepted the
    // message, not that a router knew it: a request for a URL nobody serves also returns 0, and
    // its cancel response or log record comes later from the queue.
    int send(ManagerPeer &from, int opcode, std::uint32_t sid, std::uint32_t rid,
             std::uint16_t flags = 0, std::string_view url = "", int status = 0,
             const kuwb::Blob &options = kuwb::Blob())
    {
        kuwb::Blob message(&factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(&message, static_cast<std::uint8_t>(opcode), sid,
                                               rid, url, static_cast<std::uint8_t>(status),
                                               flags, options, kuwb::Blob()));
        return manager().handleMessage(&from.handler, &message);
    }

    int request(std::uint32_t sid, std::uint32_t rid, std::uint16_t flags = 0,
                const char *url = "hv://svc/x", const kuwb::Blob &options = kuwb::Blob())
    {
        return send(client, MessageHeader::e_REQUEST, sid, rid, flags, url, 0, options);
    }

    // Copies the matching records, so the result stays usable while logging goes on. Records
    // accumulate over the whole life of the fixture, so a count covers earlier steps too, and it
    // means something only once the queues have settled or stopped.
    std::vector<kivl_TestObserver::Publication> logged(const std::string &text) const
    {
        std::vector<kivl_TestObserver::Publication> found;
        for (const auto &p : observer.publications()) {
            if (p.message.find(text) != std::string::npos) {
                found.push_back(p);
            }
        }
        return found;
    }
};

// (number of queues, without a thread pool)
class RouterManagerModes : public Fixture,
                           public ::testing::TestWithParam<std::tuple<int, bool>> {
  protected:
    // `Fixture` is the first base, so `config` already exists here, and no manager has been built
    // yet. The parameters (4, true), for example, give four queues that are run by the delivering
    // thread itself.
    RouterManagerModes()
    {
        config.routing.numQueues = static_cast<std::uint32_t>(std::get<0>(GetParam()));
        config.noThreadPool      = std::get<1>(GetParam());
    }
};

// Takes one sessionless request, one session, two refused requests and two unroutable messages
// through the same manager. Each part leaves both peers' lists empty, which the next part's `take`
// depends on.
TEST_P(RouterManagerModes, RequestsAndAnswersTravelThroughRealCommands)
{
    serve(server);
    logon(client);
    ASSERT_EQ(0, request(0, 1));
    settle();
    ManagerReceived in = server.take();
    EXPECT_EQ(MessageHeader::e_REQUEST, in.header.opcode);
    // The response carries the ids the service received, not the client's: the router hands out
    // ids of its own and maps the answer back. That is why the client below sees its request id 1
    // again, whatever id the service saw.
    ASSERT_EQ(0, send(server, MessageHeader::e_RESPONSE, in.header.sessionId,
                      in.header.requestId, MessageHeader::e_FINAL));
    settle();
    ManagerReceived out = client.take();
    EXPECT_EQ(MessageHeader::e_RESPONSE, out.header.opcode);
    EXPECT_EQ(1u, out.header.requestId);

    // A session across every queue: its later requests and responses go to
    // all queues and the router that knows them acts.
    ASSERT_EQ(0, request(9, 1, MessageHeader::e_NEW_SESSION));
    ASSERT_EQ(0, request(9, 2));
    settle();
    std::vector<ManagerReceived> both = server.takeAll();
    ASSERT_EQ(2u, both.size());
    // Request id 0 with the close flag ends the session as a whole. Its two open requests
    // therefore bring the client one message rather than two, and no router record is left.
    ASSERT_EQ(0, send(server, MessageHeader::e_RESPONSE, both[0].header.sessionId, 0,
                      MessageHeader::e_CLOSE_SESSION));
    settle();
    EXPECT_EQ(9u, client.take().header.sessionId);
    EXPECT_EQ(0, manager().numRouterRecords());
    EXPECT_TRUE(logged("[WYB NOT ROUTED] ").empty());

    // What the client is told and what is logged for a request that cannot be delivered. A
    // malformed URL is final, with no flag set, while a URL without a handler is marked retryable,
    // since a handler may register later.
    struct Case {
        const char *url;
        int         status;
        int         flags;
        const char *line;
    } cases[] = {
        {"hv://", MessageHeader::e_INVALID_REQUEST, 0, "[WYB DROPPED MESSAGE] Received request "
                                                       "with bad URL.  Source: client"},
        {"hv://nobody/x", MessageHeader::e_CANCEL_SERVICE_NOT_FOUND,
         MessageHeader::e_CANCEL_RETRYABLE,
         "[WYB NO HANDLER] Couldn't find suitable handler for request.  Source: client"},
    };
    // Raised before each use, so the cases send 21 and 22, ids no earlier request here had. The
    // answer can then be matched to its request by id alone.
    std::uint32_t id = 20;
    for (const Case &c : cases) {
        ASSERT_EQ(0, request(0, ++id, 0, c.url));
        settle();
        ManagerReceived answer = client.take();
        EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, answer.header.opcode) << c.url;
        EXPECT_EQ(c.status, answer.header.status) << c.url;
        EXPECT_EQ(c.flags, answer.header.flags) << c.url;
        EXPECT_EQ(id, answer.header.requestId) << c.url;
        const auto lines = logged(c.line);
        ASSERT_EQ(1u, lines.size()) << c.url;
        EXPECT_EQ(kivl_Severity::e_WARN, lines[0].severity);
    }

    // Nobody knows them: logged, never answered.
    ASSERT_EQ(0, send(server, MessageHeader::e_RESPONSE, 0, 77, MessageHeader::e_FINAL));
    ASSERT_EQ(0, request(55, 1));
    settle();
    const auto notRouted = logged("[WYB NOT ROUTED] Message not handled by any router.");
    // Two records for two messages, even with four queues. The routers' counts for a broadcast are
    // added up and reported once; a report per queue would give eight.
    ASSERT_EQ(2u, notRouted.size());
    EXPECT_EQ(kivl_Severity::e_INFO, notRouted[0].severity) << "a response";
    EXPECT_EQ(kivl_Severity::e_WARN, notRouted[1].severity) << "a request";
    EXPECT_TRUE(client.takeAll().empty());
    EXPECT_TRUE(logged("Message handled by multiple routers").empty());
}

// Leaves one sessionless request and one session open, so that the log-off has something of both
// kinds to cancel.
TEST_P(RouterManagerModes, LogoffWaitsForEveryQueue)
{
    serve(server);
    logon(client);
    ASSERT_EQ(0, request(0, 1));
    ASSERT_EQ(0, request(4, 1, MessageHeader::e_NEW_SESSION));
    settle();
    ASSERT_EQ(2u, server.takeAll().size());
    logoff(client);
    // No settling: the log-off returned only after every router had run it.
    std::vector<ManagerReceived> cancels = server.takeAll();
    ASSERT_EQ(2u, cancels.size());
    for (const ManagerReceived &r : cancels) {
        EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, r.header.opcode);
    }
    EXPECT_EQ(0, manager().numRouterRecords());

    // The handler object still exists after the log-off, so the entry takes the request and
    // returns 0; the refusal comes on the queue. A new request goes to one queue only, hence a
    // single log line, and neither peer hears of it.
    ASSERT_EQ(0, request(0, 2));
    settle();
    EXPECT_EQ(1u, logged("Received request from logged off handler.  Handler: client").size());
    EXPECT_TRUE(client.takeAll().empty()) << "not answered";
    EXPECT_TRUE(server.takeAll().empty());
}

TEST_P(RouterManagerModes, HealthOfIdleQueuesIsSmall)
{
    // Written on a queue thread and read after `wait`; the semaphore orders the two, so no lock is
    // needed.
    int health = -1;
    kyrmt::Semaphore done;
    manager().reportHealth([&](int h) {
        health = h;
        done.post();
    });
    done.wait();
    // The age is capped at 100, so a value below that shows the event really ran in time rather
    // than having met the cap.
    EXPECT_GE(health, 0);
    EXPECT_LT(health, 100);
}

// One queue and four, each with queue threads and inline. A test in this suite must hold in all
// four settings and so cannot count on which thread makes a delivery.
INSTANTIATE_TEST_SUITE_P(Queues, RouterManagerModes,
                         ::testing::Values(std::make_tuple(1, false), std::make_tuple(4, false),
                                           std::make_tuple(1, true), std::make_tuple(4, true)));

// For tests that choose their own settings: nothing is built until the body first needs the
// manager, so `config` can still be changed at the top of each test.
struct RouterManagerTest : Fixture, ::testing::Test {};

TEST_F(RouterManagerTest, CommandsAndBadHeadersStayOnTheCallersThread)
{
    logon(client);
    // Read without the peer's lock: the answer was delivered on this thread, inside the `logon`
    // call. Were commands queued, this count could still be 0.
    ASSERT_EQ(1u, client.answers.size()) << "answered before handleMessage returned";
    EXPECT_EQ(RouterCommand::e_SUCCESS, client.answers[0].selectionId());
    // The ids decide, not the opcode or the URL: an ordinary request with ids 0/0 takes the
    // command path. It does not decode as a command, but the entry still returns 0 and an answer
    // is delivered.
    ASSERT_EQ(0, send(client, MessageHeader::e_REQUEST, 0, 0, 0, "hv://svc/x"))
        << "both ids 0: a command";
    EXPECT_EQ(2u, client.answers.size()) << "the undecodable command is answered at once";

    kuwb::Blob truncated(&factory);
    // Ten bytes are too few for a header. The parse result is -1, and the entry turns it into -1 *
    // 10 - 1 = -11. Nothing is queued, so the `settle` below finds no routing record.
    truncated.setLength(10);
    EXPECT_EQ(-11, manager().handleMessage(&client.handler, &truncated));
    settle();
    EXPECT_TRUE(logged("[WYB NOT ROUTED]").empty()) << "nothing was queued";
}

TEST_F(RouterManagerTest, NewRequestsGoRoundRobinAndGroupsStayTogether)
{
    config.routing.numQueues            = 4;
    config.routing.requestGroupsEnabled = true;
    serve(server);
    logon(client);
    // Four requests over four queues leave one on each, whichever queue the turn starts with, so
    // the check does not depend on requests sent earlier. The counts may be read only while the
    // queues are idle, hence the `settle` before them.
    for (std::uint32_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(0, request(0, i));
    }
    settle();
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(1, manager().numRequests(q)) << "queue " << q;
    }
    server.takeAll();

    // Two requests of one group land on one queue.
    kuwb::Blob group(&factory);
    // At word 1, one word long: the padded string "grp".
    std::string content{1, 1, 0, 0, 'g', 'r', 'p', 1};
    ASSERT_EQ(0, MessageUtil::appendOption(&group, 34, content.data(),
                                           static_cast<int>(content.size())));
    // With request groups enabled, both requests carry the same group, so its hash sends them to
    // one queue, outside the turn.
    ASSERT_EQ(0, request(0, 11, 0, "hv://svc/x", group));
    ASSERT_EQ(0, request(0, 12, 0, "hv://svc/x", group));
    settle();
    int withTwo = 0;
    for (int q = 0; q < 4; ++q) {
        // Every queue already holds one request, so the group's queue must hold 1 + 2 = 3. Had the
        // two been spread by turn, two queues would hold 2 each and none 3, and the count would
        // stay 0.
        withTwo += manager().numRequests(q) == 3 ? 1 : 0;
    }
    EXPECT_EQ(1, withTwo) << "one queue holds both requests of the group";
}

TEST_F(RouterManagerTest, SlowEventsAreLoggedFromTheThreshold)
{
    // At 0 an event of any duration reaches the threshold, so the request and the health report
    // made by `settle` are both logged, however quick they were. No service is registered: a
    // request without a handler is timed all the same.
    config.slowProcessingThreshold = 0;
    logon(client);
    ASSERT_EQ(0, request(0, 1));
    settle();
    EXPECT_FALSE(logged(" (transformed) from client took ").empty());
    EXPECT_FALSE(logged("Processing report health took").empty());

    // The manager has to be built anew to take the other threshold, and the observer is cleared so
    // that the first half's lines are not found again. The client logs on once more because its
    // first logon was with the manager that is gone.
    managerPtr.reset();
    observer.clear();
    config.slowProcessingThreshold = INT64_MAX;
    logon(client);
    ASSERT_EQ(0, request(0, 1));
    settle();
    EXPECT_TRUE(logged("Processing ").empty());
}

TEST_F(RouterManagerTest, HealthOfAHeldQueueIsCappedAt100)
{
    // One queue, so the health event has to wait behind the held request. The delivery must run on
    // a queue thread: with inline processing, `request` itself would block in the callback and
    // `release` would never be posted.
    config.routing.numQueues = 1;
    serve(server);
    logon(client);
    kyrmt::Semaphore held, release;
    server.onMessage = [&](const ManagerReceived &) {
        held.post();
        release.wait();
    };
    ASSERT_EQ(0, request(0, 1));
    // Waits until the queue thread is inside the delivery. Only then is the health event sure to
    // be stuck behind it for the whole sleep.
    held.wait();
    int              health = -1;
    kyrmt::Semaphore done;
    manager().reportHealth([&](int h) {
        health = h;
        done.post();
    });
    // The event is at least 250 ms old when it runs, and the report must still say 100. The
    // release has to come before `done.wait()`, since the callback cannot run while the queue is
    // held.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    release.post();
    done.wait();
    EXPECT_EQ(100, health);
}

TEST_F(RouterManagerTest, LogoffInsideACallbackDoesNotHang)
{
    // The log-off arrives on the only queue's own thread. Waiting for that queue there would never
    // end, as the queue cannot go on until the callback returns; the manager queues it without
    // waiting and logs an error.
    config.routing.numQueues = 1;
    serve(server);
    logon(client);
    server.onMessage = [&](const ManagerReceived &) {
        RouterCommand c;
        c.makeLogoff();
        kuwb::Blob message(&factory);
        wybi::CommandUtil::encodeCommand(&message, &factory, 0, 0, c);
        // Uses the pointer directly rather than `manager()`, which could build a manager and is
        // meant for the test's own thread.
        managerPtr->handleMessage(&server.handler, &message);
    };
    // Marked retryable, so the service's log-off does not simply end the request: the router may
    // offer it to another handler. There is none, so the client gets a cancel response.
    ASSERT_EQ(0, request(0, 1, MessageHeader::e_RETRYABLE));
    settle();   // the request ran, and queued the log-off
    settle();   // the log-off ran
    EXPECT_EQ(1u, logged("Handler logged off from inside a router callback").size());
    EXPECT_EQ(kivl_Severity::e_ERROR,
              logged("Handler logged off from inside a router callback").at(0).severity);
    ManagerReceived answer = client.take();
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, answer.header.opcode)
        << "the log-off ran after the delivery; nobody else can take it";
    EXPECT_EQ(0, manager().numRouterRecords());
}

TEST_F(RouterManagerTest, InlineAnswersFromInsideADeliveryAreRoutedBeforeTheCallReturns)
{
    // Without threads a request is routed inside `handleMessage`. The service's response then
    // enters the manager again from within that routing, and must be routed before the outer call
    // returns.
    config.noThreadPool      = true;
    config.routing.numQueues = 4;
    serve(server);
    logon(client);
    server.onMessage = [&](const ManagerReceived &r) {
        kuwb::Blob response(&factory);
        MessageUtil::buildResponse(&response, r.header.sessionId, r.header.requestId,
                                   MessageHeader::e_FINAL, kuwb::Blob(), kuwb::Blob());
        EXPECT_EQ(0, managerPtr->handleMessage(&server.handler, &response));
    };
    for (std::uint32_t i = 1; i <= 4; ++i) {
        // No `settle` on purpose: the client's response has to be there already. Four requests go
        // once round the four queues, so each queue takes its turn at answering from inside a
        // delivery.
        ASSERT_EQ(0, request(0, i));
        ManagerReceived answer = client.take();
        EXPECT_EQ(MessageHeader::e_RESPONSE, answer.header.opcode) << i;
        EXPECT_EQ(i, answer.header.requestId);
    }
    EXPECT_EQ(0, manager().numRouterRecords());
    EXPECT_TRUE(logged("[WYB NOT ROUTED]").empty());
}

TEST_F(RouterManagerTest, TimeoutsAndGroupChecksAreDrivenThroughEveryQueue)
{
    config.routing.timeoutsEnabled      = true;
    config.routing.requestGroupsEnabled = true;
    serve(server);
    logon(client);
    kuwb::Blob timeout(&factory);
    const char seconds[] = {0, 0, 0, 1};
    ASSERT_EQ(0, MessageUtil::appendOption(&timeout, 37, seconds, 4));
    ASSERT_EQ(0, request(0, 1, 0, "hv://svc/x", timeout));
    settle();
    server.takeAll();
    // Passes a time far ahead as the present, so the request's time-out has passed without any
    // waiting, and without a scheduler to drive the check. Half of the range still leaves room to
    // add an interval without overflow.
    manager().checkTimeouts(INT64_MAX / 2);
    settle();
    ManagerReceived cancel = server.take();
    // One expiry has two effects: the service is told to stop, and the client gets its answer with
    // the time-out status. The record is dropped with them, so a late response would find nothing.
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, cancel.header.opcode);
    ManagerReceived answer = client.take();
    EXPECT_EQ(MessageHeader::e_TIMEOUT, answer.header.status);
    EXPECT_EQ(0, manager().numRouterRecords());
}

TEST_F(RouterManagerTest, ClocksRunOnlyWithASchedulerAndWhatTheyServe)
{
    // Local to the test, so it is gone before the fixture's manager would be. Every manager that
    // uses it is therefore reset inside the loop, and the last one, which the fixture destroys, is
    // built without a scheduler.
    kemmt::TimerEventScheduler scheduler;   // not started: nothing fires
    struct Case {
        bool groups;
        bool timeouts;
        bool health;
        int  clocks;
    } cases[] = {
        {false, false, false, 0},
        {true, false, false, 1},
        {false, true, false, 1},
        {false, false, true, 1},
        {true, true, true, 3},
    };
    // Each feature that is on adds one clock of its own, which makes (true, true, true) three. The
    // command handler's health check counts as on once `commandTimes` holds a value, whatever the
    // routing options say.
    for (const Case &c : cases) {
        config.timerEventScheduler          = &scheduler;
        config.routing.requestGroupsEnabled = c.groups;
        config.routing.timeoutsEnabled      = c.timeouts;
        if (c.health) {
            config.routing.commandTimes = wybr::RouterManager_CommandTimes{10, 20, 30, -1};
        }
        else {
            config.routing.commandTimes.reset();
        }
        manager();
        EXPECT_EQ(c.clocks, scheduler.numClocks()) << c.groups << c.timeouts << c.health;
        // Checked before the manager is destroyed: `stop` itself must cancel the clocks, not only
        // the destructor. The reset then lets the next case build a manager from its own settings.
        managerPtr->stop();
        EXPECT_EQ(0, scheduler.numClocks()) << "stop cancels them";
        managerPtr.reset();
    }
    config.timerEventScheduler          = nullptr;
    config.routing.requestGroupsEnabled = true;
    config.routing.timeoutsEnabled      = true;
    manager();
    EXPECT_EQ(0, scheduler.numClocks()) << "no scheduler, no clock";
}

// One random conversation between a client and a service through a router
// manager: sessionless requests, sessions and their requests, partial and
// final responses, session closes, cancel responses (some retryable),
// client cancels, and answers whose ids no router knows.  The trace is
// what each peer received, in order, and the router's outcome records.
std::vector<std::string> conversation(int numQueues, bool threads, unsigned seed)
{
    // The steps depend on the seed and also on what the peers received, since `open` decides which
    // branch is taken and how many numbers are drawn. Two runs with one seed stay alike only while
    // the managers behave alike; one difference changes everything after it.
    Fixture f;
    f.config.routing.numQueues = static_cast<std::uint32_t>(numQueues);
    f.config.noThreadPool      = !threads;
    f.serve(f.server);
    f.logon(f.client);
    std::mt19937             random(seed);
    std::vector<std::string> trace;
    std::vector<std::uint32_t> sessions;     // client session ids opened
    std::vector<ManagerReceived> open;       // requests the service holds
    std::uint32_t nextRequest = 1, nextSession = 1;
    // The service's entries hold the ids the router gave out. They match across queue counts
    // because the queues take them from one counter and each step is settled before the next.
    auto record = [&](const char *peer, const ManagerReceived &r) {
        const MessageHeader &h = r.header;
        trace.push_back(std::string(peer) + " op " + std::to_string(h.opcode) + " ids "
                        + std::to_string(h.sessionId) + "/" + std::to_string(h.requestId)
                        + " flags " + std::to_string(h.flags) + " status "
                        + std::to_string(h.status));
    };
    // Reads the service first and the client second, always after the queues are idle. The order
    // in which two threads delivered to different peers thus never shows in the trace, only the
    // order within each peer.
    auto collect = [&] {
        f.settle();
        for (const ManagerReceived &r : f.server.takeAll()) {
            record("server", r);
            if (r.header.opcode == MessageHeader::e_REQUEST) {
                open.push_back(r);
            }
        }
        for (const ManagerReceived &r : f.client.takeAll()) {
            record("client", r);
        }
    };
    for (int step = 0; step < 300; ++step) {
        // A branch that cannot act passes its draw on. A 4 without any session becomes a service
        // answer, and with no open request either, a client cancel; a 9 is always a cancel. Before
        // the first request is made such a step sends nothing.
        const int what = int(random() % 10);
        if (what < 3) {
            EXPECT_EQ(0, f.request(0, nextRequest++,
                                   random() % 2 ? MessageHeader::e_RETRYABLE : 0));
        }
        else if (what == 3) {
            sessions.push_back(nextSession);
            EXPECT_EQ(0, f.request(nextSession++, 1, MessageHeader::e_NEW_SESSION));
        }
        else if (what == 4 && !sessions.empty()) {
            // Sessions are never taken off the list, so this also sends requests into sessions the
            // service has closed. Those have to come out as not routed with any number of queues.
            EXPECT_EQ(0, f.request(sessions[random() % sessions.size()], nextRequest++));
        }
        else if (what <= 7 && !open.empty()) {
            // Entries leave `open` only when the service answers them for good. A request the
            // client cancelled, or another of a session already closed, can still be picked, so
            // late answers are part of the mix.
            const std::size_t    pick = random() % open.size();
            const MessageHeader &h    = open[pick].header;
            const int            kind = int(random() % 4);
            if (kind == 0) {   // partial: the request stays open
                EXPECT_EQ(0, f.send(f.server, MessageHeader::e_RESPONSE, h.sessionId,
                                    h.requestId));
            }
            else if (kind == 1) {
                EXPECT_EQ(0, f.send(f.server, MessageHeader::e_RESPONSE, h.sessionId,
                                    h.requestId, MessageHeader::e_FINAL));
            }
            else if (kind == 2 && h.sessionId != 0) {
                // Closing needs a session: a draw of 2 for a sessionless request falls to the
                // cancel response below, like a 3.
                EXPECT_EQ(0, f.send(f.server, MessageHeader::e_RESPONSE, h.sessionId, 0,
                                    MessageHeader::e_CLOSE_SESSION));
            }
            else {
                EXPECT_EQ(0, f.send(f.server, MessageHeader::e_CANCEL_RESPONSE, h.sessionId,
                                    h.requestId,
                                    random() % 2 ? MessageHeader::e_CANCEL_RETRYABLE : 0, "",
                                    MessageHeader::e_REQUEST_CANCELLED));
            }
            if (kind != 0) {
                open.erase(open.begin() + std::ptrdiff_t(pick));
            }
        }
        else if (what == 8) {
            // Answers no router knows: unknown ids of both kinds.
            EXPECT_EQ(0, f.send(f.server, MessageHeader::e_RESPONSE, 0, 900000 + step,
                                MessageHeader::e_FINAL));
            EXPECT_EQ(0, f.send(f.server, MessageHeader::e_CANCEL_RESPONSE, 800000 + step, 1));
        }
        else if (nextRequest > 1) {
            // Picks an id from 1 to `nextRequest` - 1: with `nextRequest` 4, one of 1, 2 and 3.
            // The condition above keeps the modulus from being 0. The id may belong to a request
            // that was answered long ago.
            EXPECT_EQ(0, f.send(f.client, MessageHeader::e_CANCEL_REQUEST, 0,
                                1 + std::uint32_t(random() % (nextRequest - 1))));
        }
        collect();
    }
    // Appended after the last step, as totals of the run: two runs are equal only if they also
    // agree on how many messages were dropped, unhandled or not routed.
    for (const char *text : {"[WYB NOT ROUTED] ", "Message handled by multiple routers",
                             "[WYB DROPPED MESSAGE] ", "[WYB NO HANDLER] "}) {
        trace.push_back(std::string(text) + std::to_string(f.logged(text).size()));
    }
    return trace;
}

TEST(RouterManagerAnswers, GoToTheQueueThatOwnsTheirRequestWithTheOutcomeOfAllQueues)
{
    // Processed inline, one queue gives the plain outcome: every message is
    // seen by the one router there is.  Four queues, whose routers each
    // know only their own requests and get a handler's answers alone when
    // the owner is known, must give the same trace, message for message.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::vector<std::string> plain  = conversation(1, false, seed);
        const std::vector<std::string> queues = conversation(4, false, seed);
        // The size is checked first so that the index below stays within both traces. The loop
        // stops at the first differing entry, because after a difference the two conversations no
        // longer draw the same steps.
        ASSERT_EQ(plain.size(), queues.size());
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_EQ(plain[i], queues[i]) << "step " << i;
        }
    }
    // With threads the same conversation, settled after every step: the
    // same trace again, on one queue (whose messages for every queue
    // complete where they are processed) as on four.
    const std::vector<std::string> plain    = conversation(1, false, 4);
    const std::vector<std::string> threaded = conversation(4, true, 4);
    EXPECT_EQ(plain, threaded);
    EXPECT_EQ(plain, conversation(1, true, 4));
}

// Requesters on threads of their own send sessionless requests at once;
// the service answers each with up to two partial responses and a final
// one (the status numbers them), all inside its delivery, all later from
// a thread of its own, or the first inside and the rest later.  Every
// requester must get every response to its own requests exactly once, in
// the order the service sent them, and nothing else.
void manyRequesters(int numQueues, std::uint32_t poolSetting, unsigned seed)
{
    SCOPED_TRACE(::testing::Message() << numQueues << " queues, setting " << poolSetting
                                      << ", seed " << seed);
    // 4 * 150 = 600 requests, each with exactly one final response; the wait below counts up to
    // that number.
    const int k_REQUESTERS = 4, k_REQUESTS = 150;
    Fixture   f;
    f.config.routing.numQueues = static_cast<std::uint32_t>(numQueues);
    f.config.queuePoolSetting  = poolSetting;

    // The part of an answer still to be sent. With a count of 3 and the first response sent inside
    // the delivery, `first` becomes 2: statuses 2 and 3 follow later, and 3 carries the final flag
    // because it equals `count`.
    struct Answer {
        std::uint32_t sessionId, requestId;
        int           first, count;   // statuses first..count, the last final
    };
    std::mutex              serviceMutex;
    std::condition_variable serviceWake;
    std::vector<Answer>     later;
    bool                    closing = false;
    std::mt19937            random(seed);
    // `answer` must name the service as the sender but is defined before the handler, whose own
    // callback uses it. The pointer is set before the first command goes out, so no answer can
    // find it null.
    wybi::SimpleWybHandler *servicePtr = nullptr;

    auto answer = [&](const Answer &a, int status) {
        kuwb::Blob message(&f.factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(
                         &message, MessageHeader::e_RESPONSE, a.sessionId, a.requestId, "",
                         static_cast<std::uint8_t>(status),
                         status == a.count ? MessageHeader::e_FINAL : 0, kuwb::Blob(),
                         kuwb::Blob()));
        EXPECT_EQ(0, f.manager().handleMessage(servicePtr, &message));
    };
    wybi::SimpleWybHandler service(
        [&](wybip::WybHandler *, kuwb::Blob *message) {
            MessageHeader header;
            EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
            if (header.opcode != MessageHeader::e_REQUEST) {
                return 0;   // command answers
            }
            Answer a{header.sessionId, header.requestId, 1, 0};
            int    inside;
            {
                // Deliveries from several queues share the generator and the draws, so they are
                // made under the lock. It is released before any answer is sent: no delivery holds
                // it while it is inside the manager.
                std::lock_guard<std::mutex> lock(serviceMutex);
                a.count = 1 + static_cast<int>(random() % 3);
                const int how = static_cast<int>(random() % 3);
                // All inside, none inside, or just the first. With a count of 1 the last choice
                // already sends the final response, and nothing is left for the other thread.
                inside        = how == 0 ? a.count : how == 1 ? 0 : 1;
            }
            for (int status = 1; status <= inside; ++status) {
                answer(a, status);
            }
            if (inside < a.count) {
                // Handed over only after the inside part has been sent. Were it queued earlier,
                // the answering thread could overtake this delivery, and the requester would see
                // status 2 before 1.
                a.first = inside + 1;
                std::lock_guard<std::mutex> lock(serviceMutex);
                later.push_back(a);
                serviceWake.notify_one();
            }
            return 0;
        },
        "service");
    servicePtr = &service;
    std::thread answering([&] {
        std::unique_lock<std::mutex> lock(serviceMutex);
        for (;;) {
            // The thread ends only when it is told to close and the list is empty, so work handed
            // over before closing is still sent.
            serviceWake.wait(lock, [&] { return closing || !later.empty(); });
            if (later.empty()) {
                return;
            }
            // Takes the whole list and answers without the lock, so that deliveries can add to the
            // list meanwhile. One thread sends the batch in order, which keeps the statuses of
            // each request in sequence.
            std::vector<Answer> batch;
            batch.swap(later);
            lock.unlock();
            for (const Answer &a : batch) {
                for (int status = a.first; status <= a.count; ++status) {
                    answer(a, status);
                }
            }
            lock.lock();
        }
    });

    struct Got {
        std::uint32_t requestId;
        int           status;
        bool          final;
    };
    // Sized once, so each handler's element stays where it is while others are filled. Responses
    // to one requester can come from different queue threads, hence a mutex for each. Mutexes and
    // handlers are held by pointer: a mutex cannot be moved, and the manager is given the
    // handlers' addresses.
    std::vector<std::vector<Got>>                        got(k_REQUESTERS);
    std::vector<std::unique_ptr<std::mutex>>             gotMutex;
    std::vector<std::unique_ptr<wybi::SimpleWybHandler>> requesters;
    std::atomic<int>                                     finals{0};
    kyrmt::Semaphore                                     allDone;
    for (int r = 0; r < k_REQUESTERS; ++r) {
        gotMutex.emplace_back(new std::mutex);
        requesters.emplace_back(new wybi::SimpleWybHandler(
            [&, r](wybip::WybHandler *, kuwb::Blob *message) {
                MessageHeader header;
                EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
                if (header.sessionId == 0 && header.requestId == 0) {
                    return 0;   // command answers
                }
                EXPECT_EQ(MessageHeader::e_RESPONSE, header.opcode);
                const bool final = (header.flags & MessageHeader::e_FINAL) != 0;
                {
                    std::lock_guard<std::mutex> lock(*gotMutex[r]);
                    got[r].push_back({header.requestId, header.status, final});
                }
                if (final && ++finals == k_REQUESTERS * k_REQUESTS) {
                    allDone.post();
                }
                return 0;
            },
            "requester"));
    }
    auto command = [&](wybip::WybHandler *from, const RouterCommand &c) {
        kuwb::Blob message(&f.factory);
        EXPECT_EQ(0, wybi::CommandUtil::encodeCommand(&message, &f.factory, 0, 0, c));
        EXPECT_EQ(0, f.manager().handleMessage(from, &message));
    };
    RouterCommand logon;
    logon.makeLogon().makeLocalIdentification() = "me";
    // Logon and registration are complete before any requester sends, so no request can find the
    // URL without a handler.
    command(&service, logon);
    RouterCommand registration;
    registration.makeRegisterAsUrlHandler().urls = {"hv://svc"};
    command(&service, registration);
    for (auto &requester : requesters) {
        command(requester.get(), logon);
    }

    std::vector<std::thread> sending;
    for (int r = 0; r < k_REQUESTERS; ++r) {
        sending.emplace_back([&, r] {
            // Every requester uses the same ids 1 to 150. A response delivered to the wrong
            // requester would therefore show up as a duplicate or a gap, not as an unknown id.
            for (std::uint32_t id = 1; id <= k_REQUESTS; ++id) {
                kuwb::Blob message(&f.factory);
                EXPECT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 0, id,
                                                       "hv://svc/x", 0, 0, kuwb::Blob(),
                                                       kuwb::Blob()));
                EXPECT_EQ(0, f.manager().handleMessage(requesters[r].get(), &message));
            }
        });
    }
    for (std::thread &t : sending) {
        t.join();
    }
    // Bounds the wait, so a lost response fails the count below after two minutes instead of
    // hanging the run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (finals.load() < k_REQUESTERS * k_REQUESTS
           && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(k_REQUESTERS * k_REQUESTS, finals.load());
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // Set under the lock the answering thread checks its condition with, so the notification
        // cannot fall between that check and the wait. The thread is joined before the manager
        // goes, since it sends into it.
        closing = true;
        serviceWake.notify_one();
    }
    answering.join();
    f.settle();
    // Destroyed here by hand, for two reasons. The handlers are declared after the fixture and
    // would be destroyed before its manager; and once the manager is gone no queue thread writes
    // to `got`, which is read below without the locks.
    f.managerPtr.reset();

    for (int r = 0; r < k_REQUESTERS; ++r) {
        SCOPED_TRACE(r);
        std::map<std::uint32_t, std::vector<int>> statuses;
        std::map<std::uint32_t, int>              finalsOf;
        for (const Got &g : got[r]) {
            EXPECT_EQ(0, finalsOf[g.requestId]) << "nothing after the final of " << g.requestId;
            statuses[g.requestId].push_back(g.status);
            finalsOf[g.requestId] += g.final;
        }
        ASSERT_EQ(std::size_t(k_REQUESTS), statuses.size());
        for (const auto &[id, seen] : statuses) {
            EXPECT_TRUE(id >= 1 && id <= std::uint32_t(k_REQUESTS)) << id;
            // The statuses must be exactly 1 up to the number received. Receiving 1 and 3 is
            // compared with 1 and 2 and fails, as does a repeated 1; with the single final
            // required to come last, that excludes loss, repetition and wrong order.
            std::vector<int> expected;
            for (int status = 1; status <= static_cast<int>(seen.size()); ++status) {
                expected.push_back(status);
            }
            EXPECT_EQ(expected, seen) << "request " << id;
            EXPECT_EQ(1, finalsOf[id]) << "request " << id;
        }
    }
}

// A service answers each request inside its delivery with a partial and a
// final response, while the first delivery is held until every request is
// queued behind it.  What the peers received and the routing log wrote, in
// order: with one queue the routing log's lines too (their figures and
// durations left out); with several, which run at once, what each request's
// queue saw (requests go to the queues by turn), queue after queue.  With
// statistics the answers travel as queue events; without, as the queue's
// own calls.  With `cancels`, the client sends that many cancels of ids no
// router knows inside each partial response's delivery, from inside the
// routing of a queue's own call: more than the own calls' ring keeps
// spare, so that some go as events.
std::vector<std::string> insideAnswerTrace(int           queues,
                                           std::uint32_t setting,
                                           bool          statistics,
                                           int           cancels = 0)
{
    const std::uint32_t k_REQUESTS = 40;
    // Declared before the fixture and so destroyed after its manager, which may hold a statistics
    // context made from it.
    moxst::StatContext  root(moxst::StatContextConfiguration("Root"));
    Fixture             f;
    f.config.routing.numQueues = static_cast<std::uint32_t>(queues);
    f.config.queuePoolSetting  = setting;
    if (statistics) {
        f.config.statContext = &root;
    }
    std::mutex               mutex;
    std::vector<std::string> trace;
    std::atomic<bool>        gate{false};
    std::atomic<int>         finals{0};
    f.serve(f.server);
    f.logon(f.client);
    f.server.onMessage = [&](const ManagerReceived &r) {
        // Each queue's thread waits here in its first delivery until the test has queued all the
        // requests. That makes the order of the trace certain: every answer is made while the
        // later requests are already waiting.
        while (!gate.load()) {
            std::this_thread::yield();
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The client's request id, from the URL: the service sees the
            // router's ids, which the queues take from one counter.
            trace.push_back("service " + std::string(r.header.url.substr(r.header.url.rfind('/') + 2)));
        }
        // A partial response and then the final one, both sent before the delivery returns. In the
        // client's entries they end in "/0" and "/1", the flags as received.
        for (std::uint16_t flags : {std::uint16_t(0), std::uint16_t(MessageHeader::e_FINAL)}) {
            kuwb::Blob response(&f.factory);
            MessageUtil::buildResponse(&response, r.header.sessionId, r.header.requestId, flags,
                                       kuwb::Blob(), kuwb::Blob());
            EXPECT_EQ(0, f.managerPtr->handleMessage(&f.server.handler, &response));
        }
    };
    f.client.onMessage = [&](const ManagerReceived &r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            trace.push_back("client " + std::to_string(r.header.requestId) + "/"
                            + std::to_string(r.header.flags));
        }
        if (!(r.header.flags & MessageHeader::e_FINAL)) {
            // Sent only from the partial response's delivery, so a request brings `cancels` of
            // them once. The offset of 100000 keeps the ids clear of the requests' own 1 to 40.
            for (int k = 0; k < cancels; ++k) {
                kuwb::Blob cancel(&f.factory);
                EXPECT_EQ(0, MessageUtil::buildMessage(&cancel, MessageHeader::e_CANCEL_REQUEST,
                                                       0, 100000 + r.header.requestId, "", 0, 0,
                                                       kuwb::Blob(), kuwb::Blob()));
                EXPECT_EQ(0, f.managerPtr->handleMessage(&f.client.handler, &cancel));
            }
        }
        finals += (r.header.flags & MessageHeader::e_FINAL) ? 1 : 0;
    };
    for (std::uint32_t i = 1; i <= k_REQUESTS; ++i) {
        const std::string url = "hv://svc/x" + std::to_string(i);
        EXPECT_EQ(0, f.request(0, i, 0, url.c_str()));
    }
    gate.store(true);
    EXPECT_TRUE([&] {
        // Gives up after 20000 sleeps of a millisecond, about 20 seconds or somewhat more, so that
        // a lost response ends in a failure.
        for (int i = 0; i < 20000 && finals.load() < int(k_REQUESTS); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return finals.load() == int(k_REQUESTS);
    }());
    f.settle();
    EXPECT_EQ(0, f.manager().numRouterRecords());
    // Stopped before the log is read, so the routing log is complete and no queue adds to it while
    // it is copied.
    f.manager().stop();
    // Every stray cancel is reported once: 40 requests with 12 cancels each give 480 records, and
    // without cancels there must be none.
    EXPECT_EQ(std::size_t(k_REQUESTS) * cancels, f.logged("[WYB NOT ROUTED]").size());
    // Requests go to the queues by turn, so those with the same number modulo `queues` share a
    // queue. With four queues "service 5" and "client 5/0" both give 5 % 4 = 1; the conversion
    // stops at the slash. The stable sort groups the entries and keeps the order within each
    // group. The log lines are left out here, as the queues write them in no fixed order.
    if (queues > 1) {
        // Stable by the number after the first word: each queue's own order.
        const auto queueOf = [queues](const std::string &entry) {
            return std::stoi(entry.substr(entry.find(' ') + 1)) % queues;
        };
        std::stable_sort(trace.begin(), trace.end(),
                         [&](const std::string &a, const std::string &b) {
                             return queueOf(a) < queueOf(b);
                         });
        return trace;
    }
    for (const auto &p : f.observer.publications()) {
        // The routing log, all written on the queue's thread (the entry's
        // trace lines of the requests race it).
        if (p.category == "WYB.R.ROUTER") {
            // Up to the duration, whose unit follows its size.
            std::string line;
            // Digits become '#', because ids and sizes differ between runs, and the text ends
            // before the duration. A message without " took " is kept whole, since the search then
            // returns the largest position.
            for (char c : p.message.substr(0, p.message.find(" took "))) {
                line += (c >= '0' && c <= '9') ? '#' : c;
            }
            trace.push_back(p.category + " " + line);
        }
    }
    return trace;
}

TEST(RouterManagerAnswers, AnswersInsideDeliveriesKeepTheirPlaceBehindWhatWaits)
{
    // One queue: every request waits behind the held first one, so each
    // answer comes after every request; four queues, by turn, give the
    // same on each queue's own share.  Answers as events and as own calls
    // read the same, to the last log line.
    for (int queues : {1, 4}) {
        for (std::uint32_t setting : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << queues << " queues, setting " << setting);
            // The run without statistics, whose answers are the queue's own calls, is compared
            // with the run whose answers travel as events. Either path may be changed as long as
            // peers and log cannot tell them apart.
            const std::vector<std::string> own = insideAnswerTrace(queues, setting, false);
            EXPECT_EQ(insideAnswerTrace(queues, setting, true), own);
            if (queues == 1) {
                EXPECT_EQ(insideAnswerTrace(queues, setting, true, 12),
                          insideAnswerTrace(queues, setting, false, 12));
                std::vector<std::string> expected;
                for (int i = 1; i <= 40; ++i) {
                    expected.push_back("service " + std::to_string(i));
                }
                // All 40 service entries come before the first client entry: the answers to
                // request 1 were made while requests 2 to 40 already waited, and so take their
                // place behind them.
                for (int i = 1; i <= 40; ++i) {
                    expected.push_back("client " + std::to_string(i) + "/0");
                    expected.push_back("client " + std::to_string(i) + "/1");
                }
                // The expected part is 40 + 2 * 40 = 120 entries, and the routing log's lines
                // follow it in `own`. The check must stop the test when there are fewer, or the
                // range below would run past the end.
                ASSERT_GE(own.size(), expected.size());
                EXPECT_EQ(expected, std::vector<std::string>(own.begin(),
                                                             own.begin() + expected.size()));
            }
        }
    }
}

TEST(RouterManagerAnswers, ManyRequestersGetEachOwnResponseOnceAndInOrder)
{
    // One queue and four; a thread per queue and the thread pool's threads
    // shared through serial job queues.
    unsigned seed = 1;
    // Four runs with seeds 1 to 4, so each setting also gets its own mix of answers inside and
    // outside the delivery.
    for (int queues : {1, 4}) {
        for (std::uint32_t setting : {0u, 1u}) {
            manyRequesters(queues, setting, seed++);
        }
    }
}

// A service answers inside its delivery (entering the manager from its own
// queue thread) while requesters on other threads send, and the manager is
// destroyed as soon as the last request is in: the answers still being made
// race the destructor.  Each request gets at most its one response, and
// the manager goes without waiting on itself (the sanitizers watch the
// entry that answers take without the read lock).
TEST(RouterManagerAnswers, AnswersInsideDeliveriesWhileTheManagerGoesAway)
{
    const int k_REQUESTERS = 3, k_REQUESTS = 60;
    for (int queues : {1, 4}) {
        for (std::uint32_t setting : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << queues << " queues, setting " << setting);
            Fixture f;
            f.config.routing.numQueues = static_cast<std::uint32_t>(queues);
            f.config.queuePoolSetting  = setting;
            wybi::SimpleWybHandler *servicePtr = nullptr;
            wybi::SimpleWybHandler  service(
                [&](wybip::WybHandler *source, kuwb::Blob *message) {
                    MessageHeader header;
                    EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
                    if (header.opcode != MessageHeader::e_REQUEST) {
                        return 0;   // command answers
                    }
                    kuwb::Blob response(&f.factory);
                    EXPECT_EQ(0, MessageUtil::buildResponse(&response, header.sessionId,
                                                            header.requestId,
                                                            MessageHeader::e_FINAL,
                                                            kuwb::Blob(), kuwb::Blob()));
                    // Answers through `source`, the router that made the delivery, and not through
                    // the fixture. `reset` clears the pointer before it destroys the object, so
                    // `f.manager()` would find it null during the destruction and build a second
                    // manager. The result is passed on unchecked, because an answer may be refused
                    // once the queues stop.
                    return source->handleMessage(servicePtr, &response);
                },
                "service");
            servicePtr = &service;
            std::mutex                                           gotMutex;
            std::vector<std::map<std::uint32_t, int>>            got(k_REQUESTERS);
            std::vector<std::unique_ptr<wybi::SimpleWybHandler>> requesters;
            for (int r = 0; r < k_REQUESTERS; ++r) {
                requesters.emplace_back(new wybi::SimpleWybHandler(
                    [&got, &gotMutex, r](wybip::WybHandler *, kuwb::Blob *message) {
                        MessageHeader header;
                        EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
                        if (header.sessionId == 0 && header.requestId == 0) {
                            return 0;   // command answers
                        }
                        EXPECT_EQ(MessageHeader::e_RESPONSE, header.opcode);
                        std::lock_guard<std::mutex> lock(gotMutex);
                        ++got[r][header.requestId];
                        return 0;
                    },
                    "requester"));
            }
            RouterCommand logon;
            logon.makeLogon().makeLocalIdentification() = "me";
            auto command = [&](wybip::WybHandler *from, const RouterCommand &c) {
                kuwb::Blob message(&f.factory);
                EXPECT_EQ(0, wybi::CommandUtil::encodeCommand(&message, &f.factory, 0, 0, c));
                EXPECT_EQ(0, f.manager().handleMessage(from, &message));
            };
            command(&service, logon);
            RouterCommand registration;
            registration.makeRegisterAsUrlHandler().urls = {"hv://svc"};
            command(&service, registration);
            for (auto &requester : requesters) {
                command(requester.get(), logon);
            }
            // One queue: the requesters send from threads of their own.
            if (queues == 1) {
                std::vector<std::thread> sending;
                for (int r = 0; r < k_REQUESTERS; ++r) {
                    sending.emplace_back([&, r] {
                        for (std::uint32_t id = 1; id <= k_REQUESTS; ++id) {
                            kuwb::Blob message(&f.factory);
                            EXPECT_EQ(0, MessageUtil::buildMessage(
                                             &message, MessageHeader::e_REQUEST, 0, id,
                                             "hv://svc/x", 0, 0, kuwb::Blob(), kuwb::Blob()));
                            EXPECT_EQ(0, f.manager().handleMessage(requesters[r].get(),
                                                                   &message));
                        }
                    });
                }
                // The senders are finished before the destructor starts, so the only calls that
                // can race it are those the service makes from within its deliveries.
                for (std::thread &t : sending) {
                    t.join();
                }
            }
            else {
                for (std::uint32_t id = 1; id <= k_REQUESTS; ++id) {
                    for (int r = 0; r < k_REQUESTERS; ++r) {
                        kuwb::Blob message(&f.factory);
                        EXPECT_EQ(0, MessageUtil::buildMessage(&message,
                                                               MessageHeader::e_REQUEST, 0, id,
                                                               "hv://svc/x", 0, 0, kuwb::Blob(),
                                                               kuwb::Blob()));
                        EXPECT_EQ(0, f.manager().handleMessage(requesters[r].get(), &message));
                    }
                }
            }
            // Answers may still be on their way in; those made once the
            // queues stop are refused.
            f.managerPtr.reset();
            for (int r = 0; r < k_REQUESTERS; ++r) {
                // An upper bound, not an equality: requests or answers still under way when the
                // queues stopped may be missing. What did arrive must have arrived once.
                EXPECT_LE(got[r].size(), std::size_t(k_REQUESTS)) << r;
                for (const auto &[id, count] : got[r]) {
                    EXPECT_TRUE(id >= 1 && id <= std::uint32_t(k_REQUESTS)) << id;
                    EXPECT_EQ(1, count) << "request " << id;
                }
            }
        }
    }
}

TEST(RouterManagerOptions, DefaultsStrategiesAndAliases)
{
    wybr::RouterManagerConfig config;
    EXPECT_EQ(10000000, config.slowProcessingThreshold);
    EXPECT_EQ(0.33, config.routing.dcaMinRatio);
    EXPECT_EQ(2u, config.routing.dcaMinNumber);
    EXPECT_EQ(100u, config.routing.maxRetries);
    EXPECT_EQ(4u, config.routing.numQueues);
    EXPECT_TRUE(config.routing.queueMonitoring);
    EXPECT_FALSE(config.routing.timeoutsEnabled);

    // Each code sets one bit, and the bits do not follow the order of the codes: 3 gives 0x20 and
    // 4 gives 0x10. All four together are 0x1 + 0x4 + 0x20 + 0x10 = 0x35. Codes outside 1 to 4 add
    // nothing and raise no error.
    struct Case {
        std::vector<int> codes;
        int              bits;
    } cases[] = {
        {{}, 0}, {{1}, 0x1}, {{2}, 0x4}, {{3}, 0x20}, {{4}, 0x10}, {{1, 2, 3, 4}, 0x35},
        {{0, 5, -1}, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.bits, wybr::RouterManager::strategyBits(c.codes));
    }

    // Both halves are lists separated by spaces. The first pair gives svc1 and svc2 the machines
    // m1 and m2, and the double space makes no empty name. The second replaces svc2's set with m3
    // instead of adding to it. The last two name no machine, so svc3 gets no entry and svc1 keeps
    // its own: two entries in all.
    const auto map = wybr::RouterManager::aliasMap({{"svc1 svc2", "m1  m2"},
                                                    {"svc2", "m3"},
                                                    {"svc3", "   "},
                                                    {"svc1", ""}});
    ASSERT_EQ(2u, map.size());
    EXPECT_EQ((std::set<std::string>{"m1", "m2"}), map.at("svc1"))
        << "a pair without machines adds nothing";
    EXPECT_EQ((std::set<std::string>{"m3"}), map.at("svc2")) << "a later pair replaces";
}

}  // namespace

namespace {

TEST(RouterManagerContext, WhatTheEntryFillsLiesInTheFirstTwoLinesAndTheRestBeyond)
{
    // The delivering thread fills the first three of every routed message
    // (the queue thread resets the whole context after routing it); the
    // marks and values of internal events, which the entry neither writes
    // nor reads for a message, lie after them.
    const wybr::RouterManager_MessageContext c;
    // Measures offsets from the addresses in a live object. The context inherits data members and
    // is not a standard-layout type, for which `offsetof` need not be supported.
    const auto begin = [&c](const auto &field) {
        return static_cast<std::size_t>(reinterpret_cast<const char *>(&field)
                                        - reinterpret_cast<const char *>(&c));
    };
    const auto end = [&begin](const auto &field) { return begin(field) + sizeof field; };
    // 128 bytes are two cache lines of 64, counted from the start of the context. A new field
    // placed among these three, or growth of the header, can break the limit and would cost the
    // delivering thread another line per message.
    EXPECT_LE(end(c.source), 128u);
    EXPECT_LE(end(c.header), 128u);
    EXPECT_LE(end(c.message), 128u);
    const std::size_t internal[] = {
        begin(c.timestamp),    begin(c.logoff),          begin(c.requestGroupCheck),
        begin(c.timeoutCheck), begin(c.handlerAvailable), begin(c.drain),
        begin(c.completionLatch), begin(c.healthCallback), begin(c.requestGroup),
        begin(c.healthReport),
        begin(c.logoffReason), begin(c.timeoutTime),      begin(c.numSuccesses),
        begin(c.numHandlerNotFound), begin(c.numBadUrls), begin(c.everyQueue)};
    // Guards the order of declaration: a mark moved in front of the message would put a field of
    // the queue thread into the lines the delivering thread writes.
    for (std::size_t at : internal) {
        EXPECT_GE(at, end(c.message)) << at;
    }
    // Routing a message on one queue reads and resets the third line and
    // no further: the marks, the latch, the group and the time-out time lie
    // in it, the payloads of internal events and the outcome counts after.
    for (std::size_t to : {end(c.timestamp), end(c.logoff), end(c.requestGroupCheck),
                           end(c.timeoutCheck), end(c.handlerAvailable), end(c.drain),
                           end(c.healthReport), end(c.everyQueue), end(c.completionLatch),
                           end(c.requestGroup), end(c.timeoutTime)}) {
        // The end of the third line, 3 * 64. The limit is on each field's end, so a field that
        // begins inside the line but reaches over it fails as well.
        EXPECT_LE(to, 192u) << to;
    }
    for (std::size_t at : {begin(c.healthCallback), begin(c.logoffReason),
                           begin(c.numSuccesses), begin(c.numHandlerNotFound),
                           begin(c.numBadUrls)}) {
        EXPECT_GE(at, 192u) << at;
    }
}

TEST(RouterManagerContext, AResetLeavesEveryKindOfEventAsANewOne)
{
    // Each kind of event filled as the manager fills it, then reset: every
    // field as a fresh context's, the health callback's captures let go.
    kuwb::PooledBlobBufferFactory factory(256);
    kuwb::Blob                    message(&factory);
    ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 0, 7,
                                           "hv://svc/a", 0, 0, kuwb::Blob(), kuwb::Blob()));
    // Counts who holds the health callback's capture. The filling function takes it by reference
    // and only the callback copies it, so the count goes to 2 while the context is filled and has
    // to be 1 again after the reset.
    auto held = std::make_shared<int>(0);
    wybr::RouterManager_CompletionLatch latch;
    using Fill = std::function<void(wybr::RouterManager_MessageContext &)>;
    const std::pair<const char *, Fill> kinds[] = {
        {"message on one queue", [&](auto &c) { c.message = message; c.requestGroup = "g"; }},
        {"message on every queue", [&](auto &c) {
             c.message    = message;
             c.everyQueue = true;
             c.numSuccesses += 1;
             c.numHandlerNotFound += 2;
             c.numBadUrls += 3;
         }},
        {"log-off", [&](auto &c) {
             c.timestamp       = 5;
             c.logoff          = true;
             c.logoffReason    = "bye";
             c.completionLatch = &latch;
             c.everyQueue      = true;
         }},
        {"health report", [&](auto &c) {
             c.timestamp      = 5;
             c.healthReport   = true;
             c.healthCallback = [held](int) {};
             c.everyQueue     = true;
         }},
        {"time-out check", [&](auto &c) {
             c.timeoutCheck = true;
             c.timeoutTime  = 9;
             c.everyQueue   = true;
         }},
        {"group check, handler available, drain", [&](auto &c) {
             c.requestGroupCheck = c.handlerAvailable = c.drain = true;
         }},
    };
    for (const auto &[name, fill] : kinds) {
        SCOPED_TRACE(name);
        wybr::RouterManager_MessageContext c;
        // Any address that is not null will do: the pointer is only compared after the reset and
        // never followed.
        c.source = reinterpret_cast<wybip::WybHandler *>(&latch);
        EXPECT_EQ(0, MessageUtil::loadHeader(&c.header, message));
        fill(c);
        c.reset();
        EXPECT_EQ(nullptr, c.source);
        EXPECT_EQ(0u, c.header.requestId);
        EXPECT_TRUE(c.header.url.empty());
        EXPECT_EQ(nullptr, c.header.urlBuffer);
        EXPECT_EQ(0, c.message.numBuffers());
        EXPECT_EQ(0, c.timestamp);
        // Covers the six marks of internal events in one check. `everyQueue` is not among them,
        // since a routed message can carry it too, and so it is checked on its own.
        EXPECT_FALSE(c.isInternal());
        EXPECT_FALSE(c.everyQueue);
        EXPECT_EQ(nullptr, c.completionLatch);
        EXPECT_TRUE(c.requestGroup.empty());
        EXPECT_EQ(0, c.timeoutTime);
        EXPECT_FALSE(c.healthCallback);
        EXPECT_TRUE(c.logoffReason.empty());
        EXPECT_EQ(0, c.numSuccesses.load());
        EXPECT_EQ(0, c.numHandlerNotFound.load());
        EXPECT_EQ(0, c.numBadUrls.load());
        EXPECT_EQ(1, held.use_count());
    }
}

TEST(RouterManagerContext, ALookAheadChangesNothingAndTheMarkOfEveryQueueGoesWithTheReset)
{
    // A message another thread built and the queue thread looks ahead at,
    // on one queue and on every queue: the same bytes, shares and header
    // after the look; the reset clears the every-queue mark with the rest.
    kuwb::PooledBlobBufferFactory       factory(256);
    wybr::RouterManager_MessageContext c;
    // Built and joined on another thread, so the bytes may lie in another core's cache, as in real
    // use, while the join still orders the writes before the reads below.
    std::thread([&] {
        kuwb::Blob built(&factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(&built, MessageHeader::e_REQUEST, 0, 7,
                                               "hv://svc/a", 0, 0, kuwb::Blob(), kuwb::Blob()));
        c.message = built;
        EXPECT_EQ(0, MessageUtil::loadHeader(&c.header, c.message));
    }).join();
    // The comparison below reads the whole length out of the first buffer, which is right only
    // while the message fits into one.
    ASSERT_EQ(1, c.message.numBuffers());
    for (bool everyQueue : {false, true}) {
        c.everyQueue = everyQueue;
        const std::string bytes(c.message.buffer(0).data(),
                                std::size_t(c.message.length()));
        // The number of holders of the buffer. The look-ahead must not take a share, even for a
        // moment it leaves behind: a changed count would show that it had copied the buffer
        // instead of referring to it.
        const long shares = c.message.buffer(0).buffer().use_count();
        c.prefetch();
        EXPECT_EQ(bytes, std::string(c.message.buffer(0).data(), std::size_t(c.message.length())));
        EXPECT_EQ(shares, c.message.buffer(0).buffer().use_count());
        EXPECT_EQ("hv://svc/a", c.header.url);
        EXPECT_EQ(7u, c.header.requestId);
    }
    c.reset();
    EXPECT_FALSE(c.everyQueue);
    EXPECT_EQ(0, c.message.numBuffers());
    // After the reset `everyQueue` is false, so only the check for buffers keeps the look-ahead
    // from asking for a first buffer that is not there.
    c.prefetch();   // nothing to look at
}

}  // namespace
