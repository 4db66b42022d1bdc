/*
 * Drives a ServiceHandler from both ends: a recording router takes what the handler sends,
 * scripted services take what it hands on, and the executor given to it usually just stores jobs,
 * so that a test decides when and whether they run. A typical test builds a message, passes it in
 * through the handler's mediator, runs the stored jobs and compares recorded calls, sent headers,
 * log lines and statistics. Two tests run seeded random streams, one against a twin handler and
 * one against a model of the open ids. The logoff and retry tests use a real router manager with
 * its own threads.
 */
#include <wybhud_servicehandler.h>

#include <wybhud_requester.h>

#include <hudp_requestcontext.h>
#include <hudp_serversession.h>
#include <hudp_service.h>
#include <hudt_message.h>

#include <wybi_commandmediator.h>
#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>
#include <wybr_routermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybhud::ServiceHandler;
using wybp::MessageHeader;
using wybp::MessageUtil;

// One message as it reached the router. The source is kept to compare addresses, which tells the
// handler's mediator from a link mediator; the command keeps its default value unless the message
// was a router command.
struct Arrived {
    wybip::WybHandler  *source;
    MessageHeader       header;
    wybi::RouterCommand command;
};

// The router manager, seen from the handler's mediator: records, never
// answers.
class HandlerRouter : public wybip::WybHandler {
  public:
    explicit HandlerRouter(const char *name) : d_name(name) {}
    int handleMessage(wybip::WybHandler *source, kuwb::Blob *message) override
    {
        Arrived a{source, MessageHeader(), wybi::RouterCommand()};
        EXPECT_EQ(0, MessageUtil::loadHeader(&a.header, *message));
        // Router commands such as the logon travel with both ids zero. An answer to request (0, 1)
        // or the close of session (4, 0) has at least one id set and is left undecoded.
        if (a.header.sessionId == 0 && a.header.requestId == 0) {
            EXPECT_EQ(0, wybi::CommandUtil::decodeCommand(&a.command, *message));
        }
        // There is no lock here: the one test that answers from another thread joins that thread
        // before it looks at the list.
        arrived.push_back(a);
        return 0;
    }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return d_name; }

    // Empties the record as it returns it, so the next call yields just what was sent since. Tests
    // call it first to get rid of the logon sent by the handler's constructor.
    std::vector<Arrived> take()
    {
        std::vector<Arrived> all;
        all.swap(arrived);
        return all;
    }

    std::vector<Arrived> arrived;

  private:
    const char *d_name;
};

// Records what the handler tells it; keeps the sessions and contexts.
struct Log {
    std::vector<std::string>                                   calls;
    // Grows in step with messages, one entry of each per handled request, so an index found here
    // also names the request's message.
    std::vector<std::shared_ptr<hudp::RequestContext>>         contexts;
    std::vector<std::shared_ptr<hudp::ServerSession>>          sessions;
    std::vector<hudt::Message>                                 messages;
    // What the service returns from openSession; any value other than 0 refuses the session. Like
    // requestResult it is read when the job runs, so a test must set it before running the jobs,
    // not merely before delivering.
    int                                                        openResult    = 0;
    int                                                        requestResult = 0;
    // Set by the service's destructor. The log is owned by the test and not by the service, so it
    // can still be read once handler and service are gone.
    bool                                                       destroyed     = false;
};

// Holds a plain pointer to the log, which therefore has to outlive the service. Sessions and
// contexts are stored before the configured result is returned, so those of a refused session or a
// failed request can be examined afterwards too.
class RecordingService : public hudp::Service {
  public:
    explicit RecordingService(Log *log) : d_log(log) {}
    ~RecordingService() override { d_log->destroyed = true; }

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext> context) override
    {
        // Writes the position of the context among those handed over: "requestCanceled 0" means
        // the first one, and -1 would mean a context that handleRequest never got.
        d_log->calls.push_back("requestCanceled " + std::to_string(find(context.get())));
    }
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession> session) override
    {
        // Writes 1 if the closed session is the one opened last, otherwise 0. At least one session
        // must have been opened, since back() needs a non-empty list.
        d_log->calls.push_back("sessionClosed "
                               + std::to_string(session.get() == d_log->sessions.back().get()));
    }
    int openSession(std::string_view url, kyrma::ManagedPtr<hudp::ServerSession> session) override
    {
        d_log->calls.push_back("openSession " + std::string(url));
        d_log->sessions.push_back(take(std::move(session)));
        return d_log->openResult;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view                        url,
                      const hudt::Message                    &message) override
    {
        d_log->calls.push_back("handleRequest " + std::string(url));
        d_log->contexts.push_back(take(std::move(context)));
        d_log->messages.push_back(message);
        return d_log->requestResult;
    }

  private:
    // Keeps a managed pointer as a shared one (its deleter drops the
    // handler's shared reference when the last copy goes).
    template <class T>
    static std::shared_ptr<T> take(kyrma::ManagedPtr<T> pointer)
    {
        // After release() the managed pointer no longer cleans up, so object and deleter have to
        // be taken together; the shared pointer below runs that deleter when its last copy goes.
        auto released = pointer.release();
        return std::shared_ptr<T>(released.first,
                                  [deleter = released.second](T *p) { deleter(p); });
    }
    int find(hudp::RequestContext *context) const
    {
        for (std::size_t i = 0; i < d_log->contexts.size(); ++i) {
            if (d_log->contexts[i].get() == context) {
                return int(i);
            }
        }
        return -1;
    }

    Log *d_log;
};

// The member order matters. The handler is declared last and so destroyed first, while the router
// it logs off from, the log its service writes to and the factory behind its messages still exist.
struct ServiceHandlerTest : ::testing::Test {
    kivl_TestObserver                   observer;
    std::unique_ptr<kivl_LoggerManager> logging;
    kuwb::PooledBlobBufferFactory       factory{64};
    HandlerRouter                       router{"router"};
    std::vector<std::function<void()>>  jobs;
    Log                                 log;
    std::unique_ptr<ServiceHandler>     handler;

    ServiceHandlerTest()
    {
        kivl_LoggerManagerConfiguration config;
        // The trace level lets even debug lines through to the observer; a test counts the debug
        // line about a created session.
        config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
        logging.reset(new kivl_LoggerManager(&observer, config));
        // The executor takes a function wrapper by const reference, so each job is wrapped and
        // then copied into the queue. Nothing runs until a test calls runJobs, or runs the copies
        // itself.
        handler.reset(new ServiceHandler(
            &router, &factory, [this](const std::function<void()> &job) { jobs.push_back(job); },
            "Servicehandler (hv://svc)",
            kyrma::ManagedPtrUtil::make<RecordingService>(nullptr, &log)));
    }

    void runJobs()
    {
        std::vector<std::function<void()>> now;
        // The queue is swapped out before it is run: a job that queued another would otherwise
        // grow the vector being walked. Jobs added meanwhile wait for the next call.
        now.swap(jobs);
        for (auto &job : now) {
            job();
        }
    }

