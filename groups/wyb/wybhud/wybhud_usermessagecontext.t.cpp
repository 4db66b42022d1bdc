/*
 * Checks `UserMessageContext` by driving it directly and reading back what it hands to the router.
 * The fixture builds contexts wired to a recording router, a sender that serves as an identity,
 * and a callback that counts closes. A send reaches the router as a blob, which is decoded and
 * queued there; the test then takes the queue and compares opcode, ids, status and flags with what
 * it expects. The last two tests leave messages aside and follow ownership: how long shares keep a
 * context alive, and which of them take memory from the spill allocator.
 */
#include <wybhud_usermessagecontext.h>

#include <hudt_message.h>
#include <hudt_request.h>

#include <wybhud_messageconversionutil.h>

#include <wybip_wybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybhud::UserMessageContext;
using wybp::MessageHeader;
using wybp::MessageUtil;

// One message as the router saw it. `source` is kept only to compare addresses and is not owned;
// `withHeader` tells whether a header came beside the blob, while `header` is always the one
// decoded from the blob.
struct Delivered {
    wybip::WybHandler *source;
    bool               withHeader;
    MessageHeader      header;
    hudt::Message      message;
};

// Records without a lock, so tests that inspect `delivered` send from one thread.
class ContextRouter : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler         *source,
                      const wybp::MessageHeader *header,
                      kuwb::Blob                *message) override
    {
        Delivered d{source, header != nullptr, MessageHeader(), hudt::Message()};
        // A header that fails to load marks the test as failed but does not stop here: the entry
        // is still queued, so the counts in the tests stay meaningful.
        EXPECT_EQ(0, MessageUtil::loadHeader(&d.header, *message));
        wybhud::MessageConversionUtil::toMessage(&d.message, *message);
        delivered.push_back(d);
        // The message is already recorded when a failing result goes back, so a request answered
        // with -31 still shows up in `take()`.
        return result;
    }
    const char *name() const override { return "router"; }

    // Swapping leaves the queue empty, so each call returns just the messages since the one
    // before.
    std::vector<Delivered> take()
    {
        std::vector<Delivered> all;
        all.swap(delivered);
        return all;
    }

    std::vector<Delivered> delivered;
    int                    result = 0;
};

// Receives nothing the tests look at; its address is what they expect as `source` of each message.
class Sender : public wybip::WybHandler {
  public:
    int handleMessage(wybip::WybHandler *, kuwb::Blob *) override { return 0; }
    const char *name() const override { return "mediator"; }
};

struct UserMessageContextTest : ::testing::Test {
    kuwb::PooledBlobBufferFactory factory{64};
    ContextRouter                 router;
    Sender                        sender;
    // Total over all contexts built by `make` in one test, so closing a session and a request on
    // it gives 2.
    int                           closes = 0;

    // The callback captures the fixture, so a context made here must not outlive it; the tests
    // hold theirs in locals.
    std::shared_ptr<UserMessageContext> make(int kind, std::uint32_t sid, std::uint32_t rid,
                                             std::shared_ptr<UserMessageContext> parent = nullptr)
    {
        return std::make_shared<UserMessageContext>(kind, sid, rid, "hv://svc/x", &router,
                                                    &sender, &factory, parent,
                                                    [this] { ++closes; });
    }

    // Puts the same bytes in one option and one payload element, so a test can see that both kinds
    // survive the trip. `payload` must end in a zero byte, as `strlen` measures it.
    hudt::Message message(const char *payload)
    {
        kuwb::Blob data(&factory);
        kuwb::BlobUtil::appendBytes(&data, payload, int(std::strlen(payload)));
        hudt::Message m;
        m.options().emplace_back("system/timeout", data);
        m.payload().emplace_back("application/json", data);
        return m;
    }
};

