/*
 * Places a mediator between two recording handlers and checks who receives each message, with
 * which source and with what result. Tests play both sides: they send commands as some sender,
 * then feed answers in as the router, since the recording router never answers by itself. The
 * number of pending senders is checked along the way, and the log check reads publications from an
 * observer shared by the whole process.
 */
#include <wybi_commandmediator.h>

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>
#include <wybi_simplewybhandler.h>

#include <wybip_peerinfo.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybi::CommandMediator;
using wybi::CommandUtil;
using wybi::RouterCommand;

// A handler that records who delivered what, and answers `result`.
struct Recorder {
    // `sources` and `printed` grow together, one entry per delivery, so equal indexes describe the
    // same message.
    std::vector<wybip::WybHandler *> sources;
    std::vector<std::string>         printed;
    // Read at each delivery, so a test can change it after construction and see the new value come
    // back through the mediator.
    int                              result = 0;
    // The callback captures `this`, so a Recorder has to stay at its address for as long as the
    // handler may be called.
    wybi::SimpleWybHandler           handler;

    explicit Recorder(const char *name)
    : handler(
          [this](wybip::WybHandler *source, kuwb::Blob *message) {
              sources.push_back(source);
              std::ostringstream out;
              wybp::MessageUtil::print(out, *message);
              printed.push_back(out.str());
              return result;
          },
          name)
    {
    }
};

// An owner with a peer description, unlike the handler inside Recorder, whose peerInfo() is null;
// the two together show that the mediator passes on whichever it gets.
struct PeerOwner : wybip::WybHandler {
    wybip::PeerInfo info{wybip::PeerInfo::e_LOCAL_PROCESS, "box", 3};
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    using wybip::WybHandler::handleMessage;
    const char *name() const override { return "owner with peer"; }
    const wybip::PeerInfo *peerInfo() const override { return &info; }
};

struct Fixture : ::testing::Test {
    // Declaration order matters: the mediator keeps pointers to the two handlers, so it is built
    // after them and destroyed before them.
    kuwb::PooledBlobBufferFactory factory{128};
    Recorder                      router{"router"};
    Recorder                      owner{"owner"};
    CommandMediator               mediator{&router.handler, &owner.handler};

    kuwb::Blob command(const RouterCommand &c, unsigned session = 0)
    {
        kuwb::Blob m(&factory);
        EXPECT_EQ(0, CommandUtil::encodeCommand(&m, &factory, session, 0, c));
        return m;
    }
    kuwb::Blob logon()
    {
        RouterCommand c;
        c.makeLogon().makeLocalIdentification() = "me";
        return command(c);
    }
    // `Success` has no URL, so encodeCommand makes it a RESPONSE, which is the opcode the mediator
    // takes for an answer.
    kuwb::Blob success(int value)
    {
        RouterCommand c;
        c.makeSuccess() = value;
        return command(c);
    }
};

kivl_TestObserver &logs()
{
    // Function statics are destroyed in reverse order, so the manager goes before the observer it
    // publishes to. They are built on the first call, so a test that counts publications calls
    // logs() before it sends anything.
    static kivl_TestObserver observer;
    static kivl_LoggerManagerConfiguration configuration = [] {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                    kivl_Severity::e_TRACE, 0, 0);
        return c;
    }();
    static kivl_LoggerManager manager(&observer, configuration);
    return observer;
}