    // A message from the router to the handler (through its mediator).
    void deliver(std::uint8_t opcode, std::uint32_t sid, std::uint32_t rid, std::uint16_t flags = 0,
                 const char *url = "", const char *payload = nullptr, std::uint8_t status = 0)
    {
        kuwb::Blob options(&factory), payloads(&factory), message(&factory);
        // With a null payload the payload section stays empty, which gives a message without any
        // payload element; an empty string would still append one.
        if (payload) {
            kuwb::Blob content(&factory);
            kuwb::BlobUtil::appendBytes(&content, payload, int(std::strlen(payload)));
            MessageUtil::appendPayload(&payloads, 5, content);
        }
        // Mind the order: buildMessage wants the status before the flags, while deliver takes the
        // flags fourth and the status last.
        EXPECT_EQ(0, MessageUtil::buildMessage(&message, opcode, sid, rid, url, status, flags,
                                               options, payloads));
        // Goes in through the mediator, as the router's deliveries do, with the recording router
        // as the source.
        EXPECT_EQ(0, handler->mediator()->handleMessage(&router, nullptr, &message));
    }

    void command(const wybi::RouterCommand &c, std::uint32_t sid = 0)
    {
        kuwb::Blob message(&factory);
        ASSERT_EQ(0, wybi::CommandUtil::encodeCommand(&message, &factory, 0, 0, c));
        // The ids are written into the finished message, so that a command can also be given a
        // session id. With sid 5 the handler sees an answer for session 5 instead of a router
        // command. The message goes straight to the handler, not through its mediator.
        MessageUtil::setIds(&message, sid, 0);
        EXPECT_EQ(0, handler->handleMessage(&router, &message));
    }

    // Counts the publications that contain the text and have exactly this severity. The count runs
    // from the start of the test, so an expected 1 also says that the line was not logged again
    // later; a test that loops has to subtract what was there before.
    int logged(const std::string &text, int severity) const
    {
        int count = 0;
        for (const auto &p : observer.publications()) {
            count += p.message.find(text) != std::string::npos && p.severity == severity;
        }
        return count;
    }
};

// A handler with its own router, service and job queue, whose executor
// either copies each job into a function wrapper or takes it over; for
// comparing the two.
struct ExecutorSide {
    // The handler comes last here too, so it is destroyed before the log, the jobs and the router
    // it uses. The executors capture this, hence a side has to stay at its address while its
    // handler lives.
    HandlerRouter                      router{"router"};
    std::vector<kyrmt::Job>            jobs;
    Log                                log;
    std::unique_ptr<ServiceHandler>    handler;

    ExecutorSide(kuwb::BlobBufferFactory *factory, bool copying, int openResult, int requestResult)
    {
        log.openResult    = openResult;
        log.requestResult = requestResult;
        ServiceHandler::Executor executor;
        if (copying) {
            // The parameter type makes the handed-over job turn into a function wrapper, and the
            // queue then builds a new job from a copy of that wrapper.
            executor = [this](const std::function<void()> &job) { jobs.push_back(job); };
        }
        else {
            // The job stored here is the handler's own, moved and not wrapped, so a test can ask
            // it whether it needed an allocation.
            executor = [this](kyrmt::Job &&job) { jobs.push_back(std::move(job)); };
        }
        handler.reset(new ServiceHandler(&router, factory, executor, "Servicehandler (hv://svc)",
                                         kyrma::ManagedPtrUtil::make<RecordingService>(nullptr,
                                                                                       &log)));
    }

    // Runs the oldest count jobs and leaves the rest in order: with five queued and a count of 2,
    // the first two run and three stay. The count must not exceed the queue's length.
    void runJobs(std::size_t count)
    {
        std::vector<kyrmt::Job> now(std::make_move_iterator(jobs.begin()),
                                    std::make_move_iterator(jobs.begin()
                                                            + static_cast<long>(count)));
        // The moved-from jobs are erased before any job runs, so a job queued during the run lands
        // behind the remaining ones and the vector is not changed under the loop.
        jobs.erase(jobs.begin(), jobs.begin() + static_cast<long>(count));
        for (auto &job : now) {
            job();
        }
    }

    // What reached the router and the service, as text.
    std::vector<std::string> seen() const
    {
        // Service calls come first, then router traffic, then message contents. Order within each
        // group is compared, but not how calls and sent messages interleave.
        std::vector<std::string> all = log.calls;
        for (const Arrived &a : router.arrived) {
            // Ends with the kind of the command; for a message that was no command this is the
            // kind of a default-made one, the same on both sides.
            all.push_back("router " + std::to_string(a.header.opcode) + " "
                          + std::to_string(a.header.sessionId) + " "
                          + std::to_string(a.header.requestId) + " "
                          + std::to_string(a.header.flags) + " "
                          + std::to_string(a.header.status) + " "
                          + std::to_string(static_cast<int>(a.command.selectionId())));
        }
        for (const hudt::Message &m : log.messages) {
            std::ostringstream printed;
            for (const hudt::MessageElement &e : m.payload()) {
                printed << e;
            }
            all.push_back("message " + printed.str());
        }
        return all;
    }
};

