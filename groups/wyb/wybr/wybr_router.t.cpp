/*
 * Drives a single router through its public calls and checks what comes out on both sides: the
 * messages recording peers receive, the result codes, the counts of what is still held and the
 * routing log lines. A fixture wires the router to an in-memory URL manager, two id counters and a
 * log observer; test peers send built messages through `route` and answer with the ids they were
 * given. Time is a plain argument, so deadlines and rate windows are tested without waiting. The
 * scripted tests check one rule at a time. The random ones replay seeded traffic under two or more
 * settings and compare the transcripts, or check the router against a small model kept alongside.
 */
#include <wybr_router.h>

#include <wybr_urlhandlermanager.h>

#include <wybi_simplewybhandler.h>
#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using wybp::MessageHeader;
using wybp::MessageUtil;

// Times count billionths of a second, so a time-out option of 1 second given at `k_T0` falls due
// at `k_T0 + 1000000000`.
const std::int64_t k_ROUTER_SECOND = 1000000000;
// The test clock starts well away from 0, because the router's `unbuffer` and `dropTimeout` read a
// time of 0 as "was not buffered" and "has no deadline".
const std::int64_t k_T0     = 1000 * k_ROUTER_SECOND;

// One message a handler received.
struct Received {
    // Kept next to the blob it was loaded from: its `url` is a view into a buffer, not a string of
    // its own.
    MessageHeader      header;
    kuwb::Blob         message;
    // The sender the handler was told of, which the tests expect to be the router manager's
    // handler. `runTraffic` reuses the field in its own copies to remember which service received
    // the request.
    wybip::WybHandler *source = nullptr;
};

// Flattens a blob that may span several buffers into one string, so that a test can search it or
// measure it without regard to buffer borders.
std::string bytes(const kuwb::Blob &blob)
{
    std::string out(static_cast<std::size_t>(blob.length()), '\0');
    kuwb::BlobUtil::copyOut(&out[0], blob, blob.length());
    return out;
}

// A handler that keeps what it receives and answers with `result`.
struct Peer {
    // Grows with each delivery until a test clears it. Many checks read "who got it" from which
    // peer's list is non-empty, so a leftover entry from an earlier step would mislead them.
    std::vector<Received>  received;
    // What the handler returns to the router. Anything but 0 is a refused delivery, and a test may
    // change it between two messages to make a service start failing.
    int                    result = 0;
    wybi::SimpleWybHandler handler;

    // The callback captures `this`, so a peer has to stay where it was built; the tests therefore
    // pass peers around by pointer or reference. The handler is declared last, after the list and
    // the result its callback uses.
    explicit Peer(const char *name)
    : handler(
          [this](wybip::WybHandler *source, kuwb::Blob *message) {
              Received r;
              EXPECT_EQ(0, MessageUtil::loadHeader(&r.header, *message));
              r.message = *message;
              r.source  = source;
              // The message is recorded before the result is returned, so a refused delivery shows
              // up in `received` as well. Tests with a failing service have to clear or take it
              // like any other.
              received.push_back(r);
              return result;
          },
          name)
    {
    }

    // Expects exactly one message, hands it over and empties the list, so two calls in a row also
    // prove that nothing extra arrived in between. With an empty list the expectation fails and a
    // default `Received` is returned, which lets the test run on instead of reading past the end.
    Received take()
    {
        EXPECT_EQ(1u, received.size()) << handler.name();
        Received last = received.empty() ? Received() : received.back();
        received.clear();
        return last;
    }
};

// Builds an options area holding a single option, ready to be passed to `build`. The content goes
// in by pointer and length, so it may be empty or contain zero bytes.
kuwb::Blob option(kuwb::BlobBufferFactory *factory, int kind, std::string content)
{
    kuwb::Blob area(factory);
    EXPECT_EQ(0, MessageUtil::appendOption(&area, static_cast<std::uint8_t>(kind),
                                           content.data(), static_cast<int>(content.size())));
    return area;
}

kuwb::Blob timeoutOption(kuwb::BlobBufferFactory *factory, int seconds)
{
    // The value is four bytes with the most significant first: 2 seconds become 0, 0, 0, 2. Just
    // the last byte is filled, so the helper suits small values. The braces build the string from
    // a list of characters, which keeps the leading zero bytes that a C string would end at.
    return option(factory, 37, std::string{0, 0, 0, static_cast<char>(seconds)});
}

// What a run of random traffic shows outside the log: every message each
// peer received, every result code and the router's counts after each step.
struct TrafficRun {
    // One entry per `note` call. A step that draws none of the actions adds nothing, so entries
    // don't line up with step numbers.
    std::vector<std::string>                    transcript;
    std::vector<kivl_TestObserver::Publication> lines;   // the routing log's
};

// Holds one router with its surroundings. The router is made at the first `router()` call, so a
// test sets `config` beforehand; to try another setting it resets `routerPtr`, changes `config`
// and calls `router()` again. The URL manager, the id counters, the peers and the collected log
// lines survive such a reset, and a test that needs them fresh has to reset them itself.
struct RouterTest : ::testing::Test {
    // Declared before `logging`, which is given its address: members are destroyed in reverse
    // order, so the logger manager goes first.
    kivl_TestObserver                        observer;
    std::unique_ptr<kivl_LoggerManager>      logging;
    // Buffers of 256 bytes, large enough for the short test messages to lie in one buffer. The
    // test of URLs that cross buffers brings a factory of its own.
    kuwb::PooledBlobBufferFactory            factory{256};
    // Stands in for the router manager as the source the router names in its deliveries. It
    // accepts whatever it is sent and keeps none of it.
    wybi::SimpleWybHandler                   self{[](wybip::WybHandler *, kuwb::Blob *) {
                                                      return 0;
                                                  },
                                                  "RouterManager"};
    wybr::UrlHandlerManager_Configuration    urlConfig;
    std::unique_ptr<wybr::UrlHandlerManager> urls;
    // Lives outside the router, as the shared counters do in use, so a new router carries on
    // counting where the last one stopped. Tests that need known ids store a value here first.
    std::atomic<std::uint32_t>               sessionIds{0};
    std::atomic<std::uint32_t>               requestIds{0};
    wybr::RouterConfig                       config;
    std::unique_ptr<wybr::Router>            routerPtr;
    Peer                                     client{"client"};
    Peer                                     server{"server"};
    Peer                                     other{"other"};

    RouterTest()
    {
        kivl_LoggerManagerConfiguration logConfig;
        // Record and pass thresholds are at TRACE, so the finest routing log lines reach the
        // observer too; the two trigger thresholds are 0.
        logConfig.setDefaultThresholdLevels(kivl_Severity::e_TRACE, kivl_Severity::e_TRACE, 0,
                                            0);
        logging.reset(new kivl_LoggerManager(&observer, logConfig));
        urlConfig.localHostName = "myhost";
        urls.reset(new wybr::UrlHandlerManager(urlConfig));
    }

    // The router keeps `config` by value from the moment it is made. A change to `config` after
    // the first call has no effect until `routerPtr` is reset.
    wybr::Router &router()
    {
        if (!routerPtr) {
            routerPtr.reset(new wybr::Router(config, &self, urls.get(), &sessionIds,
                                             &requestIds, &factory, nullptr));
        }
        return *routerPtr;
    }

    // Registers the peer for a URL prefix with the default priority and no limit set. Two peers
    // served on the same URL are equal candidates, which is why tests look up which of them got a
    // request instead of assuming it. The assertion leaves just this helper when it fails, not the
    // calling test.
    void serve(Peer &peer, const char *url = "hv://svc")
    {
        wybr::UrlHandlerManager_Registration r;
        r.handler      = &peer.handler;
        r.registration = url;
        r.isUrl        = true;
        ASSERT_EQ(0, urls->registerHandler(r));
    }

    // Builds a message with an empty payload. A session id of 0 makes it sessionless, and the URL
    // matters for requests alone; answers and cancels leave it empty and are matched by their ids.
    kuwb::Blob build(int opcode, std::uint32_t sid, std::uint32_t rid, std::uint16_t flags,
                     std::string_view url = "", int status = 0,
                     const kuwb::Blob &options = kuwb::Blob())
    {
        kuwb::Blob message(&factory);
        EXPECT_EQ(0, MessageUtil::buildMessage(&message, static_cast<std::uint8_t>(opcode), sid,
                                               rid, url, static_cast<std::uint8_t>(status),
                                               flags, options, kuwb::Blob()));
        return message;
    }

    // Whether `route` hands its header over to be taken from (as the
    // manager's queues do) and then writes over the buffers it let go of.
    bool taking = false;

    // What `runTraffic` starts from: whether its router is the sole user of
    // the id counters, and their first values.
    bool          soleIdUser       = false;
    // The counter's value before the run, not the first id: from 0 the first id handed out is 1.
    std::uint32_t firstSessionId   = 0;
    std::uint32_t firstSessionless = 0;