TEST_F(Fixture, AnswersGoToSendersInOrder)
{
    Recorder   first("first"), second("second");
    kuwb::Blob a = logon(), b = logon();
    EXPECT_EQ(0, mediator.handleMessage(&first.handler, &a));
    EXPECT_EQ(0, mediator.handleMessage(&second.handler, &b));
    ASSERT_EQ(2u, router.sources.size());
    // The router sees the mediator and not the real sender; that is what brings its answers back
    // through the queue.
    EXPECT_EQ(&mediator, router.sources[0]);
    EXPECT_EQ(&mediator, router.sources[1]);
    EXPECT_EQ(2, mediator.numPending());

    kuwb::Blob one = success(1), two = success(2);
    // Only `second` returns 9, so the results 0 and 9 below show that each answer's result comes
    // from the sender it was paired with.
    second.result = 9;
    EXPECT_EQ(0, mediator.handleMessage(&router.handler, &one));
    EXPECT_EQ(9, mediator.handleMessage(&router.handler, &two));
    ASSERT_EQ(1u, first.sources.size());
    ASSERT_EQ(1u, second.sources.size());
    EXPECT_EQ(&router.handler, first.sources[0]);
    EXPECT_EQ(&router.handler, second.sources[0]);
    EXPECT_EQ(0, mediator.numPending());

    // Queue empty: the router's answer is the owner's.
    kuwb::Blob three = success(3);
    EXPECT_EQ(0, mediator.handleMessage(&router.handler, &three));
    ASSERT_EQ(1u, owner.sources.size());
    EXPECT_EQ(&router.handler, owner.sources[0]);
}

TEST_F(Fixture, UnansweredCommandsAndOtherMessagesPassThrough)
{
    Recorder sender("sender");
    // These commands reach the router like the others but leave no entry; an entry would wait for
    // an answer that does not come and shift later pairings.
    for (int selection : {RouterCommand::e_LOGOFF,
                          RouterCommand::e_GET_HEALTH_STATUS,
                          RouterCommand::e_REGISTER_AS_REMOTE_HANDLER}) {
        RouterCommand c;
        c.makeSelection(selection);
        kuwb::Blob m = command(c);
        EXPECT_EQ(0, mediator.handleMessage(&sender.handler, &m));
    }
    EXPECT_EQ(3u, router.sources.size());
    EXPECT_EQ(0, mediator.numPending());

    // Session 5 is no command: both directions are forwarded.
    kuwb::Blob none, request(&factory);
    // Session 5 and request 1 are both non-zero; either one alone is enough to skip the pairing.
    wybp::MessageUtil::buildMessage(&request, 1, 5, 1, "svc", 0, 0, none,
                                    none);
    router.result = -7;
    EXPECT_EQ(-7, mediator.handleMessage(&owner.handler, &request));
    EXPECT_EQ(&mediator, router.sources.back());
    EXPECT_EQ(0, mediator.numPending());
    owner.result = 4;
    EXPECT_EQ(4, mediator.handleMessage(&router.handler, &request));
    EXPECT_EQ(&router.handler, owner.sources.back());

    // A REQUEST from the router to ".logon" is no answer: to the owner.
    kuwb::Blob l = logon();
    // The opcode decides here, not the URL: a REQUEST coming from the router is forwarded. The 4
    // is still the owner's result set above, and this is the owner's second delivery.
    EXPECT_EQ(4, mediator.handleMessage(&router.handler, &l));
    EXPECT_EQ(2u, owner.sources.size());

    kuwb::Blob junk(&factory);
    // The blob is empty, so loadHeader fails with -1 and the mediator returns -1 * 10 - 1 = -11.
    EXPECT_EQ(-11, mediator.handleMessage(&owner.handler, &junk));
}