// Random streams of requests (plain, in new or known sessions, one-way,
// duplicate), cancels and answers, with the jobs run in random slices and
// the handler sometimes destroyed with jobs still queued: a handler whose
// executor takes its jobs over does exactly what one whose executor copies
// them does.
TEST_F(ServiceHandlerTest, JobsHandedOverOrCopiedGiveTheSameResults)
{
    for (unsigned seed = 1; seed <= 24; ++seed) {
        // The generator's sequence is fixed by the standard, so a failing seed replays the same
        // stream. Each draw is made outside the loops over the two sides; a draw inside would give
        // the twins different inputs.
        std::minstd_rand random(seed);
        // About one seed in four refuses its sessions and about one in five fails its requests,
        // for the whole stream of that seed.
        const int        openResult    = random() % 4 == 0 ? 3 : 0;
        const int        requestResult = random() % 5 == 0 ? -2 : 0;
        ExecutorSide     copying(&factory, true, openResult, requestResult);
        ExecutorSide     handedOver(&factory, false, openResult, requestResult);
        ExecutorSide    *sides[] = {&copying, &handedOver};
        for (int step = 0; step < 80; ++step) {
            // Of the ten values, 0 to 5 send a request, 6 sends a cancel, 7 and 8 run some jobs,
            // and 9 answers a context. A 9 drawn before any context exists makes the step do
            // nothing.
            const unsigned op = random() % 10;
            if (op < 6) {
                const unsigned      kind  = random() % 4;
                // A request for a new session gets an id from 1 to 3, never 0, which means no
                // session. The other kinds draw from 0 to 3 and so may name a session that was
                // never opened. With few ids, duplicates come up often.
                const std::uint32_t sid   = kind == 1 ? 1 + random() % 3 : random() % 4;
                const std::uint32_t rid   = 1 + random() % 6;
                const std::uint16_t flags = kind == 1   ? MessageHeader::e_NEW_SESSION
                                            : kind == 2 ? MessageHeader::e_ONE_WAY
                                                        : 0;
                const std::string url     = "hv://svc/" + std::to_string(random() % 3);
                const std::string payload = "{\"n\":" + std::to_string(step) + "}";
                const bool        withPayload = random() % 2 == 0;
                for (ExecutorSide *side : sides) {
                    kuwb::Blob options(&factory), payloads(&factory), message(&factory);
                    if (withPayload) {
                        kuwb::Blob content(&factory);
                        kuwb::BlobUtil::appendBytes(&content, payload.data(),
                                                    static_cast<int>(payload.size()));
                        MessageUtil::appendPayload(&payloads, 5, content);
                    }
                    ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST,
                                                           sid, rid, url, 0, flags, options,
                                                           payloads));
                    EXPECT_EQ(0, side->handler->mediator()->handleMessage(&side->router,
                                                                          nullptr, &message));
                }
                // The job just delivered is the last in the queue; back() needs the queue to be
                // non-empty, so that is asserted first.
                ASSERT_FALSE(handedOver.jobs.empty());
                EXPECT_TRUE(handedOver.jobs.back().isInline()) << "the job allocated";
            }
            else if (op == 6) {
                // A drawn request id of 0 together with a session id asks to close the session;
                // other pairs cancel a request, and many name nothing that is open.
                const std::uint32_t sid = random() % 4;
                const std::uint32_t rid = random() % 4;
                for (ExecutorSide *side : sides) {
                    kuwb::Blob message(&factory);
                    ASSERT_EQ(0, MessageUtil::buildCancelRequest(&message, sid, rid));
                    EXPECT_EQ(0, side->handler->mediator()->handleMessage(&side->router,
                                                                          nullptr, &message));
                }
            }
            else if (op < 9) {
                // One count is drawn from one queue and applied to both, which is valid just as
                // long as the lengths agree. The + 1 lets the slice be anything from no job to the
                // full queue.
                ASSERT_EQ(copying.jobs.size(), handedOver.jobs.size());
                const std::size_t count = random() % (copying.jobs.size() + 1);
                for (ExecutorSide *side : sides) {
                    side->runJobs(count);
                }
            }
            else if (!copying.log.contexts.empty()) {
                ASSERT_EQ(copying.log.contexts.size(), handedOver.log.contexts.size());
                // Answered and cancelled contexts stay in the list, so an answer after a final
                // one, or after a cancel, is tried as well.
                const std::size_t which = random() % copying.log.contexts.size();
                const bool        final = random() % 2 == 0;
                for (ExecutorSide *side : sides) {
                    side->log.contexts[which]->sendResponse(hudt::Message(), final);
                }
            }
        }
        const bool destroyFirst = random() % 2 == 0;
        for (ExecutorSide *side : sides) {
            if (destroyFirst) {
                // Takes the jobs out so that they outlive the handler, then runs them against it
                // once it is gone. A job that did not notice would reach into a destroyed object.
                auto jobs = std::move(side->jobs);
                side->handler.reset();
                for (auto &job : jobs) {
                    job();   // dropped: the handler has gone
                }
            }
            else {
                side->runJobs(side->jobs.size());
                side->handler.reset();
            }
        }
        // Compared after both handlers are gone, so the closing of contexts and the logoff are
        // part of the comparison.
        EXPECT_EQ(copying.seen(), handedOver.seen()) << "seed " << seed;
        EXPECT_TRUE(handedOver.log.destroyed);
    }
}

// Follows one handler from logon to logoff as the router sees it. No job is run here: logon,
// announcements and logoff are sent directly by the calling thread.
TEST_F(ServiceHandlerTest, LogsOnAnnouncesAndLogsOff)
{
    std::vector<Arrived> sent = router.take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(sent[0].command.isLogonValue());
    EXPECT_EQ(handler->mediator(), sent[0].source) << "the router knows the mediator";
    EXPECT_STREQ("Servicehandler (hv://svc)", handler->name());

    // The link mediator belongs to the test, and the handler merely uses it until removeMediator.
    // It has its own recording router, which keeps its traffic apart from the main one.
    HandlerRouter         link("link");
    wybi::CommandMediator linkMediator(&link, handler.get());
    handler->registerDomain("hv://svc", hudt::RegistrationOptions{3});
    // The second registration must change nothing but the log: the priority seen below, at the
    // router and at the link, is still 3 and not 5.
    handler->registerDomain("hv://svc", hudt::RegistrationOptions{5});
    EXPECT_EQ(1, logged("Domain already registered.  Domain: hv://svc, Handler: Servicehandler "
                        "(hv://svc)",
                        kivl_Severity::e_WARN));
    // Added between the two registrations on purpose: the first domain has to be announced to the
    // link now, the second when it is registered.
    handler->addMediator(&linkMediator);
    handler->registerDomain("hv://two", hudt::RegistrationOptions());
    handler->unregisterDomain("hv://never");
    handler->unregisterDomain("hv://svc");
    EXPECT_EQ(1, handler->numDomains());

    sent = router.take();
    // Three messages for five calls that name a domain: two registrations and one withdrawal. The
    // repeated registration and the withdrawal of an unknown domain send nothing.
    ASSERT_EQ(3u, sent.size());
    ASSERT_TRUE(sent[0].command.isRegisterAsUrlHandlerValue());
    EXPECT_EQ(std::vector<std::string>{"hv://svc"}, sent[0].command.registerAsUrlHandler().urls);
    EXPECT_EQ(3, sent[0].command.registerAsUrlHandler().priority.value_or(-1));
    ASSERT_TRUE(sent[1].command.isRegisterAsUrlHandlerValue());
    EXPECT_EQ(std::vector<std::string>{"hv://two"}, sent[1].command.registerAsUrlHandler().urls);
    ASSERT_TRUE(sent[2].command.isUnregisterAsUrlHandlerValue());
    EXPECT_EQ(std::vector<std::string>{"hv://svc"}, sent[2].command.unregisterAsUrlHandler().urls);

    // The link got the domain known when it was added, then the later ones.
    std::vector<Arrived> linked = link.take();
    ASSERT_EQ(3u, linked.size());
    EXPECT_EQ(std::vector<std::string>{"hv://svc"}, linked[0].command.registerAsUrlHandler().urls);
    EXPECT_EQ(3, linked[0].command.registerAsUrlHandler().priority.value_or(-1));
    EXPECT_EQ(std::vector<std::string>{"hv://two"}, linked[1].command.registerAsUrlHandler().urls);
    EXPECT_TRUE(linked[2].command.isUnregisterAsUrlHandlerValue());
    EXPECT_EQ(&linkMediator, linked[0].source);

    // The removal comes before the destruction, so that the check on the link below can tell that
    // the logoff goes to the router and not to the link.
    handler->removeMediator(&linkMediator);
    handler.reset();
    sent = router.take();
    ASSERT_EQ(1u, sent.size());
    ASSERT_TRUE(sent[0].command.isLogoffValue());
    EXPECT_EQ("ServiceHandler destructor", sent[0].command.logoff().reason.value_or(""));
    EXPECT_TRUE(link.take().empty()) << "a removed mediator is not used";
    EXPECT_TRUE(log.destroyed);
}