    // Loads the header from the message just as a receiver would and passes both to the router as
    // sent by `from`, returning the router's result code. The blob is taken by value, so the
    // test's own copy of the blob object is left alone.
    int route(Peer &from, kuwb::Blob message, std::int64_t now = k_T0,
              std::string_view group = "")
    {
        MessageHeader header;
        EXPECT_EQ(0, MessageUtil::loadHeader(&header, message));
        if (!taking) {
            return router().handleMessage(&from.handler, header, group, &message, now);
        }
        const int rc = router().handleMessage(&from.handler, &header, group, &message, now);
        // The order counts: header and message both have to let go of their buffers before
        // `scribble` runs. Otherwise the buffers would still be in use, would not be written over,
        // and a router that kept a bare view into them would pass unnoticed.
        header  = MessageHeader();
        message = kuwb::Blob();
        scribble();
        return rc;
    }

    // Takes buffers from the factory, writes over them and gives them back:
    // what a freed buffer held is gone.
    void scribble()
    {
        // The blobs are kept together until the end so that each has to take different buffers.
        // With 256-byte buffers, 600 bytes need 3 of them, so 8 blobs write over 24 buffers before
        // giving them back.
        std::vector<kuwb::Blob> junk;
        for (int i = 0; i < 8; ++i) {
            junk.emplace_back(&factory);
            const std::string bytes(600, 'Z');
            kuwb::BlobUtil::appendBytes(&junk.back(), bytes.data(), int(bytes.size()));
        }
    }

    // Sends a request from `client`. The ids are the client's own, and a test has to choose ones
    // not open yet unless it is after result 5 or 6.
    int request(std::uint32_t sid, std::uint32_t rid, std::uint16_t flags = 0,
                std::string_view group = "", const kuwb::Blob &options = kuwb::Blob(),
                std::int64_t now = k_T0, const char *url = "hv://svc/x")
    {
        return route(client, build(MessageHeader::e_REQUEST, sid, rid, flags, url, 0, options),
                     now, group);
    }

    // `peer` answers the request it received as `r`.
    int respond(Peer &peer, const Received &r, std::uint16_t flags = MessageHeader::e_FINAL,
                std::int64_t now = k_T0)
    {
        // The answer carries the router ids the peer received, not the client's, since the router
        // finds the request by the pair of answering handler and those ids. Calling it again after
        // a final answer is how tests show that the request is gone, with result 4.
        return route(peer, build(MessageHeader::e_RESPONSE, r.header.sessionId,
                                 r.header.requestId, flags),
                     now);
    }

    // Refuses the request `r` under the router ids it came with. Status and flags together decide
    // whether the router tries another handler or passes the refusal on to the requester.
    int cancelResponse(Peer &peer, const Received &r, int status, std::uint16_t flags = 0)
    {
        return route(peer, build(MessageHeader::e_CANCEL_RESPONSE, r.header.sessionId,
                                 r.header.requestId, flags, "", status));
    }

    // Searches the lines published since the fixture was made, oldest first; resetting the router
    // doesn't clear them. A test that counts matches therefore needs a text with ids or URLs that
    // earlier steps did not log.
    std::vector<kivl_TestObserver::Publication> logged(const std::string &text) const
    {
        std::vector<kivl_TestObserver::Publication> found;
        for (const auto &p : observer.publications()) {
            if (p.category == "WYB.R.ROUTER" && p.message.find(text) != std::string::npos) {
                found.push_back(p);
            }
        }
        return found;
    }