TEST_F(Fixture, AnonymousAnswersAreCheckedAndFailuresLogged)
{
    kivl_TestObserver &observer = logs();
    struct Case {
        const char *what;
        int         failed;   // failed URLs, or -1 for Failure, -2 Success
        bool        logged;
    } cases[] = {
        {"one failed URL", 1, true},
        {"no failed URL", 0, false},
        {"success", -2, false},
        {"failure", -1, true},
    };
    for (const Case &c : cases) {
        RouterCommand reg;
        // The same command is sent in each case, as pairing goes by position and does not compare
        // the kind of answer with the kind of command.
        reg.makeRegisterAsUrlHandler().urls = {"svc/a"};
        kuwb::Blob command = this->command(reg);
        EXPECT_EQ(0, mediator.handleMessage(nullptr, nullptr, &command));
        EXPECT_EQ(1, mediator.numPending());

        RouterCommand answer;
        if (c.failed >= 0) {
            auto &r = answer.makeRegisterAsUrlHandlerResponse();
            r.failedUrls.resize(c.failed);
            if (c.failed) {
                r.failedUrls[0].url    = "svc/a";
                r.failedUrls[0].reason = "Already registered";
            }
        }
        else if (c.failed == -1) {
            answer.makeFailure() = "refused";
        }
        else {
            answer.makeSuccess();
        }
        kuwb::Blob reply = this->command(answer);
        // The observer keeps publications from earlier cases, so counts are compared relative to
        // this one, which is also the index of the next publication.
        const int  before = observer.numPublications();
        EXPECT_EQ(0, mediator.handleMessage(&router.handler, &reply)) << c.what;
        EXPECT_EQ(0, mediator.numPending());
        // A checked anonymous answer stops at the mediator; it must not fall through to the owner
        // as an unpaired one would.
        EXPECT_TRUE(owner.sources.empty());
        ASSERT_EQ(before + (c.logged ? 1 : 0), observer.numPublications())
            << c.what;
        if (c.logged) {
            const kivl_TestObserver::Publication p =
                observer.publication(before);
            EXPECT_EQ("WYB.I.COMMANDMEDIATOR", p.category);
            EXPECT_EQ(kivl_Severity::e_WARN, p.severity);
            std::ostringstream printed;
            answer.print(printed, 0, -1);
            EXPECT_EQ("Received failure command response.  Source: router, "
                      "Desc: owner, Message: " + printed.str(),
                      p.message);
        }
    }
    // An anonymous answer that does not decode.
    kuwb::Blob command = logon();
    mediator.handleMessage(nullptr, nullptr, &command);
    kuwb::Blob none, empty(&factory);
    // A RESPONSE without payload passes the header checks and fails in decodeCommand with -2,
    // which becomes -2 * 10 - 2 = -22.
    wybp::MessageUtil::buildResponse(&empty, 0, 0, 0, none, none);
    EXPECT_EQ(-22, mediator.handleMessage(&router.handler, &empty));
}

TEST(CommandMediatorTest, NameAndPeerAreTheOwners)
{
    PeerOwner owner;
    Recorder  router("router");
    CommandMediator mediator(&router.handler, &owner);
    EXPECT_STREQ("owner with peer", mediator.name());
    EXPECT_EQ(&owner.info, mediator.peerInfo());
    Recorder        plain("plain");
    CommandMediator other(&router.handler, &plain.handler);
    EXPECT_STREQ("plain", other.name());
    EXPECT_EQ(nullptr, other.peerInfo());
}

// Senders on several threads: each gets exactly as many answers as it
// sent commands, when the router answers in the order it received them.
TEST_F(Fixture, ConcurrentSendersArePairedInArrivalOrder)
{
    // Held by pointer because growing the vector would otherwise move Recorders whose callbacks
    // hold their address.
    std::vector<std::unique_ptr<Recorder>> senders;
    for (int i = 0; i < 4; ++i) {
        senders.push_back(std::make_unique<Recorder>("sender"));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this, i, &senders] {
            for (int k = 0; k <= i; ++k) {
                kuwb::Blob m = logon();
                // The router's Recorder has no lock of its own; its vectors are filled by one
                // thread at a time because the mediator holds the command lock during the router
                // call.
                mediator.handleMessage(&senders[i]->handler, &m);
            }
        });
    }
    for (std::thread &t : threads) {
        t.join();
    }
    // Sender i sends i + 1 commands, so 1 + 2 + 3 + 4 = 10 entries wait, in an order that differs
    // from run to run.
    EXPECT_EQ(10, mediator.numPending());
    for (int k = 0; k < 10; ++k) {
        kuwb::Blob answer = success(k);
        mediator.handleMessage(&router.handler, &answer);
    }
    for (int i = 0; i < 4; ++i) {
        // The counts hold for any interleaving, since each entry brings its sender exactly one
        // answer.
        EXPECT_EQ(size_t(i + 1), senders[i]->sources.size());
    }
}

}  // namespace