TEST_F(UserMessageContextTest, ResponsesUntilTheFinalOne)
{
    auto request = make(UserMessageContext::e_REQUEST, 3, 8);
    request->sendResponse(message("1"), false);
    EXPECT_EQ(0, closes);
    EXPECT_FALSE(request->isCanceled());
    request->sendResponse(message("2"), true);
    EXPECT_EQ(1, closes);
    EXPECT_TRUE(request->isCanceled());
    // From here on the context is closed by the final response. A further response and both ways
    // of closing must add neither a message nor a callback.
    request->sendResponse(message("3"), true);
    request->close();
    request->closeContext();
    EXPECT_EQ(1, closes) << "the close callback runs exactly once";

    const std::vector<Delivered> sent = router.take();
    // Three responses were attempted and two went out. The assertion also guards the indexing
    // below, since it leaves the test on a mismatch.
    ASSERT_EQ(2u, sent.size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(MessageHeader::e_RESPONSE, sent[i].header.opcode);
        EXPECT_EQ(3u, sent[i].header.sessionId);
        EXPECT_EQ(8u, sent[i].header.requestId);
        EXPECT_EQ(MessageHeader::e_SUCCESS, sent[i].header.status);
        EXPECT_EQ(&sender, sent[i].source);
        // The router is given a null header pointer and has to read the header from the blob.
        EXPECT_FALSE(sent[i].withHeader);
        ASSERT_EQ(1u, sent[i].message.payload().size());
        EXPECT_EQ("system/timeout", sent[i].message.options()[0].type());
    }
    // Only the second response carries FINAL; the flag is what tells the client that the request
    // has ended.
    EXPECT_EQ(0, sent[0].header.flags);
    EXPECT_EQ(MessageHeader::e_FINAL, sent[1].header.flags);
}

TEST_F(UserMessageContextTest, SessionMessagesAndClosesByKind)
{
    auto session = make(UserMessageContext::e_SESSION, 4, 0);
    session->sendMessage(message("hello"));
    auto request = make(UserMessageContext::e_REQUEST, 4, 2, session);
    // On a request context `sendMessage` is a response that is not final: it keeps request id 2
    // and leaves the context open for the close that follows.
    request->sendMessage(message("partial"));
    request->close(message("why"));
    // Closing the request left its parent session open, so this close still sends its own message.
    session->close(message("bye"));
    hudp::ServerSession &asSession = *session;
    // The session is already closed, so this adds no fifth message and no third callback.
    asSession.close();
    EXPECT_EQ(2, closes);
    EXPECT_TRUE(session->isClosed());

    const std::vector<Delivered> sent = router.take();
    ASSERT_EQ(4u, sent.size());
    // One row per message, in sending order. Request id 0 marks what belongs to the session as a
    // whole; id 2 belongs to the request.
    const struct {
        int           opcode;
        std::uint32_t rid;
        int           status;
        int           flags;
    } expected[] = {{MessageHeader::e_RESPONSE, 0, 0, 0},
                    {MessageHeader::e_RESPONSE, 2, 0, 0},
                    {MessageHeader::e_CANCEL_RESPONSE, 2, MessageHeader::e_REQUEST_CANCELLED, 0},
                    {MessageHeader::e_CANCEL_RESPONSE, 0, MessageHeader::e_SESSION_CLOSED, 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].opcode, sent[i].header.opcode) << i;
        EXPECT_EQ(4u, sent[i].header.sessionId) << i;
        EXPECT_EQ(expected[i].rid, sent[i].header.requestId) << i;
        EXPECT_EQ(expected[i].status, sent[i].header.status) << i;
        EXPECT_EQ(expected[i].flags, sent[i].header.flags) << i;
        ASSERT_EQ(1u, sent[i].message.payload().size()) << "the elements travel along: " << i;
    }

    // Other kinds close with a CANCEL_REQUEST for the session.
    auto other = make(0, 6, 0);
    // Kind 0 is neither a request (1) nor a session (2), so the opcode here shows the choice made
    // for whatever is left.
    other->close(message("x"));
    const std::vector<Delivered> cancel = router.take();
    ASSERT_EQ(1u, cancel.size());
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, cancel[0].header.opcode);
    EXPECT_EQ(6u, cancel[0].header.sessionId);
    EXPECT_EQ(0u, cancel[0].header.requestId);
}