// Six requests cover the ways in: sessionless (0, 1), opening session 7, following in session 7,
// naming the unknown session 8, opening 7 a second time, and repeating (0, 1) while the first is
// still open. Just the first three may reach the service.
TEST_F(ServiceHandlerTest, RequestsAndSessionsReachTheServiceInOrder)
{
    router.take();
    deliver(MessageHeader::e_REQUEST, 0, 1, 0, "hv://svc/plain", "{}");
    deliver(MessageHeader::e_REQUEST, 7, 1, MessageHeader::e_NEW_SESSION, "hv://svc/session");
    deliver(MessageHeader::e_REQUEST, 7, 2, 0, "hv://svc/ignored");
    deliver(MessageHeader::e_REQUEST, 8, 1, 0, "hv://svc/nobody");
    deliver(MessageHeader::e_REQUEST, 7, 3, MessageHeader::e_NEW_SESSION, "hv://svc/again");
    deliver(MessageHeader::e_REQUEST, 0, 1, 0, "hv://svc/duplicate");
    EXPECT_TRUE(log.calls.empty()) << "handled on the executor";
    runJobs();

    const std::vector<std::string> expected = {
        "handleRequest hv://svc/plain", "openSession hv://svc/session",
        "handleRequest hv://svc/session", "handleRequest hv://svc/session"};
    EXPECT_EQ(expected, log.calls);
    ASSERT_EQ(1u, log.messages[0].payload().size());
    EXPECT_EQ("application/json", log.messages[0].payload()[0].type());
    EXPECT_EQ(1, logged("Unknown sessionId: 8", kivl_Severity::e_WARN));
    EXPECT_EQ(1, logged("UNEXPECTED: SessionId 7 already exists", kivl_Severity::e_FATAL));
    EXPECT_EQ(1, logged("url hv://svc/session: created ServerSession (SessionId 7)",
                        kivl_Severity::e_DEBUG));

    // Answers go through the mediator to the router.
    log.contexts[0]->sendResponse(hudt::Message(), true);
    // Not a final response, so request (7, 1) stays open and is still listed in the statistics
    // below, while the final response to (0, 1) has removed that one.
    log.contexts[1]->sendResponse(hudt::Message(), false);
    log.sessions[0]->sendMessage(hudt::Message());
    const std::vector<Arrived> answers = router.take();
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ(handler->mediator(), answers[0].source);
    EXPECT_EQ(0u, answers[0].header.sessionId);
    EXPECT_EQ(1u, answers[0].header.requestId);
    EXPECT_EQ(7u, answers[1].header.sessionId);
    EXPECT_EQ(1u, answers[1].header.requestId);
    EXPECT_EQ(0u, answers[2].header.requestId) << "a session message";
    EXPECT_EQ(static_cast<hudp::ServerSession *>(log.sessions[0].get()),
              log.contexts[1]->serverSession().get());

    wybhud::ServiceInfo info;
    handler->statistics(&info);
    EXPECT_EQ("Servicehandler (hv://svc)", info.description);
    // The first entry stands for requests without a session. It has an empty description and is
    // present even when no such request is open; session 7 comes second.
    ASSERT_EQ(2u, info.serverSessions.size());
    EXPECT_EQ("", info.serverSessions[0].description);
    EXPECT_TRUE(info.serverSessions[0].requestStats.empty()) << "its request ended";
    EXPECT_EQ("hv://svc/session", info.serverSessions[1].description);
    ASSERT_EQ(2u, info.serverSessions[1].requestStats.size());
    EXPECT_EQ(1u, info.serverSessions[1].requestStats[0].requestId);
    EXPECT_EQ("hv://svc/session", info.serverSessions[1].requestStats[1].description);
}

// Uses one handler for three endings: a refused session, a request the service fails, and a
// one-way request, which gets no answer at all.
TEST_F(ServiceHandlerTest, RefusalsFailuresAndOneWayRequests)
{
    router.take();
    log.openResult = 9;
    deliver(MessageHeader::e_REQUEST, 4, 1, MessageHeader::e_NEW_SESSION, "hv://svc/s");
    runJobs();
    EXPECT_EQ(std::vector<std::string>{"openSession hv://svc/s"}, log.calls);
    EXPECT_EQ(1, logged("Failed to open session to hv://svc/s, rc: 9", kivl_Severity::e_ERROR));
    EXPECT_TRUE(log.sessions[0]->isClosed()) << "the refused session is closed";
    std::vector<Arrived> sent = router.take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, sent[0].header.opcode);
    EXPECT_EQ(4u, sent[0].header.sessionId);
    // The request that tried to open the session was (4, 1), but the message carries request id 0:
    // it closes the session as a whole and not just that request.
    EXPECT_EQ(0u, sent[0].header.requestId);
    EXPECT_EQ(MessageHeader::e_SESSION_CLOSED, sent[0].header.status);

    log.calls.clear();
    log.requestResult = -5;
    deliver(MessageHeader::e_REQUEST, 0, 3, 0, "hv://svc/fails");
    runJobs();
    EXPECT_EQ(1, logged("Application service failed to handle request.  Ret: -5, Url: "
                        "hv://svc/fails, Message: ",
                        kivl_Severity::e_ERROR));
    // The service kept this context although it returned -5, which makes it possible to see that
    // the handler cancelled it.
    EXPECT_TRUE(log.contexts.back()->isCanceled());
    sent = router.take();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, sent[0].header.opcode);
    EXPECT_EQ(3u, sent[0].header.requestId);
    EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, sent[0].header.status);

    log.requestResult = 0;
    deliver(MessageHeader::e_REQUEST, 0, 4, MessageHeader::e_ONE_WAY, "hv://svc/oneway");
    runJobs();
    EXPECT_EQ("handleRequest hv://svc/oneway", log.calls.back());
    log.contexts.back()->sendResponse(hudt::Message(), true);
    EXPECT_TRUE(router.take().empty()) << "answers to a one-way request are dropped";
    // Nothing is open under (0, 4) by now, so the cancel has no request to end and finishes in a
    // warning.
    deliver(MessageHeader::e_CANCEL_REQUEST, 0, 4);
    runJobs();
    EXPECT_EQ(1, logged("Unknown session/request.  SessionId: 0, RequestId: 4",
                        kivl_Severity::e_WARN));
}

// A service that fails every request after doing one of several things
// with its context first, and keeps the contexts it was told to keep.
class FailAfterService : public hudp::Service {
  public:
    // Chooses what happens to the context before the result is returned. Apart from e_DROP each
    // choice keeps the context, e_ANSWER after a final response; e_SUCCEED is the one that returns
    // 0, and serves to set up an open request.
    enum Then { e_KEEP, e_ANSWER, e_DROP, e_SUCCEED };

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &) override
    {
        if (d_then == e_ANSWER) {
            context->sendResponse(hudt::Message(), true);
        }
        // With e_DROP the context is not stored, so the service's hold on it ends with the call
        // and the handler has to cancel a request that nobody kept.
        if (d_then != e_DROP) {
            kept.push_back(std::move(context));
        }
        return d_then == e_SUCCEED ? 0 : -4;
    }

    Then                                                 d_then = e_KEEP;
    std::vector<kyrma::ManagedPtr<hudp::RequestContext>> kept;
};