    // Random traffic on a fresh router: see
    // RequestsAndAnswersGoTheSameWhateverTheRoutingLogTakes.
    TrafficRun runTraffic(std::uint32_t seed)
    {
        // The observer still holds the lines of earlier runs; those from this index on belong to
        // this one.
        const std::size_t firstLine = observer.publications().size();
        // The router goes before the URL manager is replaced, because it works through a plain
        // pointer to the old one.
        routerPtr.reset();
        urls.reset(new wybr::UrlHandlerManager(urlConfig));
        // Both counters restart from the same values in each run, so that router ids, which appear
        // in the transcript and the log, can be compared between runs.
        sessionIds             = firstSessionId;
        requestIds             = firstSessionless;
        config                 = wybr::RouterConfig();
        config.soleIdUser      = soleIdUser;
        config.noHandlerPolicy = 1;
        config.routerTimeouts  = true;
        config.cancelReasons   = true;
        TrafficRun run;
        // These peers live on the stack, while the router is a member of the fixture and refers to
        // handlers by pointer. That is why the router is reset before this function returns.
        Peer       c2("c2"), s2("s2");
        Peer      *requesters[] = {&client, &c2};
        Peer      *services[]   = {&server, &s2};
        Peer      *everyone[]   = {&client, &c2, &server, &s2};
        for (Peer *p : everyone) {
            p->received.clear();
            p->result = 0;
        }
        auto registerService = [&](int i) {
            wybr::UrlHandlerManager_Registration r;
            r.handler      = &services[i]->handler;
            r.registration = "hv://svc";
            r.isUrl        = true;
            // Service 0 gets priority 10 and service 1 gets 9, so the first is preferred until it
            // has its 3 outstanding requests. The rest then spill over to the second service, or
            // wait when that one is not registered.
            r.priority     = 10 - i;
            if (i == 0) {
                r.maxOutstandingRequests = 3;
                r.resumeLevel            = 2;
            }
            urls->registerHandler(r);
        };
        std::mt19937                 random(seed);
        // Draws a number from 0 to n - 1; n must not be 0. The generator's sequence is fixed by
        // the standard, so a seed gives the same draws again. Some ranges depend on how many
        // requests or sessions are on the lists, so a single difference in routing soon makes two
        // runs diverge visibly.
        auto                         pick = [&](int n) { return static_cast<int>(random() % n); };
        std::vector<Received>        atServices;   // requests the services got
        // Session ids as drawn, also when the router refused to open them, and with no note of who
        // sent them. Later steps thus also send requests into sessions that are closed, were never
        // opened or belong to the other requester.
        std::vector<std::uint32_t>   sessions;     // sessions the requesters opened
        std::int64_t                 now = k_T0;
        // Writes one transcript entry with the result code, the router's counts and the messages
        // that arrived since the last call, then empties the peers' lists. Of each message it
        // records the ids, status, flags and length, not the bytes. It has to follow each action,
        // since it is also what feeds `atServices`.
        auto note = [&](const std::string &what, int rc) {
            std::ostringstream out;
            out << what << " rc " << rc << " open " << router().numRequests() << " buffered "
                << router().numBuffered() << " groups " << router().numGroups()
                << " timeouts " << router().numTimeouts() << " handlers "
                << router().numHandlers();
            for (Peer *p : everyone) {
                for (const Received &m : p->received) {
                    out << " | " << p->handler.name() << " <- "
                        << (m.source == &self ? "router" : "?") << " " << int(m.header.opcode)
                        << " " << m.header.sessionId << " " << m.header.requestId << " "
                        << int(m.header.status) << " " << m.header.flags << " "
                        << bytes(m.message).size();
                    if (m.header.opcode == MessageHeader::e_REQUEST && (p == &server || p == &s2)) {
                        atServices.push_back(m);
                        // From here on `source` names the service that holds the request rather
                        // than the router, so that the answer can be sent from the right peer.
                        atServices.back().source = &p->handler;
                    }
                }
                p->received.clear();
            }
            run.transcript.push_back(out.str());
        };
        // Service 1 is left out at the start and joins when a later step draws it. Until then,
        // requests beyond the first service's limit have to wait, which exercises buffering early
        // in the run.
        registerService(0);
        for (int step = 0; step < 400; ++step) {
            // Each step moves the clock on by 1 to 200 milliseconds, about 100 on average, so a
            // one-second time-out is due roughly ten steps after its request.
            now += 1000000 * (1 + pick(200));
            // Out of 100 draws, 40 send a request, 30 answer one, 8 cancel, 4 change a service's
            // result, 4 register a service, 4 check time-outs, 3 check groups, 3 log a peer off
            // and 4 do nothing. An answer drawn while no service holds a request falls through to
            // the cancel branch.
            const int kind = pick(100);
            if (kind < 40) {
                Peer         &from  = *requesters[pick(2)];
                std::uint32_t sid   = 0;
                std::uint16_t flags = 0;
                // 0 and 1 open a session, 2 and 3 use an earlier one, 4 and 5 are retryable, 6 is
                // one-way and 7 to 9 are plain. While no session has been drawn yet, 2 and 3 fall
                // through and give a retryable request.
                const int     shape = pick(10);
                if (shape < 2) {
                    sid   = 1 + static_cast<std::uint32_t>(pick(6));
                    flags = MessageHeader::e_NEW_SESSION;
                    sessions.push_back(sid);
                }
                else if (shape < 4 && !sessions.empty()) {
                    sid = sessions[static_cast<std::size_t>(pick(static_cast<int>(sessions.size())))];
                }
                else if (shape < 6) {
                    flags = MessageHeader::e_RETRYABLE;
                }
                else if (shape == 6) {
                    flags = MessageHeader::e_ONE_WAY;
                }
                // Just 30 ids for 400 steps, so that many requests hit an id that is still open
                // and the refusal of duplicates is exercised along with the rest.
                const std::uint32_t rid     = 1 + static_cast<std::uint32_t>(pick(30));
                const char         *group   = pick(5) == 0 ? (pick(2) ? "g1" : "g2") : "";
                const kuwb::Blob    options = pick(8) == 0 ? timeoutOption(&factory, 1) : kuwb::Blob();
                const int rc = route(from, build(MessageHeader::e_REQUEST, sid, rid, flags,
                                                 pick(10) ? "hv://svc/x" : "hv://none/y", 0,
                                                 options),
                                     now, group);
                note("request", rc);
            }
            else if (kind < 70 && !atServices.empty()) {
                const std::size_t k = static_cast<std::size_t>(pick(static_cast<int>(atServices.size())));
                // A copy, because the entry may be erased below while its fields are still needed.
                const Received    r = atServices[k];
                Peer &by = r.source == &server.handler ? server : s2;
                const int answer = pick(10);
                int rc;
                // 0 to 3 give a final answer, 4 a partial one and 5 closes the session; 6 and 7
                // refuse with the retryable flag, 8 and 9 without it.
                if (answer < 6) {
                    const std::uint16_t flags = answer < 4 ? MessageHeader::e_FINAL
                                                : answer < 5 ? 0 : MessageHeader::e_CLOSE_SESSION;
                    rc = respond(by, r, flags, now);
                    // A partial answer has flags 0 and leaves the request open, so it stays on the
                    // list and can be answered again in a later step.
                    if (flags != 0) {
                        atServices.erase(atServices.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                }
                else {
                    rc = cancelResponse(by, r, MessageHeader::e_REQUEST_CANCELLED,
                                        answer < 8 ? MessageHeader::e_CANCEL_RETRYABLE : 0);
                    atServices.erase(atServices.begin() + static_cast<std::ptrdiff_t>(k));
                }
                note("answer", rc);
            }
            else if (kind < 78) {
                // Cancels a sessionless id picked blindly. When this requester has no such request
                // open, the refusal goes into the transcript like any other result.
                Peer               &from = *requesters[pick(2)];
                const std::uint32_t rid  = 1 + static_cast<std::uint32_t>(pick(30));
                note("cancel", route(from, build(MessageHeader::e_CANCEL_REQUEST, 0, rid, 0), now));
            }
            else if (kind < 82) {
                // One draw in three makes the service refuse deliveries with 3. It goes on
                // refusing until another draw for the same service sets it back to 0.
                services[pick(2)]->result = pick(3) == 0 ? 3 : 0;
                note("result", 0);
            }
            else if (kind < 86) {
                // Registration comes first, so that the waiting requests tried by
                // `handlerAvailable` can already choose the service.
                registerService(pick(2));
                router().handlerAvailable(now);
                note("available", 0);
            }
            else if (kind < 90) {
                router().checkTimeouts(now);
                note("timeouts", 0);
            }
            else if (kind < 93) {
                router().checkRequestGroups();
                note("groups", 0);
            }
            else if (kind < 96) {
                // The peer is unregistered before the log-off, so retries made during the log-off
                // cannot select it again. `note` then collects those retries at the other service.
                Peer *gone = everyone[pick(4)];
                urls->unregisterAll(&gone->handler);
                note("logoff", router().handlerLoggedOff(&gone->handler, now, "gone"));
                // The gone service can no longer answer what it held. Requests whose requester
                // left stay on the list, so a service may still answer them late, as one that had
                // not yet seen the cancel would.
                atServices.erase(std::remove_if(atServices.begin(), atServices.end(),
                                                [&](const Received &r) {
                                                    return r.source == &gone->handler;
                                                }),
                                 atServices.end());
            }
        }
        // Ends the router while the local peers still exist, and before the log is read, so that
        // lines written on the way out would be part of the run.
        routerPtr.reset();
        const auto all = observer.publications();
        for (std::size_t i = firstLine; i < all.size(); ++i) {
            if (all[i].category == "WYB.R.ROUTER") {
                run.lines.push_back(all[i]);
            }
        }
        return run;
    }

    // Leaves out groups and handler records on purpose: both outlive their requests, a group until
    // the group checks remove it and a handler's record until the handler logs off.
    void expectEmpty()
    {
        EXPECT_EQ(0, router().numRequests());
        EXPECT_EQ(0, router().numBuffered());
        EXPECT_EQ(0, router().numTimeouts());
    }
};

// Follows one request through its whole life: the service sees router id 1 for client id 5, two
// partial answers come back under id 5 and keep the request open, and the final one removes it.
TEST_F(RouterTest, SessionlessRequestAndResponseTranslateIdsBothWays)
{
    serve(server);
    ASSERT_EQ(0, request(0, 5));
    Received in = server.take();
    EXPECT_EQ(MessageHeader::e_REQUEST, in.header.opcode);
    EXPECT_EQ(0u, in.header.sessionId);
    EXPECT_EQ(1u, in.header.requestId) << "router id from the shared counter";
    EXPECT_EQ(&self, in.source) << "the router manager is the source";
    EXPECT_EQ(1u, logged("client[0, 5, hv://svc/x] -> server[0, 1] (").size());

    ASSERT_EQ(0, respond(server, in, 0));
    Received out = client.take();
    EXPECT_EQ(MessageHeader::e_RESPONSE, out.header.opcode);
    EXPECT_EQ(0u, out.header.sessionId);
    EXPECT_EQ(5u, out.header.requestId);
    EXPECT_EQ(1, router().numRequests()) << "a partial response keeps the request";
    ASSERT_EQ(0, respond(server, in, 0));
    client.take();
    ASSERT_EQ(0, respond(server, in));
    client.take();
    expectEmpty();
    EXPECT_EQ(4, respond(server, in)) << "the request is gone";
    // The first partial answer is logged at INFO and the second at DEBUG, so a long stream of
    // answers doesn't flood a log that takes INFO. The text "(2, total:" picks out the line of the
    // second.
    EXPECT_EQ(kivl_Severity::e_DEBUG, logged("(2, total:").at(0).severity)
        << "the second partial response";
    EXPECT_EQ(kivl_Severity::e_INFO, logged("server[0, 1] -> client[0, 5]").at(0).severity);

    // The next add turns 0xFFFFFFFF into 0, which the router passes over, so the request gets 1.
    // That id is free again because the earlier request under it has been completed.
    requestIds = 0xFFFFFFFF;
    ASSERT_EQ(0, request(0, 6));
    EXPECT_EQ(1u, server.take().header.requestId) << "0 is skipped";
}

TEST_F(RouterTest, RefusedRequestsAreLoggedWithTheirUrlUntilTheirAnswer)
{
    // The request's own records are gone by the time its cancel response
    // is written: the line still names the URL it came with.
    serve(server);
    server.result = 3;
    struct Case {
        std::uint32_t sessionId;
        std::uint16_t flags;
        const char   *url;
        const char   *line;
    } cases[] = {
        {0, 0, "hv://svc/x", "client[0, 1, hv://svc/x] -> client[0, 1] ("},
        {0, 0, "hv://svc/longer/path/than/a/short/string",
         "client[0, 2, hv://svc/longer/path/than/a/short/string] -> client[0, 2] ("},
        {8, MessageHeader::e_NEW_SESSION, "hv://svc/s",
         "client[8, 3, hv://svc/s] -> client[8, 3] ("},
    };
    // The ids run 1, 2, 3 and are spelled out in the expected lines, so the order of the cases
    // matters. The session case comes last because its session stays open and would add to the
    // request count of any case after it.
    std::uint32_t id = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(0, request(c.sessionId, ++id, c.flags, "", kuwb::Blob(), k_T0, c.url));
        server.take();
        const Received answer = client.take();
        EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, answer.header.opcode) << c.url;
        EXPECT_EQ(1u, logged(c.line).size()) << c.url;
        // A refused session request leaves the session open.
        EXPECT_EQ(c.sessionId == 0 ? 0 : 1, router().numRequests()) << c.url;
    }
}

// Request ids towards the handler start at 1 inside the session, here 1 and 2, under one router
// session id. The refused requests must leave the book as it was, which the count of 4 confirms.
TEST_F(RouterTest, SessionsDuplicatesAndClose)
{
    serve(server);
    ASSERT_EQ(0, request(7, 1, MessageHeader::e_NEW_SESSION));
    Received first = server.take();
    EXPECT_NE(0u, first.header.sessionId);
    EXPECT_EQ(1u, first.header.requestId);
    ASSERT_EQ(0, request(7, 2));
    Received second = server.take();
    EXPECT_EQ(first.header.sessionId, second.header.sessionId);
    EXPECT_EQ(2u, second.header.requestId);

    // A refused duplicate doesn't disturb the original: the session and both requests opened above
    // are still there for the close below.
    EXPECT_EQ(5, request(7, 3, MessageHeader::e_NEW_SESSION)) << "session id already open";
    EXPECT_EQ(6, request(7, 2)) << "request id already open";
    EXPECT_EQ(3, request(8, 1)) << "unknown session";
    ASSERT_EQ(0, request(0, 9));
    EXPECT_EQ(6, request(0, 9)) << "sessionless request id already open";
    server.received.clear();
    EXPECT_EQ(4, router().numRequests()) << "session, two requests, the sessionless one";

    // Request id 0 addresses the session itself rather than one of its requests. Closing it drops
    // both open requests at once, and the client hears a single message for the session instead of
    // one per request.
    ASSERT_EQ(0, route(server, build(MessageHeader::e_RESPONSE, first.header.sessionId, 0,
                                     MessageHeader::e_CLOSE_SESSION)));
    Received closed = client.take();
    EXPECT_EQ(7u, closed.header.sessionId);
    EXPECT_EQ(0u, closed.header.requestId);
    EXPECT_EQ(1u, logged("Outstanding Requests: {Id 1 with 0 responses totaling 0 B, Id 2")
                      .size());
    EXPECT_EQ(1, router().numRequests()) << "the session and its requests are gone";
    EXPECT_EQ(4, respond(server, second));
}