TEST_F(UserMessageContextTest, ServerSessionAndCorrelators)
{
    auto session     = make(UserMessageContext::e_SESSION, 4, 0);
    auto onSession   = make(UserMessageContext::e_REQUEST, 4, 1, session);
    auto sessionless = make(UserMessageContext::e_REQUEST, 0, 1);
    EXPECT_EQ(nullptr, session->serverSession());
    EXPECT_EQ(nullptr, sessionless->serverSession());
    // The context has several bases, so its `ServerSession` part may lie at another address than
    // the context itself; the cast gives the address to compare with.
    EXPECT_EQ(static_cast<hudp::ServerSession *>(session.get()), onSession->serverSession().get());

    hudp::RequestContext &context = *onSession;
    context.setCorrelator(hudt::Correlator(std::int64_t(12)));
    EXPECT_EQ(hudt::Correlator(std::int64_t(12)), context.correlator());
    // The value set through `RequestContext` must also be seen through the const overload of
    // `ClientSession`, which returns a reference instead of a copy.
    const hudp::ClientSession &client = *onSession;
    EXPECT_EQ(hudt::Correlator(std::int64_t(12)), client.correlator());
}

TEST_F(UserMessageContextTest, RequestsToTheClient)
{
    // The observer is declared before the manager that points to it, so it is destroyed after it.
    // Both must be in place before the first send, or the warning checked below would be missed.
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration config;
    config.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager logging(&observer, config);

    auto          session = make(UserMessageContext::e_SESSION, 5, 0);
    hudt::Request tagged;
    tagged.correlator = hudt::Correlator(std::int64_t(1));
    hudt::Request untagged, oneWay;
    oneWay.doNotReply = true;

    EXPECT_EQ(0, session->sendRequest(tagged));
    // The dropped request reaches no router and uses up no id: the next one sent gets 2, not 3.
    EXPECT_EQ(-1, session->sendRequest(tagged)) << "correlator in use: dropped";
    router.result = -31;
    // A failure from the router is passed on unchanged, yet id 2 is spent, so the one-way request
    // after it gets 3.
    EXPECT_EQ(-31, session->sendRequest(untagged)) << "the router's result";
    router.result = 0;
    EXPECT_EQ(0, session->sendRequest(oneWay));
    // The correlator is mapped back to the id it was sent with, here 1. Correlator 77 was never
    // sent, so the next call produces no message.
    session->cancelRequest(tagged.correlator);
    session->cancelRequest(hudt::Correlator(std::int64_t(77)));

    auto sessionless = make(UserMessageContext::e_REQUEST, 0, 9);
    // Ids are counted per context, so this one starts again at 1. Without a session it is sent
    // with session id 0 and no NEW_SESSION flag.
    EXPECT_EQ(0, sessionless->sendRequest(untagged));

    const std::vector<Delivered> sent = router.take();
    ASSERT_EQ(5u, sent.size());
    // Seven calls led to these five messages; the duplicate correlator and the unknown cancel left
    // none. NEW_SESSION is set on the first request of the session only.
    const struct {
        int           opcode;
        std::uint32_t sid, rid;
        int           flags;
    } expected[] = {{MessageHeader::e_REQUEST, 5, 1, MessageHeader::e_NEW_SESSION},
                    {MessageHeader::e_REQUEST, 5, 2, 0},
                    {MessageHeader::e_REQUEST, 5, 3, MessageHeader::e_ONE_WAY},
                    {MessageHeader::e_CANCEL_REQUEST, 5, 1, 0},
                    {MessageHeader::e_REQUEST, 0, 1, 0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(expected[i].opcode, sent[i].header.opcode) << i;
        EXPECT_EQ(expected[i].sid, sent[i].header.sessionId) << i;
        EXPECT_EQ(expected[i].rid, sent[i].header.requestId) << i;
        EXPECT_EQ(expected[i].flags, sent[i].header.flags) << i;
        // The URL is compared for requests only, not for the cancel.
        if (expected[i].opcode == MessageHeader::e_REQUEST) {
            EXPECT_EQ("hv://svc/x", std::string(sent[i].header.url)) << i;
        }
    }
    bool warned = false;
    // One exact match is enough, whatever else was logged. The text includes the correlator's type
    // and value.
    for (const auto &p : observer.publications()) {
        warned = warned
                 || (p.severity == kivl_Severity::e_WARN
                     && p.message
                            == "Correlator ([ INTEGER = 1 ]) is already in use.  Dropping "
                               "request.");
    }
    EXPECT_TRUE(warned);

    session->closeContext();
    EXPECT_EQ(-1, session->sendRequest(untagged)) << "closed";
    // Covers the close and the refused request together, since the queue was last emptied before
    // both.
    EXPECT_TRUE(router.take().empty()) << "closeContext tells the client nothing";
}

TEST_F(UserMessageContextTest, KeepsItsOwnCopyOfTheUrlWhateverItsLength)
{
    // Short URLs stay inside the context and long ones on the heap: both
    // must outlive the caller's text and reach the requests it sends.
    for (std::size_t length : {0u, 1u, 19u, 47u, 48u, 49u, 64u, 300u}) {
        std::string url(length, 'u');
        for (std::size_t i = 0; i < length; ++i) {
            // Neighbouring characters differ, so a copy that starts at the wrong offset does not
            // compare equal. Index 26 is 'a' again.
            url[i] = static_cast<char>('a' + i % 26);
        }
        std::shared_ptr<UserMessageContext> session;
        {
            std::string caller(url);
            session = std::make_shared<UserMessageContext>(
                UserMessageContext::e_SESSION, 6, 0, caller, &router, &sender, &factory, nullptr,
                [] {});
            // Overwriting with the same length can reuse the string's buffer, so a context that
            // merely kept a view of it would now show '#' characters. The string itself then ends
            // with the scope.
            caller.assign(length, '#');
        }
        EXPECT_EQ(url, session->url()) << length;
        EXPECT_EQ(0, session->sendRequest(hudt::Request())) << length;
        const std::vector<Delivered> sent = router.take();
        ASSERT_EQ(1u, sent.size()) << length;
        EXPECT_EQ(url, std::string(sent[0].header.url)) << length;
        session->closeContext();
        router.take();
    }
}

// A share held as any of the context's three interfaces.
struct HeldShare {
    // One of the three pointers is set in each entry, and destroying the entry releases that
    // share.
    kyrma::ManagedPtr<hudp::RequestContext> request;
    kyrma::ManagedPtr<hudp::ServerSession>  session;
    kyrma::ManagedPtr<hudp::ClientSession>  client;
    // Predicted by the test from its own `slotTaken`, not read from the context.
    bool                                    inside = false;   // took no spill block
};

// Has no general definition, so only the three interfaces specialised below can be used.
template <class OBJECT>
kyrma::ManagedPtr<OBJECT> &slotOf(HeldShare &held);
template <>
kyrma::ManagedPtr<hudp::RequestContext> &slotOf(HeldShare &held) { return held.request; }
template <>
kyrma::ManagedPtr<hudp::ServerSession> &slotOf(HeldShare &held) { return held.session; }
template <>
kyrma::ManagedPtr<hudp::ClientSession> &slotOf(HeldShare &held) { return held.client; }

TEST_F(UserMessageContextTest, SharesKeepTheContextAliveAsPlainSharesDo)
{
    // The same random walk of shares taken, released and the owner's
    // reference dropped, on a context shared through `share` and on one
    // shared through the plain holder: each lives exactly as long as the
    // other, with the same reference count, and only a share taken while
    // another one holds the slot inside takes memory.
    for (unsigned seed = 1; seed <= 60; ++seed) {
        // The seed fixes the whole walk, so the seed and step printed on a failure are enough to
        // repeat it.
        std::mt19937          random(seed);
        // Declared before the vectors of shares, whose holders give their blocks back to these
        // allocators when destroyed.
        kyrma::TestAllocator  spill, plainSpill;
        auto                  ours  = make(UserMessageContext::e_REQUEST, 0, seed);
        auto                  plain = make(UserMessageContext::e_REQUEST, 0, seed);
        // Weak pointers let the test watch lifetime and count without adding to the count.
        std::weak_ptr<UserMessageContext> oursSeen(ours), plainSeen(plain);
        std::vector<HeldShare> oursHeld, plainHeld;
        // The test's model of `d_shareTaken`: true while some held share lives in the slot inside
        // the context.
        bool                   slotTaken = false;
        if (seed % 2 == 0) {
            // The walk starts from the first share of the new context.
            HeldShare a, b;
            // `shareFirst` consumes the reference it is given, so it gets a temporary copy. The
            // count goes from 1 to 2, the same as for the plain share.
            a.request = UserMessageContext::shareFirst<hudp::RequestContext>(
                std::shared_ptr<UserMessageContext>(ours));
            b.request = kyrma::ManagedPtrUtil::share<hudp::RequestContext>(plain, &plainSpill);
            ASSERT_EQ(static_cast<hudp::RequestContext *>(ours.get()), a.request.get());
            a.inside  = true;
            slotTaken = true;
            oursHeld.push_back(std::move(a));
            plainHeld.push_back(std::move(b));
        }
        for (int step = 0; step < 200 && !(oursSeen.expired() && plainSeen.expired()); ++step) {
            // 0 to 3 take a share, 4 to 7 release one, 8 hands over the owner's reference and 9
            // drops it. Once `ours` is empty, 0 to 3 fall through to the release branch, so the
            // walk then only drains.
            const unsigned what = random() % 10;
            if (what < 4 && ours) {
                HeldShare a, b;
                const unsigned kind = random() % 3;
                // The tag carries the interface type without needing an object of it. A failed
                // ASSERT in here leaves the lambda only, not the test.
                auto take = [&](auto tag) {
                    using OBJECT = typename decltype(tag)::type;
                    slotOf<OBJECT>(a) = UserMessageContext::share<OBJECT>(ours, &spill);
                    slotOf<OBJECT>(b) = kyrma::ManagedPtrUtil::share<OBJECT>(plain, &plainSpill);
                    ASSERT_EQ(static_cast<OBJECT *>(ours.get()), slotOf<OBJECT>(a).get());
                    ASSERT_EQ(static_cast<OBJECT *>(plain.get()), slotOf<OBJECT>(b).get());
                };
                if (kind == 0) {
                    take(std::common_type<hudp::RequestContext>());
                }
                else if (kind == 1) {
                    take(std::common_type<hudp::ServerSession>());
                }
                else {
                    take(std::common_type<hudp::ClientSession>());
                }
                // With the slot free, the first share goes inside and the second to the spill. If
                // the first is then released, a third goes inside again.
                a.inside  = !slotTaken;
                slotTaken = true;
                oursHeld.push_back(std::move(a));
                plainHeld.push_back(std::move(b));
            }
            else if (what < 8 && !oursHeld.empty()) {
                const std::size_t i = random() % oursHeld.size();
                // Read before the erase, which destroys the share and frees the slot. Both vectors
                // lose the same index, so equal positions keep standing for the same share.
                if (oursHeld[i].inside) {
                    slotTaken = false;
                }
                oursHeld.erase(oursHeld.begin() + static_cast<std::ptrdiff_t>(i));
                plainHeld.erase(plainHeld.begin() + static_cast<std::ptrdiff_t>(i));
            }
            else if (what == 8 && ours) {
                // The owner's reference handed over to a share of its own.
                HeldShare a, b;
                // If the slot is free, the context now holds the reference to itself in `d_share`,
                // and releasing the share is what breaks that cycle. `ours` ends up empty whether
                // the slot or the spill is used.
                a.request = UserMessageContext::share<hudp::RequestContext>(std::move(ours), &spill);
                b.request = kyrma::ManagedPtrUtil::share<hudp::RequestContext>(std::move(plain),
                                                                              &plainSpill);
                ASSERT_FALSE(ours);
                ASSERT_EQ(static_cast<hudp::RequestContext *>(oursSeen.lock().get()),
                          a.request.get());
                a.inside  = !slotTaken;
                slotTaken = true;
                oursHeld.push_back(std::move(a));
                plainHeld.push_back(std::move(b));
            }
            else if (what == 9 && ours) {
                ours.reset();
                plain.reset();
            }
            ASSERT_EQ(plainSeen.expired(), oursSeen.expired()) << seed << " " << step;
            ASSERT_EQ(plainSeen.use_count(), oursSeen.use_count()) << seed << " " << step;
            // Three shares held with the slot taken mean two spill blocks; with the slot free they
            // mean three. The plain holder takes a block for each share.
            const std::int64_t inSpill = static_cast<std::int64_t>(oursHeld.size())
                                         - (slotTaken ? 1 : 0);
            ASSERT_EQ(inSpill, spill.numBlocksInUse()) << seed << " " << step;
            ASSERT_EQ(static_cast<std::int64_t>(plainHeld.size()), plainSpill.numBlocksInUse());
        }
        // The walk may stop with references left, so all are dropped here before checking that the
        // context is gone.
        oursHeld.clear();
        plainHeld.clear();
        ours.reset();
        plain.reset();
        EXPECT_TRUE(oursSeen.expired()) << seed;
        EXPECT_EQ(0, spill.numBlocksInUse()) << seed;
        EXPECT_EQ(0, spill.numMismatches()) << seed;
    }
    // A null `self` returns before the allocator is looked at, so none is needed. `none` stays
    // empty and can be passed twice.
    EXPECT_FALSE(UserMessageContext::share<hudp::RequestContext>(nullptr, nullptr));
    std::shared_ptr<UserMessageContext> none;
    EXPECT_FALSE(UserMessageContext::share<hudp::RequestContext>(std::move(none), nullptr));
    EXPECT_FALSE(UserMessageContext::shareFirst<hudp::RequestContext>(std::move(none)));
}

TEST_F(UserMessageContextTest, SharesTakenAndReleasedOnManyThreads)
{
    // Threads take and release shares of one context at once, the owner's
    // reference gone meanwhile: the context ends once, after the last share,
    // and every spill block goes back.
    for (int round = 0; round < 20; ++round) {
        kyrma::TestAllocator              spill;
        auto                              context = make(UserMessageContext::e_REQUEST, 0, 1);
        std::weak_ptr<UserMessageContext> seen(context);
        std::vector<kyrma::ManagedPtr<hudp::RequestContext>> starts;
        for (int i = 0; i < 4; ++i) {
            // The first of these takes the slot inside, the other three take spill blocks.
            starts.push_back(UserMessageContext::share<hudp::RequestContext>(context, &spill));
        }
        // From now on only the four starting shares keep the context alive.
        context.reset();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Each thread owns its starting share through the closure, which is mutable so that
            // the share can be reset. `t` is copied because the loop goes on changing it.
            threads.emplace_back([&, t, mine = std::move(starts[static_cast<std::size_t>(t)])]() mutable {
                // Cannot come back empty, as `mine` is still held by this thread.
                std::shared_ptr<UserMessageContext> strong = seen.lock();
                for (int i = 0; i < 500; ++i) {
                    auto one = UserMessageContext::share<hudp::RequestContext>(strong, &spill);
                    auto two = UserMessageContext::share<hudp::ServerSession>(strong, &spill);
                    // Left alone, `two` is released before `one`, in reverse order of declaration.
                    // Every third pass turns this round, at a different `i` for neighbouring
                    // threads: thread 1 does so at 2, 5, 8.
                    if ((i + t) % 3 == 0) {
                        one.reset();
                    }
                }
                // Dropped ahead of `mine`, so the last reference to the context goes with the
                // release of a share. Thread 0 frees the slot inside at its `mine.reset()`, after
                // which threads still running can take it.
                strong.reset();
                mine.reset();
            });
        }
        for (std::thread &thread : threads) {
            // The threads use `seen` and `spill` by reference, so they must all have ended before
            // the checks and before this round's locals go.
            thread.join();
        }
        EXPECT_TRUE(seen.expired()) << round;
        EXPECT_EQ(0, spill.numBlocksInUse()) << round;
        EXPECT_EQ(0, spill.numMismatches()) << round;
    }
}

}  // namespace