TEST_F(ServiceHandlerTest, AFailedRequestIsCancelledAndClosedWhateverTheServiceDidWithIt)
{
    // Whether the service kept the context, answered it or let it go, a
    // failure sends one cancel and leaves no open request of that key; a
    // failed one-way request leaves an open request under its ids alone.
    struct Case {
        const char           *name;
        FailAfterService::Then then;
        bool                  openFirst;    // an open request (0, 7) before
        std::uint16_t         flags;
        std::size_t           sentAfter;    // messages to the router
        bool                  stillOpen;    // (0, 7) is open afterwards
    };
    // An answered request that then fails sends two messages, its final response and the cancel;
    // the others send the cancel alone. In the one-way rows a normal request (0, 7) is open
    // already, and the failing one reuses its ids to show that it does not end the other.
    const Case cases[] = {
        {"kept", FailAfterService::e_KEEP, false, 0, 1, false},
        {"answered", FailAfterService::e_ANSWER, false, 0, 2, false},
        {"dropped", FailAfterService::e_DROP, false, 0, 1, false},
        {"one-way kept", FailAfterService::e_KEEP, true, MessageHeader::e_ONE_WAY, 1, true},
        {"one-way dropped", FailAfterService::e_DROP, true, MessageHeader::e_ONE_WAY, 1, true},
    };
    for (const Case &c : cases) {
        auto service = kyrma::ManagedPtrUtil::make<FailAfterService>(nullptr);
        // The address is read before the service is moved into the handler. It stays usable only
        // while that handler owns the service.
        FailAfterService *failing = service.get();
        // The new handler is built before reset destroys the old one, so on the first pass the
        // router records the new logon and then the fixture handler's logoff. The take() further
        // down discards both.
        handler.reset(new ServiceHandler(
            &router, &factory, [this](const std::function<void()> &job) { jobs.push_back(job); },
            "Servicehandler (hv://svc)", std::move(service)));
        if (c.openFirst) {
            failing->d_then = FailAfterService::e_SUCCEED;
            deliver(MessageHeader::e_REQUEST, 0, 7, 0, "hv://svc/open");
            runJobs();
        }
        router.take();
        failing->d_then = c.then;
        deliver(MessageHeader::e_REQUEST, 0, 7, c.flags, "hv://svc/fails");
        runJobs();
        const std::vector<Arrived> sent = router.take();
        ASSERT_EQ(c.sentAfter, sent.size()) << c.name;
        EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, sent.back().header.opcode) << c.name;
        EXPECT_EQ(7u, sent.back().header.requestId) << c.name;
        EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, sent.back().header.status) << c.name;
        // When a request was opened first, kept[0] is that one and must stay open, so the check
        // starts behind it. In the rows that drop the context the loop has nothing to visit.
        for (std::size_t i = c.openFirst ? 1 : 0; i < failing->kept.size(); ++i) {
            EXPECT_TRUE(failing->kept[i]->isCanceled()) << c.name;
        }
        if (c.openFirst) {
            EXPECT_EQ(c.stillOpen, !failing->kept[0]->isCanceled()) << c.name;
        }
        wybhud::ServiceInfo info;
        handler->statistics(&info);
        ASSERT_EQ(1u, info.serverSessions.size()) << c.name;
        EXPECT_EQ(c.stillOpen ? 1u : 0u, info.serverSessions[0].requestStats.size()) << c.name;
        // The contexts are let go while the handler, and the service holding them, still exist;
        // after the reset the pointer to the service must not be used.
        failing->kept.clear();
        handler.reset();
        router.take();
    }
}

// Covers the ends a session or request can meet from either side: a cancel of one request, the
// client's close of a session, a second close of the same session, and a close by the service.
TEST_F(ServiceHandlerTest, CancelsAndSessionCloses)
{
    deliver(MessageHeader::e_REQUEST, 0, 1, 0, "hv://svc/a");
    deliver(MessageHeader::e_REQUEST, 2, 1, MessageHeader::e_NEW_SESSION, "hv://svc/s");
    deliver(MessageHeader::e_REQUEST, 2, 2, 0, "hv://svc/s");
    deliver(MessageHeader::e_CANCEL_REQUEST, 0, 1);
    // Request id 0 addresses session 2 itself. The first of these closes it with its two requests;
    // the second finds no session any more and is logged as unknown.
    deliver(MessageHeader::e_CANCEL_REQUEST, 2, 0);
    deliver(MessageHeader::e_CANCEL_REQUEST, 2, 0);
    runJobs();
    const std::vector<std::string> expected = {
        "handleRequest hv://svc/a", "openSession hv://svc/s", "handleRequest hv://svc/s",
        "handleRequest hv://svc/s", "requestCanceled 0", "sessionClosed 1"};
    EXPECT_EQ(expected, log.calls) << "the session's requests close without requestCanceled";
    for (const auto &context : log.contexts) {
        EXPECT_TRUE(context->isCanceled());
    }
    EXPECT_TRUE(log.sessions[0]->isClosed());
    EXPECT_EQ(1, logged("Unknown session/request.  SessionId: 2, RequestId: 0",
                        kivl_Severity::e_WARN));
    wybhud::ServiceInfo info;
    handler->statistics(&info);
    // Session 2 has left the statistics, and what remains is the entry for sessionless requests.
    ASSERT_EQ(1u, info.serverSessions.size());
    EXPECT_TRUE(info.serverSessions[0].requestStats.empty());

    // A session closed by the service takes its requests along.
    deliver(MessageHeader::e_REQUEST, 3, 1, MessageHeader::e_NEW_SESSION, "hv://svc/t");
    runJobs();
    // No job is run after this call: the session and its request are gone by the time close()
    // returns.
    log.sessions.back()->close();
    EXPECT_TRUE(log.contexts.back()->isCanceled());
    handler->statistics(&info);
    EXPECT_EQ(1u, info.serverSessions.size());
}

// Sends the handler what is not a request: answers to router commands, one of them under a session
// id, and bytes without a valid header. Each must end in the log at most, without reaching the
// service.
TEST_F(ServiceHandlerTest, CommandAnswersAndBadMessages)
{
    wybi::RouterCommand success, failure, failedUrls;
    success.makeSuccess();
    failure.makeFailure() = "no";
    wybi::FailedUrl failed;
    failed.url    = "hv://svc";
    failed.reason = "Already registered";
    failedUrls.makeRegisterAsUrlHandlerResponse().failedUrls.push_back(failed);
    command(success);
    command(failure);
    command(failedUrls);
    // No session 5 is open, and with a session id set the message is not taken for a command
    // answer; it gives the warning about the unknown session.
    command(success, 5);
    kuwb::Blob junk(&factory);
    kuwb::BlobUtil::appendBytes(&junk, "junk", 4);
    // Returns 0 even for bytes that cannot be parsed, because the message is merely queued here.
    // The failure shows up as a log line when the job runs.
    EXPECT_EQ(0, handler->handleMessage(&router, &junk));
    runJobs();
    EXPECT_EQ(1, logged("Unexpected command", kivl_Severity::e_WARN));
    EXPECT_EQ(1, logged("Got register url handler failure response for url: hv://svc",
                        kivl_Severity::e_WARN));
    EXPECT_EQ(1, logged("Unknown sessionId: 5", kivl_Severity::e_WARN));
    EXPECT_EQ(1, logged("Could not parse WYB header, rc: ", kivl_Severity::e_WARN));
    EXPECT_TRUE(log.calls.empty());
}