TEST_F(RouterTest, OneWayRequestCompletesOnDelivery)
{
    serve(server);
    ASSERT_EQ(0, request(0, 1, MessageHeader::e_ONE_WAY));
    Received in = server.take();
    // No answer is expected for a one-way request, so nothing may be kept once it is delivered; an
    // answer sent all the same finds no request and gives 4.
    expectEmpty();
    EXPECT_EQ(4, respond(server, in));
}

TEST_F(RouterTest, RetryOnAnotherHandlerOnlyWhileAllowed)
{
    serve(server);
    serve(other);
    ASSERT_EQ(0, request(0, 1, MessageHeader::e_RETRYABLE));
    // Both services are equal candidates, so the test finds out which one was chosen and calls the
    // other one the second.
    Peer &firstPeer  = server.received.empty() ? other : server;
    Peer &secondPeer = &firstPeer == &server ? other : server;
    Received in      = firstPeer.take();
    ASSERT_EQ(0, cancelResponse(firstPeer, in, MessageHeader::e_REQUEST_CANCELLED));
    EXPECT_TRUE(client.received.empty()) << "retried, not answered";
    Received retried = secondPeer.take();
    // A sessionless request keeps its router id when a refusal sends it to another handler.
    EXPECT_EQ(in.header.requestId, retried.header.requestId);

    // Both refused it: nothing left to try, the requester hears the refusal.
    ASSERT_EQ(0, cancelResponse(secondPeer, retried, MessageHeader::e_REQUEST_CANCELLED));
    Received refused = client.take();
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, refused.header.opcode);
    EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, refused.header.status);
    expectEmpty();

    // A refusal leads to a retry when the request is retryable and the status is REQUEST_CANCELLED
    // or SERVICE_NOT_FOUND, or when the cancel response itself says RETRYABLE, whatever its status
    // here. A response already passed on, or a retry limit of 0, rules it out.
    struct Case {
        const char   *what;
        std::uint16_t requestFlags;
        int           status;
        std::uint16_t cancelFlags;
        bool          respondFirst;
        unsigned      maxRetries;
        bool          retried;
    } cases[] = {
        {"retryable request, REQUEST_CANCELLED", MessageHeader::e_RETRYABLE,
         MessageHeader::e_REQUEST_CANCELLED, 0, false, 100, true},
        {"retryable request, SERVICE_NOT_FOUND", MessageHeader::e_RETRYABLE,
         MessageHeader::e_CANCEL_SERVICE_NOT_FOUND, 0, false, 100, true},
        {"retryable request, TIMEOUT", MessageHeader::e_RETRYABLE, MessageHeader::e_TIMEOUT, 0,
         false, 100, false},
        {"RETRYABLE cancel response", 0, MessageHeader::e_TIMEOUT,
         MessageHeader::e_CANCEL_RETRYABLE, false, 100, true},
        {"not retryable", 0, MessageHeader::e_REQUEST_CANCELLED, 0, false, 100, false},
        {"after a response", MessageHeader::e_RETRYABLE, MessageHeader::e_REQUEST_CANCELLED, 0,
         true, 100, false},
        {"no retries allowed", MessageHeader::e_RETRYABLE, MessageHeader::e_REQUEST_CANCELLED,
         0, false, 0, false},
    };
    std::uint32_t id = 10;
    for (const Case &c : cases) {
        // A new router for each case, since `maxRetries` is read from the copy of the
        // configuration the router takes when it is made.
        routerPtr.reset();
        config.maxRetries = c.maxRetries;
        server.received.clear();
        other.received.clear();
        client.received.clear();
        ASSERT_EQ(0, request(0, ++id, c.requestFlags)) << c.what;
        Peer    &a = server.received.empty() ? other : server;
        Peer    &b = &a == &server ? other : server;
        Received r = a.take();
        if (c.respondFirst) {
            ASSERT_EQ(0, respond(a, r, 0));
            client.received.clear();
        }
        ASSERT_EQ(0, cancelResponse(a, r, c.status, c.cancelFlags)) << c.what;
        // Exactly one of the two must hear of the refusal: the other service as a new request, or
        // the client as a cancel response. Both would mean a duplicate answer, neither a lost
        // request.
        EXPECT_EQ(c.retried ? 1u : 0u, b.received.size()) << c.what;
        EXPECT_EQ(c.retried ? 0u : 1u, client.received.size()) << c.what;
    }
}

// A group with one possible handler is pinned to it and needs no waiting to keep its order. With
// two candidates the router holds back the second request until the first is completed, then sends
// it to the same handler.
TEST_F(RouterTest, GroupsDispatchInOrderPinnedOrOneAtATime)
{
    // One candidate: the group is pinned and both go at once.
    serve(server);
    ASSERT_EQ(0, request(0, 1, 0, "g"));
    ASSERT_EQ(0, request(0, 2, 0, "g"));
    EXPECT_EQ(2u, server.received.size()) << "pinned";
    server.received.clear();

    // Two candidates: unpinned, one outstanding at a time.
    serve(other);
    ASSERT_EQ(0, request(0, 3, 0, "h"));
    ASSERT_EQ(0, request(0, 4, 0, "h"));
    Peer &a = server.received.empty() ? other : server;
    // Checks that one delivery took place in total; the second request must be waiting in the
    // router rather than sit at the other service.
    ASSERT_EQ(1u, a.received.size() + (&a == &server ? other : server).received.size());
    Received firstOfH = a.take();
    const auto waiting = logged("client[0, 4, hv://svc/x] -> BUFFER (");
    ASSERT_EQ(1u, waiting.size());
    EXPECT_NE(std::string::npos, waiting[0].message.find(" REQUEST with group h"));
    // The final answer does two things within this one call: it goes to the client, and it gives
    // the group's next request its turn. That is why the second request is already at the service
    // below.
    ASSERT_EQ(0, respond(a, firstOfH));
    client.take();
    Received secondOfH = a.take();
    EXPECT_NE(firstOfH.header.requestId, secondOfH.header.requestId)
        << "the second goes to the group's handler after the first completed";
}

TEST_F(RouterTest, ForwardingFailureCancelsTheGroup)
{
    serve(server);
    serve(other);
    ASSERT_EQ(0, request(0, 1, 0, "g"));
    ASSERT_EQ(0, request(0, 2, 0, "g"));
    ASSERT_EQ(0, request(0, 3, 0, "g"));
    Peer    &a     = server.received.empty() ? other : server;
    Received first = a.take();
    // Set on both services, so the failure is certain whichever of them the group's next request
    // goes to.
    server.result  = 7;
    other.result   = 7;
    // The answer itself succeeds with 0, although the next request sent on its account fails. The
    // client gets three messages in order: the answer to 1, the refusal of 2, which reached a
    // handler, and the refusal of 3, which did not.
    ASSERT_EQ(0, respond(a, first));
    ASSERT_EQ(3u, client.received.size());
    EXPECT_EQ(MessageHeader::e_RESPONSE, client.received[0].header.opcode);
    // The second was refused by its handler: REQUEST_CANCELLED without
    // flags; the third, still waiting, REQUEST_CANCELLED with RETRYABLE.
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, client.received[1].header.opcode);
    EXPECT_EQ(2u, client.received[1].header.requestId);
    EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, client.received[1].header.status);
    EXPECT_EQ(0, client.received[1].header.flags);
    EXPECT_EQ(3u, client.received[2].header.requestId);
    EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, client.received[2].header.status);
    EXPECT_EQ(MessageHeader::e_CANCEL_RETRYABLE, client.received[2].header.flags);
    // Logged once, because request 3 was cancelled with its group and not offered to a handler.
    EXPECT_EQ(1u, logged("Handler failed to handle message.  Ret: 7").size());
    client.received.clear();

    ASSERT_EQ(0, request(0, 4, 0, "g")) << "a later request of the group";
    Received refused = client.take();
    EXPECT_EQ(MessageHeader::e_REQUEST_CANCELLED, refused.header.status);
    EXPECT_EQ(MessageHeader::e_CANCEL_RETRYABLE, refused.header.flags);
    expectEmpty();
    // The cancelled group stays behind without requests; its record is what makes the router
    // refuse later requests of the same group.
    EXPECT_EQ(1, router().numGroups());
}

TEST_F(RouterTest, ClientCancelDropsOrForwards)
{
    config.noHandlerPolicy = 1;
    ASSERT_EQ(0, request(0, 1));
    EXPECT_EQ(1, router().numBuffered());
    // The request was still waiting, so no handler knows of it: the cancel ends at the router and
    // is logged as DROP.
    ASSERT_EQ(0, route(client, build(MessageHeader::e_CANCEL_REQUEST, 0, 1, 0)));
    EXPECT_EQ(1u, logged("client[0, 1] -> DROP").size());
    expectEmpty();

    serve(server);
    ASSERT_EQ(0, request(0, 2));
    Received in = server.take();
    ASSERT_EQ(0, route(client, build(MessageHeader::e_CANCEL_REQUEST, 0, 2, 0)));
    Received cancel = server.take();
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, cancel.header.opcode);
    EXPECT_EQ(in.header.requestId, cancel.header.requestId) << "under the router ids";
    expectEmpty();
    // The router doesn't wait for the handler to confirm a forwarded cancel. An answer that
    // crosses it on the way finds nothing and gives 4.
    EXPECT_EQ(4, respond(server, in)) << "forgotten at once";
    EXPECT_EQ(4, route(other, build(MessageHeader::e_CANCEL_REQUEST, 0, 2, 0)))
        << "an unknown requester";
}

TEST_F(RouterTest, NoHandlerPolicies)
{
    // Policy 0 refuses at once with 2, policy 1 lets a request wait, and policy 2 lets it wait
    // when it carries the option built below. A value outside these, here 7, refuses even with the
    // option.
    struct Case {
        unsigned policy;
        bool     bufferable;
        int      result;
        int      buffered;
    } cases[] = {
        {0, false, 2, 0}, {1, false, 0, 1}, {2, false, 2, 0},
        {2, true, 0, 1},  {7, true, 2, 0},
    };
    for (const Case &c : cases) {
        routerPtr.reset();
        config.noHandlerPolicy = c.policy;
        const kuwb::Blob options =
            c.bufferable ? option(&factory, 38, "") : kuwb::Blob();
        EXPECT_EQ(c.result, request(0, 1, 0, "", options)) << c.policy << c.bufferable;
        EXPECT_EQ(c.buffered, router().numBuffered()) << c.policy << c.bufferable;
        EXPECT_EQ(c.buffered, router().numRequests()) << "a failure leaves nothing";
    }
    EXPECT_EQ(1, request(0, 2, 0, "", kuwb::Blob(), k_T0, "hv://")) << "bad URL";
}

TEST_F(RouterTest, RateWindowKeepsAtMostLimitPlusOne)
{
    struct Case {
        const char *url;
        const char *prefix;
    } cases[] = {
        {"hv://svc/a/b/c", "hv://svc/a"},
        {"hv://svc/a?x=/y/z", "hv://svc/a"},
        {"hv://svc", "hv://svc"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.prefix, wybr::Router::rateWindowPrefix(c.url)) << c.url;
    }
    serve(server);
    config.rateWindowLimit = 2;
    for (std::uint32_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(0, request(0, i, 0, "", kuwb::Blob(), k_T0 + i, "hv://svc/a/b/c"));
        EXPECT_LE(router().rateWindowSize("hv://svc/a"), 3) << i;
    }
    EXPECT_EQ(3, router().rateWindowSize("hv://svc/a"));
    ASSERT_EQ(0, request(0, 9, 0, "", kuwb::Blob(), k_T0 + 3 * k_ROUTER_SECOND, "hv://svc/a/q"));
    EXPECT_EQ(1, router().rateWindowSize("hv://svc/a")) << "older than a second goes";
}

// ---- housekeeping

TEST_F(RouterTest, TimedOutRequestsAreCancelledBothWays)
{
    config.routerTimeouts  = true;
    config.noHandlerPolicy = 1;
    serve(server);
    ASSERT_EQ(0, request(0, 1, 0, "", timeoutOption(&factory, 1)));
    Received in = server.take();
    EXPECT_EQ(1, router().numTimeouts());
    // The deadline is inclusive: one unit before it nothing happens, and a check exactly at it
    // cancels the request.
    router().checkTimeouts(k_T0 + k_ROUTER_SECOND - 1);
    EXPECT_TRUE(client.received.empty()) << "not yet";
    router().checkTimeouts(k_T0 + k_ROUTER_SECOND);
    Received cancel = server.take();
    EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, cancel.header.opcode);
    EXPECT_EQ(in.header.requestId, cancel.header.requestId);
    Received answer = client.take();
    EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, answer.header.opcode);
    EXPECT_EQ(MessageHeader::e_TIMEOUT, answer.header.status);
    EXPECT_EQ(0, answer.header.flags) << "it was dispatched";
    EXPECT_EQ(1u, answer.header.requestId);
    // One line for the cancel sent to the service and one for the answer sent to the client, both
    // at WARN.
    const auto lines = logged("[WYB TIMED OUT] client[0, 1, hv://svc/x] (44 B) REQUEST => ");
    ASSERT_EQ(2u, lines.size());
    for (const auto &line : lines) {
        EXPECT_EQ(kivl_Severity::e_WARN, line.severity) << line.message;
    }
    expectEmpty();

    // Buffered at its deadline: RETRYABLE, and no handler is contacted.
    ASSERT_EQ(0, request(0, 2, 0, "", timeoutOption(&factory, 2), k_T0, "hv://none/x"));
    // No service is registered for this URL, so the request was waiting. The client may send it
    // again without risk of its being handled twice, which the RETRYABLE flag tells it.
    router().checkTimeouts(k_T0 + 2 * k_ROUTER_SECOND);
    Received buffered = client.take();
    EXPECT_EQ(MessageHeader::e_TIMEOUT, buffered.header.status);
    EXPECT_EQ(MessageHeader::e_CANCEL_RETRYABLE, buffered.header.flags);
    EXPECT_TRUE(server.received.empty());
    expectEmpty();

    routerPtr.reset();
    config.routerTimeouts = false;
    ASSERT_EQ(0, request(0, 3, 0, "", timeoutOption(&factory, 1)));
    EXPECT_EQ(0, router().numTimeouts()) << "honoured only when enabled";
}

TEST_F(RouterTest, ServiceLogoffRetriesOrCancelsWithTheReason)
{
    config.cancelReasons = true;
    serve(server);
    // One request for each way a log-off can end: this one is retryable and moves on, the next
    // opens a session that can only be closed, and the last is not retryable and is cancelled.
    ASSERT_EQ(0, request(0, 1, MessageHeader::e_RETRYABLE));
    ASSERT_EQ(0, request(5, 1, MessageHeader::e_NEW_SESSION));
    ASSERT_EQ(0, request(0, 2));
    server.received.clear();
    // Still registered (the command's unregistration has not happened):
    // the retry must not go back to it all the same.
    serve(other);
    ASSERT_EQ(0, router().handlerLoggedOff(&server.handler, k_T0 + 1, "Going away"));

    EXPECT_EQ(1u, other.received.size()) << "the retryable one went elsewhere";
    // Two answers for three requests: the retried one stays silent, and the session is answered
    // once as a whole, with SESSION_CLOSED.
    ASSERT_EQ(2u, client.received.size());
    bool sessionClosed = false, requestCancelled = false;
    for (const Received &r : client.received) {
        EXPECT_NE(std::string::npos, bytes(r.message).find("Going away"))
            << "the reason travels as an option";
        if (r.header.sessionId == 5) {
            sessionClosed = r.header.status == MessageHeader::e_SESSION_CLOSED;
        }
        else {
            requestCancelled = r.header.status == MessageHeader::e_REQUEST_CANCELLED
                               && r.header.requestId == 2 && r.header.flags == 0;
        }
    }
    EXPECT_TRUE(sessionClosed);
    EXPECT_TRUE(requestCancelled);
    EXPECT_EQ(1, router().numRequests()) << "the re-dispatched request";
    EXPECT_FALSE(logged("server[LOGOFF] => ").empty());
    EXPECT_EQ(0, router().handlerLoggedOff(&server.handler, k_T0, "again")) << "unknown: 0";

    // Without cancelReasons no option is added.
    routerPtr.reset();
    config.cancelReasons = false;
    client.received.clear();
    // The server has logged off at the router but is still registered with the URL manager, so it
    // would be chosen again. Removing it leaves `other` as the one service.
    urls->unregisterAll(&server.handler);
    ASSERT_EQ(0, request(0, 3));
    other.received.clear();
    router().handlerLoggedOff(&other.handler, k_T0, "Going away");
    EXPECT_EQ(std::string::npos, bytes(client.take().message).find("Going away"));
}

TEST_F(RouterTest, RequesterLogoffCancelsItsRequestsTowardsHandlers)
{
    serve(server);
    ASSERT_EQ(0, request(0, 1));
    ASSERT_EQ(0, request(3, 1, MessageHeader::e_NEW_SESSION));
    server.received.clear();
    ASSERT_EQ(0, router().handlerLoggedOff(&client.handler, k_T0 + 5, "Handler logged off"));
    // One cancel for the sessionless request and one for the session.
    ASSERT_EQ(2u, server.received.size());
    for (const Received &r : server.received) {
        EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, r.header.opcode);
    }
    EXPECT_TRUE(client.received.empty()) << "the departed requester gets nothing";
    expectEmpty();
    // The client's record goes with its log-off, while the server's remains although it has no
    // requests left.
    EXPECT_EQ(1, router().numHandlers()) << "only the server's record is left";
}