// An executor that moves jobs along keeps copies and lets the originals go,
// and may drop copies it never runs: each copy carries its own message, also
// once the blocks of the copies gone before are made again for later jobs.
TEST_F(ServiceHandlerTest, CopiesOfQueuedJobsCarryTheirMessagesWhenTheOriginalsAreGone)
{
    std::vector<std::function<void()>> kept, dropped;
    std::vector<std::string>           expected;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) {
            // Numbers the requests 1 to 12 across the rounds, for instance round 2 with i = 1
            // gives 8. URL and body both carry the number, so a message that ended up in another
            // request's job would be noticed.
            const int         id   = round * 3 + i + 1;
            const std::string url  = "hv://svc/r" + std::to_string(id);
            const std::string body = "{\"n\":" + std::to_string(id) + "}";
            deliver(MessageHeader::e_REQUEST, 0, std::uint32_t(id), 0, url.c_str(), body.c_str());
            expected.push_back("handleRequest " + url);
        }
        for (const auto &job : jobs) {
            kept.push_back(job);
            dropped.push_back(job);
        }
        // The originals go at the end of each round, so the next round's jobs may take over their
        // memory while copies made earlier are still waiting to run.
        jobs.clear();
    }
    dropped.erase(dropped.begin(), dropped.begin() + 5);   // some copies go first
    for (const auto &job : kept) {
        job();
    }
    dropped.clear();
    EXPECT_EQ(expected, log.calls);
    ASSERT_EQ(expected.size(), log.messages.size());
    for (std::size_t i = 0; i < log.messages.size(); ++i) {
        ASSERT_EQ(1u, log.messages[i].payload().size()) << i;
        const kuwb::Blob &data = log.messages[i].payload()[0].data();
        std::string       text(std::size_t(data.length()), '\0');
        kuwb::BlobUtil::copyOut(&text[0], data, data.length());
        // The bytes are checked and not just the count: request i + 1 must come with its own
        // number, even though other copies of its job were destroyed before it ran.
        EXPECT_EQ("{\"n\":" + std::to_string(i + 1) + "}", text) << i;
    }
    // Each context ended with its handling: nothing is left open.
    for (const auto &context : log.contexts) {
        context->sendResponse(hudt::Message(), true);
    }
    wybhud::ServiceInfo info;
    handler->statistics(&info);
    ASSERT_EQ(1u, info.serverSessions.size());
    EXPECT_TRUE(info.serverSessions[0].requestStats.empty());
}

// Leaves three things behind at the handler's end: an open sessionless request, an open session
// with a request, and a job that has not run yet. The first two must be closed, the last must come
// to nothing.
TEST_F(ServiceHandlerTest, DestructionClosesContextsAndDropsQueuedJobs)
{
    deliver(MessageHeader::e_REQUEST, 0, 1, 0, "hv://svc/a");
    deliver(MessageHeader::e_REQUEST, 2, 1, MessageHeader::e_NEW_SESSION, "hv://svc/s");
    runJobs();
    deliver(MessageHeader::e_REQUEST, 0, 2, 0, "hv://svc/late");
    ASSERT_EQ(1u, jobs.size());
    handler.reset();
    // This does run the late job, with its handler gone; the job has to find that out by itself
    // and drop its message.
    runJobs();
    // The three calls are handleRequest, openSession and handleRequest from before. The destructor
    // thus closes contexts without calling requestCanceled or sessionClosed on the service.
    EXPECT_EQ(3u, log.calls.size()) << "the queued request was dropped";
    for (const auto &context : log.contexts) {
        EXPECT_TRUE(context->isCanceled());
    }
    EXPECT_TRUE(log.sessions[0]->isClosed());
    EXPECT_TRUE(log.destroyed) << "the service goes with its handler";
    // Contexts kept beyond both: using them is harmless and sends nothing.
    router.take();
    log.contexts[0]->sendResponse(hudt::Message(), true);
    log.sessions[0]->close();
    EXPECT_TRUE(router.take().empty());
    // Letting go of the last references is part of the test: the deleters run here with neither
    // handler nor service left.
    log.contexts.clear();
    log.sessions.clear();
}

// Answers each request as told before it arrives: a final response or a
// close within the call, or not at all (the context is kept).
class AnsweringService : public hudp::Service {
  public:
    // Both e_ANSWER and e_CLOSE end the request inside handleRequest, that is within the handler's
    // own job; e_KEEP leaves it open for the test to end later from outside.
    enum Then { e_ANSWER, e_CLOSE, e_KEEP };

    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override { ++canceled; }
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &) override
    {
        ++handled;
        if (then == e_ANSWER) {
            context->sendResponse(hudt::Message(), true);
        }
        else if (then == e_CLOSE) {
            context->close();
        }
        else {
            kept.push_back(std::move(context));
        }
        return 0;
    }

    // Read at the moment a request is handled, so the test sets it before it runs the job.
    Then                                                 then     = e_ANSWER;
    int                                                  handled  = 0;
    int                                                  canceled = 0;
    std::vector<kyrma::ManagedPtr<hudp::RequestContext>> kept;
};

TEST_F(ServiceHandlerTest, RequestsClosedWithinTheirJobsAreGoneForEveryLaterMessage)
{
    // Random streams of sessionless requests over a few ids (so that ids
    // come back and duplicates arrive), answered or closed within their
    // jobs or later (on this thread or another), cancels, and looks at the
    // statistics; against a model of the open ids.  A request closed within
    // its job is gone for the next request of its id, for a cancel and for
    // the statistics, as one closed anywhere else.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        auto         service = kyrma::ManagedPtrUtil::make<AnsweringService>(nullptr);
        AnsweringService *answering = service.get();
        handler.reset(new ServiceHandler(
            &router, &factory, [this](const std::function<void()> &job) { jobs.push_back(job); },
            "Servicehandler (hv://svc)", std::move(service)));
        router.take();
        // The log is shared by all seeds, so the model starts from the number of warnings already
        // there.
        const int unknownBefore = logged("Unknown session/request.", kivl_Severity::e_WARN);
        // The model: the ids that should be open now. The handler is held against it after each
        // step, through the service's counters, the warnings, the messages sent and the
        // statistics.
        std::set<std::uint32_t>    open;
        // Runs parallel to the service's list of kept contexts; an entry must be removed from both
        // at the same position, or later answers would be booked on the wrong id.
        std::vector<std::uint32_t> keptIds;   // of `answering->kept`, in its order
        int handled = 0, canceled = 0, unknown = unknownBefore;
        std::size_t sent = 0;
        for (int step = 0; step < 60; ++step) {
            const std::uint32_t id = 1 + random() % 5;
            switch (random() % 5) {
              case 0: case 1: case 2: {
                answering->then = AnsweringService::Then(random() % 3);
                deliver(MessageHeader::e_REQUEST, 0, id, 0, "hv://svc/r");
                runJobs();
                // If the id is still open, the request is a duplicate: the service does not see it
                // and nothing is sent, so the model stays as it is.
                if (open.count(id) == 0) {
                    ++handled;
                    if (answering->then == AnsweringService::e_KEEP) {
                        open.insert(id);
                        keptIds.push_back(id);
                    }
                    else {
                        // A close without a response also sends one message, so both ways of
                        // ending within the job count the same.
                        ++sent;
                    }
                }
              } break;
              case 3:
                deliver(MessageHeader::e_CANCEL_REQUEST, 0, id);
                runJobs();
                // A cancel of an open request reaches the service but sends nothing to the router.
                // The cancelled context remains in the service's list and may be picked for an
                // answer later.
                if (open.erase(id) != 0) {
                    ++canceled;
                }
                else {
                    ++unknown;
                }
                break;
              default:
                if (!answering->kept.empty()) {
                    const std::size_t at = random() % answering->kept.size();
                    kyrma::ManagedPtr<hudp::RequestContext> context =
                        std::move(answering->kept[at]);
                    answering->kept.erase(answering->kept.begin() + long(at));
                    const std::uint32_t keptId = keptIds[at];
                    keptIds.erase(keptIds.begin() + long(at));
                    // Asked before answering, since the final response closes the context. The
                    // check also protects the model: if id 3 was kept, cancelled and then kept
                    // again, answering the old context must neither send anything nor remove the
                    // newer request 3.
                    if (!context->isCanceled()) {
                        ++sent;
                        open.erase(keptId);
                    }
                    if (random() % 2) {
                        // Closes the request on a thread other than the one that runs the jobs,
                        // which the handler tells apart. Joining at once keeps the steps in
                        // sequence, so the model needs no lock.
                        std::thread([&] { context->sendResponse(hudt::Message(), true); }).join();
                    }
                    else {
                        context->sendResponse(hudt::Message(), true);
                    }
                }
            }
            ASSERT_EQ(handled, answering->handled) << seed << " " << step;
            ASSERT_EQ(canceled, answering->canceled) << seed << " " << step;
            ASSERT_EQ(unknown, logged("Unknown session/request.", kivl_Severity::e_WARN))
                << seed << " " << step;
            ASSERT_EQ(sent, router.arrived.size()) << seed << " " << step;
            wybhud::ServiceInfo info;
            handler->statistics(&info);
            ASSERT_EQ(1u, info.serverSessions.size());
            std::set<std::uint32_t> listed;
            for (const wybhud::RequestInfo &r : info.serverSessions[0].requestStats) {
                listed.insert(r.requestId);
            }
            ASSERT_EQ(open, listed) << seed << " " << step;
        }
        // Contexts still kept are dropped before the handler, and the service with it, goes away.
        answering->kept.clear();
        handler.reset();
    }
}