TEST_F(RouterTest, LogoffsCancelAndRetryOldestRequestFirst)
{
    // A handler's requests are walked in the order they were taken, whatever
    // their ids: the requester's log-off cancels towards the handler in the
    // order the handler got them, a handler's log-off retries and cancels in
    // the order they were dispatched to it.
    struct Case {
        const char *name;
        bool        requesterLeaves;
        int         retryableEvery;   // 0: none
    };
    const Case cases[] = {
        {"requester leaves", true, 0},
        {"service leaves, none retryable", false, 0},
        {"service leaves, every third retryable", false, 3},
    };
    for (const Case &c : cases) {
        routerPtr.reset();
        client.received.clear();
        server.received.clear();
        other.received.clear();
        urls->unregisterAll(&server.handler);
        urls->unregisterAll(&other.handler);
        serve(server);

        std::vector<std::uint32_t> ids;
        for (std::uint32_t id = 1; id <= 40; ++id) {
            // Scatters the ids: 1 becomes 856 and 2 becomes 703. As 1009 is prime and doesn't
            // divide 7919, the 40 ids are distinct and none is 0. An order by id would therefore
            // differ from the order of arrival.
            ids.push_back(id * 7919 % 1009);
        }
        std::shuffle(ids.begin(), ids.end(), std::mt19937(17));
        std::vector<std::uint32_t> retried, cancelled;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // The first test keeps a 0 from being used as a divisor. With 3, the positions 0, 3,
            // ... 39 are retryable, which makes 14 of the 40 requests.
            const bool retryable = c.retryableEvery && i % c.retryableEvery == 0;
            ASSERT_EQ(0, request(0, ids[i], retryable ? MessageHeader::e_RETRYABLE : 0))
                << c.name;
            (retryable ? retried : cancelled).push_back(ids[i]);
        }
        ASSERT_EQ(ids.size(), server.received.size()) << c.name;
        // The router ids in the order the server got them. The cancels carry the same ids, so the
        // two lists can be compared directly.
        std::vector<std::uint32_t> towardsServer;
        for (const Received &r : server.received) {
            towardsServer.push_back(r.header.requestId);
        }
        server.received.clear();

        if (c.requesterLeaves) {
            ASSERT_EQ(0, router().handlerLoggedOff(&client.handler, k_T0 + 1, "gone")) << c.name;
            std::vector<std::uint32_t> cancels;
            for (const Received &r : server.received) {
                EXPECT_EQ(MessageHeader::e_CANCEL_REQUEST, r.header.opcode) << c.name;
                cancels.push_back(r.header.requestId);
            }
            EXPECT_EQ(towardsServer, cancels) << c.name;
            EXPECT_TRUE(client.received.empty()) << c.name;
            continue;
        }
        // Registered only now, so that all the requests went to `server` first and this service
        // sees nothing but retries.
        serve(other);
        ASSERT_EQ(0, router().handlerLoggedOff(&server.handler, k_T0 + 1, "gone")) << c.name;
        std::vector<std::uint32_t> gotByOther, answers;
        for (const Received &r : other.received) {
            EXPECT_EQ(MessageHeader::e_REQUEST, r.header.opcode) << c.name;
            gotByOther.push_back(r.header.requestId);
        }
        for (const Received &r : client.received) {
            EXPECT_EQ(MessageHeader::e_CANCEL_RESPONSE, r.header.opcode) << c.name;
            answers.push_back(r.header.requestId);
        }
        EXPECT_EQ(retried.size(), gotByOther.size()) << c.name;
        // The answers carry the client's own ids, so they are compared with the order in which the
        // client sent the requests that could not be retried.
        EXPECT_EQ(cancelled, answers) << c.name;
        // The retries keep their order too: the other service meets them as
        // the requester sent them, under new ids.
        std::vector<std::uint32_t> sortedOther = gotByOther;
        std::sort(sortedOther.begin(), sortedOther.end());
        EXPECT_EQ(sortedOther, gotByOther) << c.name << ": ids are handed out in order";
    }
}

TEST_F(RouterTest, RequestsAndAnswersGoTheSameWhateverTheRoutingLogTakes)
{
    // The same random traffic (sessions, groups, partial and final answers,
    // buffering, cancels, retries, failing handlers, time-outs, log-offs)
    // under a routing log that takes everything, only INFO and more severe,
    // and only WARN: the same messages, results and counts, and each run's
    // lines are exactly the first run's lines of the severities it takes.
    const int thresholds[] = {kivl_Severity::e_TRACE, kivl_Severity::e_INFO,
                              kivl_Severity::e_WARN};
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::vector<TrafficRun> runs;
        for (int threshold : thresholds) {
            logging.reset();
            kivl_LoggerManagerConfiguration logConfig;
            logConfig.setDefaultThresholdLevels(threshold, threshold, 0, 0);
            logging.reset(new kivl_LoggerManager(&observer, logConfig));
            runs.push_back(runTraffic(seed));
        }
        ASSERT_FALSE(runs[0].lines.empty());
        for (std::size_t r = 1; r < runs.size(); ++r) {
            EXPECT_EQ(runs[0].transcript, runs[r].transcript) << seed << " " << thresholds[r];
            std::vector<std::string> expected, got;
            for (const auto &line : runs[0].lines) {
                // A lower number is a more severe level, so a threshold takes the lines at or
                // below it. Filtering the full run this way gives what the narrower log should
                // hold, in the same order.
                if (line.severity <= thresholds[r]) {
                    expected.push_back(std::to_string(line.severity) + " " + line.message);
                }
            }
            for (const auto &line : runs[r].lines) {
                got.push_back(std::to_string(line.severity) + " " + line.message);
            }
            EXPECT_EQ(expected, got) << seed << " " << thresholds[r];
        }
    }
}

TEST_F(RouterTest, TheTakingFormRoutesAsTheCopyingOne)
{
    // The same random traffic routed with the header copied and with the
    // header handed over (the buffers let go of written over after each
    // call): the same messages, results, counts and routing log lines.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        taking                 = false;
        const TrafficRun plain = runTraffic(seed);
        taking                 = true;
        const TrafficRun taken = runTraffic(seed);
        taking                 = false;
        EXPECT_EQ(plain.transcript, taken.transcript) << seed;
        ASSERT_EQ(plain.lines.size(), taken.lines.size()) << seed;
        for (std::size_t i = 0; i < plain.lines.size(); ++i) {
            EXPECT_EQ(plain.lines[i].message, taken.lines[i].message) << seed << " " << i;
        }
    }
}

TEST_F(RouterTest, TheCountersSoleUserHandsOutTheIdsASharerWould)
{
    // The same random traffic on a router that adds to the id counters with
    // locked adds and on one that is their sole user: the same messages
    // (router ids among them), results, counts and log lines, and the
    // counters end where they would; also across the counters' wrap, where
    // 0 is skipped.
    struct Start {
        std::uint32_t session;
        std::uint32_t sessionless;
    };
    // The second start wraps both counters early. From 0xfffffffc the fourth add reaches 0, and
    // from 0xffffffe0 the thirty-second does, well within a run of 400 steps.
    const Start starts[] = {{0, 0}, {0xfffffffcu, 0xffffffe0u}};
    for (const Start &start : starts) {
        firstSessionId   = start.session;
        firstSessionless = start.sessionless;
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
            soleIdUser                         = false;
            const TrafficRun    shared         = runTraffic(seed);
            const std::uint32_t sharedSessions = sessionIds.load();
            const std::uint32_t sharedRequests = requestIds.load();
            soleIdUser                         = true;
            const TrafficRun sole              = runTraffic(seed);
            soleIdUser                         = false;
            EXPECT_EQ(shared.transcript, sole.transcript) << seed;
            EXPECT_EQ(sharedSessions, sessionIds.load()) << seed;
            EXPECT_EQ(sharedRequests, requestIds.load()) << seed;
            if (start.sessionless != 0) {
                // A counter that ends below its start must have wrapped, so this proves that the
                // run really covered the skipped 0.
                EXPECT_LT(sharedRequests, start.sessionless) << "the run wraps " << seed;
            }
            ASSERT_EQ(shared.lines.size(), sole.lines.size()) << seed;
            for (std::size_t i = 0; i < shared.lines.size(); ++i) {
                EXPECT_EQ(shared.lines[i].message, sole.lines[i].message) << seed << " " << i;
            }
        }
    }
    firstSessionId   = 0;
    firstSessionless = 0;
}

TEST_F(RouterTest, ARequestsUrlOutlivesTheMessageItCameIn)
{
    // A request handed over with its header: the first service puts the
    // blob it is given into a buffer of its own and refuses the request as retryable after the
    // caller has let go of its message and header and their buffers were
    // written over.  The retry still selects by the request's own URL and
    // the routing log names it, whether the URL lay in the message's first
    // buffer (its share taken over) or crossed buffers (a copy of its own).
    struct Case {
        const char *name;
        int         bufferSize;
    };
    const Case cases[] = {{"in place", 256}, {"crossing buffers", 24}};
    // These 36 characters cannot fit into one 24-byte buffer, so the second case is certain to
    // split the URL.
    const std::string url = "hv://svc/a-long-path/for/the/request";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        routerPtr.reset();
        urls.reset(new wybr::UrlHandlerManager(urlConfig));
        other.received.clear();
        client.received.clear();
        std::vector<MessageHeader> refused;
        wybi::SimpleWybHandler     emptier(
            [&](wybip::WybHandler *, kuwb::Blob *message) {
                MessageHeader header;
                EXPECT_EQ(0, MessageUtil::loadHeader(&header, *message));
                // The header kept by the test gives up its view and its share of the buffer.
                // Otherwise the test itself would keep the URL's buffer alive and hide a router
                // that failed to.
                header.url = std::string_view();
                header.urlBuffer.reset();
                refused.push_back(header);
                // The same bytes in a buffer of its own: the request's blob
                // no longer holds the one its URL lies in.
                const std::string same = bytes(*message);
                kuwb::Blob        copy(&factory);
                kuwb::BlobUtil::appendBytes(&copy, same.data(), int(same.size()));
                *message = copy;
                return 0;
            },
            "emptier");
        wybr::UrlHandlerManager_Registration r;
        r.handler      = &emptier;
        r.registration = "hv://svc";
        r.isUrl        = true;
        // The higher priority makes `emptier` the first choice, and `other` the one left for the
        // retry.
        r.priority     = 10;
        ASSERT_EQ(0, urls->registerHandler(r));
        r.handler  = &other.handler;
        r.priority = 5;
        ASSERT_EQ(0, urls->registerHandler(r));

        // The incoming message comes from its own factory, so the buffer size of the case applies
        // to it and the overwriting below can reach just its buffers.
        kuwb::PooledBlobBufferFactory small(c.bufferSize);
        {
            kuwb::Blob message(&small);
            ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 0, 5, url,
                                                   0, MessageHeader::e_RETRYABLE, kuwb::Blob(),
                                                   kuwb::Blob()));
            EXPECT_EQ(c.bufferSize == 256, message.numBuffers() == 1);
            MessageHeader header;
            ASSERT_EQ(0, MessageUtil::loadHeader(&header, message));
            ASSERT_EQ(0, router().handleMessage(&client.handler, &header, "", &message, k_T0));
            // The router may have taken over the header's share of the buffer, but the message
            // still holds the same buffer, so the view remains readable until the message goes.
            EXPECT_EQ(url, header.url) << "readable through the message";
        }
        scribble();
        {
            std::vector<kuwb::Blob> junk;
            for (int i = 0; i < 8; ++i) {
                junk.emplace_back(&small);
                const std::string bytes(600, 'Z');
                kuwb::BlobUtil::appendBytes(&junk.back(), bytes.data(), int(bytes.size()));
            }
        }
        ASSERT_EQ(1u, refused.size());
        // Lines from before the refusal named the URL while the message was still there; just
        // those written from here on show that the router kept it.
        const std::size_t firstLine = observer.publications().size();
        kuwb::Blob        cancel(&factory);
        ASSERT_EQ(0, MessageUtil::buildCancelResponse(&cancel, refused[0].sessionId,
                                                      refused[0].requestId,
                                                      MessageHeader::e_REQUEST_CANCELLED,
                                                      MessageHeader::e_CANCEL_RETRYABLE));
        MessageHeader cancelHeader;
        ASSERT_EQ(0, MessageUtil::loadHeader(&cancelHeader, cancel));
        ASSERT_EQ(0, router().handleMessage(&emptier, cancelHeader, "", &cancel, k_T0));
        ASSERT_EQ(1u, other.received.size()) << "retried by its URL";
        EXPECT_EQ(url, other.received[0].header.url);
        EXPECT_TRUE(client.received.empty());
        int        named = 0;
        const auto lines = observer.publications();
        for (std::size_t i = firstLine; i < lines.size(); ++i) {
            const auto &line = lines[i];
            // Adds 1 for a routing log line that names the URL and 0 for the others.
            named += line.category == "WYB.R.ROUTER" && line.message.find(url) != std::string::npos;
        }
        EXPECT_GT(named, 0);
        ASSERT_EQ(0, respond(other, other.take()));
        EXPECT_EQ(1u, client.received.size());
        expectEmpty();

        // A one-way request ends inside the call: the caller's URL is still
        // readable through its message.
        kuwb::Blob message(&small);
        ASSERT_EQ(0, MessageUtil::buildMessage(&message, MessageHeader::e_REQUEST, 0, 6, url, 0,
                                               MessageHeader::e_ONE_WAY, kuwb::Blob(),
                                               kuwb::Blob()));
        MessageHeader header;
        ASSERT_EQ(0, MessageUtil::loadHeader(&header, message));
        ASSERT_EQ(0, router().handleMessage(&client.handler, &header, "", &message, k_T0));
        expectEmpty();
        scribble();
        EXPECT_EQ(url, std::string(header.url));
    }
}

// An empty group is given one check of grace, so that a group used again shortly keeps its
// handler. A cancelled group stays much longer and goes at the 300th check, so that late requests
// of the group are still refused.
TEST_F(RouterTest, RequestGroupChecksRemoveEmptyAndCancelledGroups)
{
    serve(server);
    ASSERT_EQ(0, request(0, 1, 0, "g"));
    respond(server, server.take());
    EXPECT_EQ(1, router().numGroups());
    router().checkRequestGroups();
    EXPECT_EQ(1, router().numGroups()) << "survives the first check";
    router().checkRequestGroups();
    EXPECT_EQ(0, router().numGroups()) << "gone at the second";

    // The refused delivery is what cancels group "c"; an answered request would leave it merely
    // empty, as "g" was.
    server.result = 3;
    ASSERT_EQ(0, request(0, 2, 0, "c"));
    client.received.clear();
    for (int i = 0; i < 299; ++i) {
        router().checkRequestGroups();
    }
    EXPECT_EQ(1, router().numGroups()) << "a cancelled group stays 299 checks";
    router().checkRequestGroups();
    EXPECT_EQ(0, router().numGroups());
}

// The client ids 3, 1, 2 are out of order on purpose: waiting requests are ordered by the router's
// arrival number, so the service must get them as 3, 1, 2 and not sorted by id.
TEST_F(RouterTest, HandlerAvailableRetriesBufferedRequestsInArrivalOrder)
{
    config.noHandlerPolicy = 1;
    ASSERT_EQ(0, request(0, 3));
    ASSERT_EQ(0, request(0, 1));
    ASSERT_EQ(0, request(0, 2));
    EXPECT_EQ(3, router().numBuffered());
    router().handlerAvailable(k_T0 + 1);
    EXPECT_EQ(3, router().numBuffered()) << "still no handler";
    // The second attempt found no handler either, yet the count of lines is still 3: a request
    // that goes on waiting is not logged as buffered again.
    EXPECT_EQ(3u, logged("-> BUFFER").size()) << "buffered once, not logged again";
    serve(server);
    router().handlerAvailable(k_T0 + 2);
    EXPECT_EQ(0, router().numBuffered());
    ASSERT_EQ(3u, server.received.size());
    EXPECT_EQ(1u, logged("Handler Available => client[0, 3").size());
    const auto lines = logged("Handler Available => ");
    ASSERT_EQ(3u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].message.find("client[0, 3"));
    EXPECT_NE(std::string::npos, lines[1].message.find("client[0, 1"));
    EXPECT_NE(std::string::npos, lines[2].message.find("client[0, 2"));
}