// Keeps every request context it is handed, from any thread, and never
// answers.
class ContextKeepingService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &) override
    {
        // The router's threads add contexts while the test thread asks for their number, so both
        // sides take the lock.
        std::lock_guard<std::mutex> guard(d_mutex);
        d_kept.push_back(std::move(context));
        return 0;
    }

    int numKept()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return int(d_kept.size());
    }
    // How many kept contexts are still open; drops them all.
    int dropAll()
    {
        // Meant for the time after the handler's destruction: a context counted as open here was
        // missed when the destructor closed the others.
        std::lock_guard<std::mutex> guard(d_mutex);
        int open = 0;
        for (const auto &context : d_kept) {
            open += !context->isCanceled();
        }
        d_kept.clear();
        return open;
    }

  private:
    std::mutex                                           d_mutex;
    std::vector<kyrma::ManagedPtr<hudp::RequestContext>> d_kept;
};

// A client that takes whatever the router gives it.
struct SilentClient : wybip::WybHandler {
    using wybip::WybHandler::handleMessage;
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    const char *name() const override { return "client"; }
};

TEST(ServiceHandlerLogoff, LeavesNoContextOpenWhenDestroyedWhileTheRouterDeliversInline)
{
    // Round after round, a client's requests reach a handler without an
    // executor on the router's threads while it is destroyed: a context
    // made after the destructor closed the others would stay open in the
    // service's hands, its sends naming the freed mediator and its close
    // reaching into the freed handler (the sanitizers see that read).
    const int                     k_ROUNDS    = 30;
    // Caps both loops below: the sender stops after this many requests, and the wait gives up if
    // they never reach the service, so a round ends in any case.
    const int                     k_MAX_SENDS = 200;
    kuwb::PooledBlobBufferFactory factory(128);
    wybr::RouterManagerConfig     config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 2;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    SilentClient client;
    kuwb::Blob logon(&factory);
    wybhud::Requester::buildLogon(&logon, &factory);
    ASSERT_EQ(0, router.handleMessage(&client, &logon));
    ContextKeepingService service;
    // Goes on counting across rounds, so no id comes twice. It needs no atomic, as just the sender
    // of the round touches it and that thread is joined before the next one starts.
    std::uint32_t  requestId = 0;
    for (int round = 0; round < k_ROUNDS; ++round) {
        // An empty executor makes the handler process a message on the router thread that delivers
        // it, so its destructor, on this thread, can meet a message in the middle of being
        // handled.
        auto handler = std::make_unique<ServiceHandler>(
            &router, &factory, ServiceHandler::Executor(), "Servicehandler (hv://svc)",
            kyrma::ManagedPtr<hudp::Service>(&service, nullptr, [](void *, void *) {}));
        handler->registerDomain("hv://svc", hudt::RegistrationOptions());
        std::atomic<int>  sent{0};
        std::atomic<bool> destroyed{false};
        std::thread       sender([&] {
            for (; !destroyed.load() && sent.load() < k_MAX_SENDS; ++sent) {
                kuwb::Blob none(&factory), request(&factory);
                EXPECT_EQ(0, MessageUtil::buildMessage(&request, MessageHeader::e_REQUEST, 0,
                                                       ++requestId, "hv://svc/x", 0, 0, none,
                                                       none));
                router.handleMessage(&client, &request);
            }
        });
        // Waits for 1, 2, 3 or 4 kept contexts by turns (round 5 waits for 2), so that the
        // destruction falls at different points of the stream.
        while (service.numKept() < 1 + round % 4 && sent.load() < k_MAX_SENDS) {
            std::this_thread::yield();
        }
        // The flag is set only after the destructor has returned, so the sender goes on sending
        // while it runs; that overlap is what the test is after.
        handler.reset();
        destroyed = true;
        sender.join();
        // Looked at after the join, when handler and sender are both finished. A context that
        // slipped in behind the destructor would still count as open.
        EXPECT_EQ(0, service.dropAll()) << "round " << round;
    }
    // The client and the service are declared after the router and so destroyed before it, hence
    // the explicit stop while they still exist.
    router.stop();
}

// A service whose first request fails (its handler then cancels it) and
// which keeps the payloads of the requests after it.
class FailingFirstService : public hudp::Service {
  public:
    void requestCanceled(kyrma::ManagedPtr<hudp::RequestContext>) override {}
    void sessionClosed(kyrma::ManagedPtr<hudp::ServerSession>) override {}
    int  openSession(std::string_view, kyrma::ManagedPtr<hudp::ServerSession>) override
    {
        return 0;
    }
    int handleRequest(kyrma::ManagedPtr<hudp::RequestContext> context,
                      std::string_view,
                      const hudt::Message &message) override
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        // The count covers both handlers, as they share this service: call 1 fails without
        // answering or keeping its context, and call 2 is the retry, wherever it arrives.
        if (d_calls++ == 0) {
            return -2;
        }
        // Joins the elements' bytes into one string, so the test can compare the delivered payload
        // with the one it sent.
        std::string text;
        for (const hudt::MessageElement &e : message.payload()) {
            std::string part(std::size_t(e.data().length()), '\0');
            kuwb::BlobUtil::copyOut(&part[0], e.data(), e.data().length());
            text += part;
        }
        d_payloads.push_back(text);
        context->sendResponse(hudt::Message(), true);
        return 0;
    }

    int calls()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_calls;
    }
    std::vector<std::string> payloads()
    {
        std::lock_guard<std::mutex> guard(d_mutex);
        return d_payloads;
    }

  private:
    std::mutex               d_mutex;
    int                      d_calls = 0;
    std::vector<std::string> d_payloads;
};