TEST_F(RouterTest, AHandlersPropertiesLiveAsLongAsARequestHoldsThem)
{
    // Two services, the first taking two requests at a time: requests and a
    // session's requests (one at a time, the last closing it) go to both,
    // the services leave the registry, and each one's properties (its
    // outstanding count) stay while a request or session it took is open,
    // count each request out as it ends and go with the last one.
    struct Case {
        const char *name;
        int         sessionless;    // requests without a session
        int         inSession;      // requests in one session
        bool        sessionFirst;   // the session's requests are sent first
        bool        oldestFirst;    // the answers' order
    };
    const Case cases[] = {
        {"sessionless, newest first", 5, 0, false, false},
        {"sessionless, oldest first", 5, 0, false, true},
        {"session only", 0, 3, true, true},
        {"session after", 4, 2, false, false},
        {"session before, newest first", 3, 3, true, false},
        {"session before, oldest first", 3, 2, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        routerPtr.reset();
        urls.reset(new wybr::UrlHandlerManager(urlConfig));
        for (Peer *peer : {&client, &server, &other}) {
            peer->received.clear();
        }
        for (Peer *peer : {&server, &other}) {
            wybr::UrlHandlerManager_Registration r;
            r.handler      = &peer->handler;
            r.registration = "hv://svc";
            r.isUrl        = true;
            r.priority     = peer == &server ? 10 : 5;
            if (peer == &server) {
                r.maxOutstandingRequests = 2;
                r.resumeLevel            = 1;
            }
            ASSERT_EQ(0, urls->registerHandler(r));
        }
        Peer *const                                              peers[] = {&server, &other};
        // Weak pointers watch the properties without keeping them alive, so an expired one proves
        // that neither the URL manager nor the router holds them any more.
        const std::weak_ptr<wybr::UrlHandlerManager_HandlerInfo> properties[] = {
            urls->handlerInfo(&server.handler), urls->handlerInfo(&other.handler)};
        ASSERT_FALSE(properties[0].expired());
        ASSERT_FALSE(properties[1].expired());

        std::uint32_t id = 0;
        auto sendSession = [&] {
            for (int i = 0; i < c.inSession; ++i) {
                ASSERT_EQ(0, request(7, ++id, i == 0 ? MessageHeader::e_NEW_SESSION : 0));
            }
        };
        if (c.sessionFirst) {
            sendSession();
        }
        for (int i = 0; i < c.sessionless; ++i) {
            ASSERT_EQ(0, request(0, ++id));
        }
        if (!c.sessionFirst) {
            sendSession();
        }
        std::vector<std::pair<Peer *, Received>> open;   // delivered, not answered
        int   delivered   = 0;
        // Needed because an open session holds its service's properties even while none of its
        // requests is on the `open` list; such a service is left out of the "nothing holds them"
        // check.
        Peer *sessionAt   = nullptr;   // where the open session went
        auto  collect     = [&] {
            for (Peer *peer : peers) {
                for (const Received &r : peer->received) {
                    open.emplace_back(peer, r);
                    ++delivered;
                    if (r.header.sessionId != 0) {
                        sessionAt = peer;
                    }
                }
                peer->received.clear();
            }
            client.received.clear();
        };
        collect();
        EXPECT_GT(router().numSlotShares(), 0);
        // Requests taken by the same service can hold one share together, so there may be fewer
        // shares than requests but not more.
        EXPECT_LE(router().numSlotShares(), router().numRequests());

        // Out of the registry; a request for another URL makes this thread's
        // selection forget the one it kept.
        EXPECT_EQ(0, urls->unregisterAll(&server.handler));
        EXPECT_EQ(0, urls->unregisterAll(&other.handler));
        EXPECT_EQ(2, request(0, ++id, 0, "", kuwb::Blob(), k_T0, "hv://none/y"));

        auto check = [&] {
            for (int i = 0; i < 2; ++i) {
                // A session's requests go one at a time and its first one's
                // answer may end it: only sessionless requests are counted.
                int n = 0;
                for (const auto &entry : open) {
                    n += entry.first == peers[i] && entry.second.header.sessionId == 0;
                }
                const auto held = properties[i].lock();
                if (n > 0) {
                    ASSERT_NE(nullptr, held) << peers[i]->handler.name() << ": " << n << " open";
                    if (c.inSession == 0) {
                        // Without a session the count is exact: of five requests the first service
                        // takes 2 and the second 3, and each answer lowers its service's count by
                        // one. With a session, its requests add to the count, so the model gives
                        // just a lower bound.
                        EXPECT_EQ(n, held->outstandingRequests()) << peers[i]->handler.name();
                    }
                    else {
                        EXPECT_LE(n, held->outstandingRequests()) << peers[i]->handler.name();
                    }
                }
                else if (sessionAt != peers[i]) {
                    EXPECT_EQ(nullptr, held) << peers[i]->handler.name() << ": nothing holds them";
                }
            }
        };
        check();
        while (!open.empty()) {
            const std::size_t k = c.oldestFirst ? 0 : open.size() - 1;
            // Copied out of the list, since the entry is erased on the next line and the answer
            // needs its ids.
            const auto [peer, r] = open[k];
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
            if (r.header.sessionId == 0) {
                ASSERT_EQ(0, respond(*peer, r));
            }
            else {
                const int rc = respond(*peer, r,
                                       MessageHeader::e_FINAL | MessageHeader::e_CLOSE_SESSION);
                // A failing code is allowed: an earlier answer may have closed the session and
                // taken this request with it. Just a successful one shows that the session has
                // ended here.
                if (rc == 0) {
                    sessionAt = nullptr;
                }
            }
            // As the manager does when a handler at its limit takes more.
            router().handlerAvailable(k_T0);
            collect();
            check();
        }
        // A lower bound: the sessionless requests and the session's first one must have been
        // delivered, while later requests of the session may have ended with it before their turn.
        EXPECT_LE(c.sessionless + (c.inSession > 0 ? 1 : 0), delivered);
        EXPECT_EQ(0, router().numRequests());
        EXPECT_EQ(0, router().numSlotShares());
        EXPECT_TRUE(properties[0].expired());
        EXPECT_TRUE(properties[1].expired());
    }
}

// The test keeps its own model, `open` for the requests and `recorded` for the handler records,
// and compares its sizes with the router's counts after each step. A log-off changes both at once,
// so a stale record in the router would show in the same step.
TEST_F(RouterTest, RequestsAndAnswersFlowWhileRequestersAndHandlersLogOffAndComeBack)
{
    // Three requesters and two services send, answer and log off at random
    // (a record that goes is made again when its handler comes back): each
    // request reaches one service with router ids, each answer its own
    // requester with that requester's ids, and the router holds exactly
    // the requests still open and the records of handlers seen since they
    // last logged off.
    Peer  c1("c1"), c2("c2"), s2("s2");
    Peer *clients[] = {&client, &c1, &c2};
    Peer *servers[] = {&server, &s2};
    for (int i = 0; i < 2; ++i) {
        wybr::UrlHandlerManager_Registration r;
        r.handler      = &servers[i]->handler;
        r.registration = "hv://svc";
        r.isUrl        = true;
        r.priority     = 10 - i;   // the first while it takes requests:
        if (i == 0) {                // two at a time
            r.maxOutstandingRequests = 2;
            r.resumeLevel            = 1;
        }
        ASSERT_EQ(0, urls->registerHandler(r));
    }
    struct Open {
        Peer         *client;
        std::uint32_t clientId;
        Peer         *server;
        Received      delivered;
    };
    std::vector<Open>  open;
    std::set<Peer *>   recorded;
    // Each client counts for itself, so different clients use the same ids at the same time. An
    // answer sent to the wrong requester or under the wrong ids would thus be caught below.
    std::uint32_t      nextId[3] = {0, 0, 0};
    int                served[2] = {0, 0};
    std::uint32_t      seed      = 7;
    auto random = [&seed](int n) {
        // The unsigned arithmetic wraps by definition, which keeps the sequence the same
        // everywhere. The upper bits are used because the low bits of such a generator repeat
        // after a short cycle.
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    auto clearAll = [&] {
        for (Peer *p : {&client, &c1, &c2, &server, &s2}) {
            p->received.clear();
        }
    };
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE(step);
        const int kind = random(10);
        if (kind < 5) {
            const int     c  = random(3);
            const auto    id = ++nextId[c];
            ASSERT_EQ(0, route(*clients[c], build(MessageHeader::e_REQUEST, 0, id, 0,
                                                  "hv://svc/x")));
            // The lists were emptied at the end of the last step, so the peer with a message is
            // the one that was chosen for this request.
            Peer *to = server.received.empty() ? &s2 : &server;
            ASSERT_EQ(1u, to->received.size());
            EXPECT_TRUE((to == &server ? s2 : server).received.empty());
            const Received r = to->take();
            EXPECT_EQ(MessageHeader::e_REQUEST, r.header.opcode);
            EXPECT_EQ(0u, r.header.sessionId);
            EXPECT_EQ(&self, r.source);
            open.push_back({clients[c], id, to, r});
            recorded.insert(clients[c]);
            recorded.insert(to);
        }
        else if (kind < 8 && !open.empty()) {
            const std::size_t k = static_cast<std::size_t>(random(static_cast<int>(open.size())));
            const Open        o = open[k];
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
            ASSERT_EQ(0, respond(*o.server, o.delivered));
            const Received answer = o.client->take();
            EXPECT_EQ(MessageHeader::e_RESPONSE, answer.header.opcode);
            EXPECT_EQ(0u, answer.header.sessionId);
            EXPECT_EQ(o.clientId, answer.header.requestId);
            clearAll();
        }
        else if (kind >= 8) {
            // The peer is logged off at the router but stays registered with the URL manager. A
            // service that left can therefore be chosen again in the next step, and its record is
            // then made anew.
            Peer *gone = random(2) ? clients[random(3)] : servers[random(2)];
            router().handlerLoggedOff(&gone->handler, k_T0, "Handler logged off");
            // What it had open is cancelled (or retried: never, none is
            // retryable) and leaves the router.
            std::vector<Open> kept;
            for (const Open &o : open) {
                if (o.client != gone && o.server != gone) {
                    kept.push_back(o);
                }
            }
            open = kept;
            // Its record must be gone even if the peer had nothing open; erasing a peer that was
            // not in the set changes nothing.
            recorded.erase(gone);
            clearAll();
        }
        ASSERT_EQ(static_cast<int>(open.size()), router().numRequests());
        ASSERT_EQ(static_cast<int>(recorded.size()), router().numHandlers());
        // Counts the steps at whose end the newest open request lies with this service, not the
        // requests themselves. The bounds below show that both services were in use for a good
        // part of the run.
        served[0] += !open.empty() && open.back().server == &server;
        served[1] += !open.empty() && open.back().server == &s2;
    }
    EXPECT_GT(served[0], 50);
    EXPECT_GT(served[1], 50);
}

}  // namespace