// The router keeps a request's message for its retries and delivers that
// kept message: a handler whose service failed a retryable request gets it
// cancelled, and the router's retry brings the whole request (payload
// included) to the next handler, the jobs of both run from one queue.
TEST(ServiceHandlerRetry, ARetriedRequestReachesTheNextHandlerWhole)
{
    kuwb::PooledBlobBufferFactory factory(64);
    wybr::RouterManagerConfig     config;
    config.blobBufferFactory = &factory;
    config.routing.numQueues = 1;
    wybr::RouterManager router(config);
    ASSERT_EQ(0, router.start());
    SilentClient client;
    kuwb::Blob   logon(&factory);
    wybhud::Requester::buildLogon(&logon, &factory);
    ASSERT_EQ(0, router.handleMessage(&client, &logon));

    // Guards the job queue, which the router's thread fills through the executor while the test
    // thread empties it.
    std::mutex              jobsMutex;
    std::vector<kyrmt::Job> jobs;
    // Moves the jobs out under the lock and returns them, so they run with the lock released. A
    // job that caused another to be queued on the same thread would otherwise wait for a mutex its
    // own thread holds.
    auto                    takeJobs = [&] {
        std::lock_guard<std::mutex> guard(jobsMutex);
        std::vector<kyrmt::Job>     now(std::make_move_iterator(jobs.begin()),
                                    std::make_move_iterator(jobs.end()));
        jobs.clear();
        return now;
    };
    const ServiceHandler::Executor executor = [&](kyrmt::Job &&job) {
        std::lock_guard<std::mutex> guard(jobsMutex);
        jobs.push_back(std::move(job));
    };
    FailingFirstService service;
    // Each call makes a managed pointer whose deleter does nothing, so both handlers can use the
    // one service without either destroying it.
    auto                share = [&service] {
        return kyrma::ManagedPtr<hudp::Service>(&service, nullptr, [](void *, void *) {});
    };
    ServiceHandler first(&router, &factory, executor, "Servicehandler (hv://svc)", share());
    ServiceHandler second(&router, &factory, executor, "Servicehandler (hv://svc)", share());
    // Both handlers announce the same domain, which leaves the router a second handler to turn to
    // after the first failure.
    first.registerDomain("hv://svc", hudt::RegistrationOptions());
    second.registerDomain("hv://svc", hudt::RegistrationOptions());

    const std::string payload(150, 'q');   // over two of the factory's buffers
    kuwb::Blob        content(&factory), payloads(&factory), none(&factory), request(&factory);
    kuwb::BlobUtil::appendBytes(&content, payload.data(), int(payload.size()));
    ASSERT_EQ(0, MessageUtil::appendPayload(&payloads, 5, content));
    ASSERT_EQ(0, MessageUtil::buildMessage(&request, MessageHeader::e_REQUEST, 0, 1,
                                           "hv://svc/x", 0, MessageHeader::e_RETRYABLE, none,
                                           payloads));
    // Only the registrations' answers may be queued ahead of the request.
    for (int i = 0; i < 200000 && service.calls() < 2; ++i) {
        // The first pass empties the queue before the request is sent. The later ones just run
        // what arrives: the request, then its retry. The limit on the passes ends the test if no
        // retry comes.
        if (i == 0) {
            for (auto &job : takeJobs()) {
                job();
            }
            ASSERT_EQ(0, router.handleMessage(&client, &request));
        }
        for (auto &job : takeJobs()) {
            job();
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(2, service.calls()) << "the retry did not reach the service";
    // Exactly one payload is expected, since the failed call stored none, and it must hold all 150
    // bytes.
    EXPECT_EQ(std::vector<std::string>{payload}, service.payloads());
    // Runs what is still queued while both handlers exist and before the router is stopped.
    for (auto &job : takeJobs()) {
        job();
    }
    router.stop();
}

// Handlers made one after another get the gate of the one before, under a
// new term: the jobs a handler left queued, run while later handlers live
// (in any order, copied or handed over), reach none of them, and each
// handler's own jobs still reach it.
TEST(ServiceHandlerGate, JobsOfAGoneHandlerStayOutOfTheNextOnTheSameGate)
{
    kuwb::PooledBlobBufferFactory factory(64);
    // Jobs of handlers that are gone. They stay in the list and run again in each later
    // generation: two are added per generation, so 2 run in generation 1, 4 in generation 2, and
    // 12 in the last loop.
    std::vector<kyrmt::Job>       left;
    std::minstd_rand              random(7);
    for (int generation = 0; generation < 6; ++generation) {
        // Read before the new handler exists, so an unchanged number afterwards shows that no new
        // gate was made. Generation 0 is exempt, as there may be no gate to take over yet.
        const int    made = wybhud::JobGate::numGatesMade();
        ExecutorSide side(&factory, generation % 2 == 0, 0, 0);
        if (generation > 0) {
            EXPECT_EQ(made, wybhud::JobGate::numGatesMade()) << "the gate was not reused";
        }
        // The new handler's logon has already been recorded, so the old jobs are measured against
        // this number and not against zero.
        const std::size_t arrivedBefore = side.router.arrived.size();
        std::shuffle(left.begin(), left.end(), random);
        for (auto &job : left) {
            job();
        }
        EXPECT_TRUE(side.log.calls.empty()) << generation;
        EXPECT_EQ(arrivedBefore, side.router.arrived.size()) << generation;
        for (std::uint32_t rid = 1; rid <= 3; ++rid) {
            kuwb::Blob        message(&factory);
            const std::string url = "hv://svc/g" + std::to_string(generation);
            // One-way requests reach the service but are not answered, so the jobs can be counted
            // by the service's calls alone.
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 0, rid,
                                                   url, 0, MessageHeader::e_ONE_WAY,
                                                   kuwb::Blob(&factory), kuwb::Blob(&factory)));
            ASSERT_EQ(0, side.handler->mediator()->handleMessage(&side.router, nullptr, &message));
        }
        ASSERT_EQ(3u, side.jobs.size());
        // Runs one job of three, which shows that the handler's own jobs pass the reused gate; the
        // other two are left for the generations to come.
        side.runJobs(1);
        EXPECT_EQ(std::vector<std::string>{"handleRequest hv://svc/g" + std::to_string(generation)},
                  side.log.calls);
        for (auto &job : side.jobs) {
            left.push_back(std::move(job));
        }
        side.jobs.clear();
        // The two remaining jobs were moved out first and so survive the handler. The count
        // checked next is still 1, so its destructor ran neither of them.
        side.handler.reset();
        EXPECT_EQ(1u, side.log.calls.size()) << "a queued job ran at the handler's end";
    }
    // Runs the collected jobs a last time, now with no handler alive.
    for (auto &job : left) {
        job();
    }
}

}  // namespace
