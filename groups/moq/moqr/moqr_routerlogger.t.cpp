/*
 * Pins the record text, the severities and the copy lifetimes of the router logger, mostly by
 * exact strings. The fixture installs a logger manager whose observer takes the published records,
 * while `record` and `event` print without the log, so that text can be checked apart from levels.
 * The early tests fix the wording of single events and chains, the middle ones compare `wouldLog`
 * with what is enabled or published, and the last ones cover recording, ownership and inputs kept
 * by pointer. Two tests draw random sequences from fixed seeds and compare against the logging
 * core or a second logger.
 */
#include <moqr_routerlogger.h>

#include <moqip_publisher2.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_messagewriter.h>

#include <kivl_category.h>
#include <kivl_categoryholder.h>
#include <kivl_log.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace moqr_routerlogger_test {
namespace {

using moqit::PublisherRequest;
using moqit::SubscriberResponse;
using moqr::RouterLogger;

// The observer is declared first because the manager takes its address on construction; it is also
// destroyed after the manager. With TRACE passing, both severities a record can have reach the
// observer, and tests that need less change the category's levels themselves.
struct RouterLoggerTest : ::testing::Test {
    kivl_TestObserver  observer;
    kivl_LoggerManager logging{&observer, levels(kivl_Severity::e_TRACE)};

    static kivl_LoggerManagerConfiguration levels(int pass)
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(pass, pass, 0, 0);
        return c;
    }

    // Calls `printRecord` directly, so the result does not depend on the category's levels.
    // Printing leaves the logger as it is, so a test may ask repeatedly.
    static std::string record(const RouterLogger &logger)
    {
        std::ostringstream text;
        logger.printRecord(text);
        return text.str();
    }

    // With `previous` left null the event prints whole; a non-null one plays the chain's first
    // event, against which repeats are dropped.
    static std::string event(const RouterLogger          &logger,
                             const RouterLogger::Event   &e,
                             const RouterLogger::Event   *previous = nullptr)
    {
        std::ostringstream text;
        logger.print(text, e, previous);
        return text.str();
    }

    // The model and the one field are the same for each call, so two of these requests differ in
    // their ids alone, and the second prints just those when compared with the first.
    static PublisherRequest subscribe(std::uint64_t subscriptionId, std::uint32_t requestId)
    {
        PublisherRequest r;
        r.type           = PublisherRequest::e_SUBSCRIBE;
        r.subscriptionId = subscriptionId;
        r.requestId      = requestId;
        r.model.name     = moxu::Symbol("prices");
        r.model.setTag("ticker", "IBM");
        r.fields.insert(moxu::Symbol("bid"));
        return r;
    }

    // Model id 9 is fixed; the sequence id is a parameter because an equal one is left out in a
    // comparison.
    static SubscriberResponse success(std::uint32_t requestId, std::uint64_t sequenceId)
    {
        SubscriberResponse r;
        r.type       = SubscriberResponse::e_SUBSCRIBE_RESPONSE;
        r.status     = SubscriberResponse::e_SUCCESS;
        r.requestId  = requestId;
        r.modelId    = 9;
        r.sequenceId = sequenceId;
        return r;
    }
};

TEST_F(RouterLoggerTest, ASubscribeAndItsResponse)
{
    RouterLogger           logger({false, "Router 0"});
    const PublisherRequest request  = subscribe(2, 1);
    const SubscriberResponse answer = success(1, 5);
    // Recording is off, so the events refer to `request` and `answer`, and both have to live until
    // `log` has returned.
    logger.addEvent().setRequest("S", &request);
    logger.current().setResponse("P", &answer);
    logger.log();
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ("MOQ.R.RTR", observer.publication(0).category);
    // The output is a response and not an update, hence INFO.
    EXPECT_EQ(kivl_Severity::e_INFO, observer.publication(0).severity);
    // Input and output are of different kinds, so the output finds nothing to repeat and prints
    // its sequence id and type.
    EXPECT_EQ("Router 0: S[ReqId:1 SubId:2 [prices ticker:IBM] Fields:{bid}] SUBSCRIBE"
              " -> P[ReqId:1 ModelId:9 SeqId: 5] SUBSCRIBE RESPONSE",
              observer.publication(0).message);
}

TEST_F(RouterLoggerTest, AChainWithoutInputsAndUnnamedLoggers)
{
    RouterLogger logger({false, "R"});
    // Switching on removes the reusable event, so the chain has no first event and `printRecord`
    // writes the marker itself. For the unnamed logger below the same text comes from `print`, for
    // an event with nothing set.
    logger.setRecording(true);
    EXPECT_EQ(0, logger.numRecorded());
    // An id alone, with no record beside it, is what prints as a forced cancel.
    logger.current().subscriptionId = 7;
    EXPECT_EQ("R: [NOTHING] -> [SubId:7] FORCE CANCEL", record(logger));

    RouterLogger unnamed({false, ""});
    EXPECT_EQ("[NOTHING] -> [NOTHING]", record(unnamed));   // the empty reusable event
}

TEST_F(RouterLoggerTest, RecordedEventsPrintAgainstTheFirst)
{
    RouterLogger logger({false, "R"});
    logger.setRecording(true);
    PublisherRequest first  = subscribe(2, 1);
    PublisherRequest second = subscribe(3, 4);
    PublisherRequest third  = subscribe(4, 5);
    // The third request differs from the first in type and fields but not in model, so its type
    // and both fields show and the model does not.
    third.type              = PublisherRequest::e_RESUBSCRIBE;
    third.fields.insert(moxu::Symbol("ask"));
    logger.addEvent().setRequest("S", &first);
    logger.addEvent().setRequest("S", &second);
    logger.addEvent().setRequest("T", &third);
    const SubscriberResponse answer = success(1, 5);
    logger.current().setResponse("P", &answer);
    // The expected text of the fields comes from their own `print`, so the test does not fix the
    // order in which "bid" and "ask" are listed.
    const std::string fields = []() {
        std::ostringstream text;
        subscribe(0, 0).fields.print(text);
        return text.str();
    }();
    std::ostringstream both;
    third.fields.print(both);
    // The second request has the model, field and type of the first, which leaves its two ids. The
    // third is compared with the first as well, not with the second.
    EXPECT_EQ("R: S[ReqId:1 SubId:2 [prices ticker:IBM] Fields:" + fields + "] SUBSCRIBE"
              ", S[ReqId:4 SubId:3]"
              ", T[ReqId:5 SubId:4 Fields:" + both.str() + "] RESUBSCRIBE"
              " -> P[ReqId:1 ModelId:9 SeqId: 5] SUBSCRIBE RESPONSE",
              record(logger));

    // The recorded events hold copies: the originals may go.
    first.reset();
    second.reset();
    third.reset();
    // The second event still leaves out its model, which shows that its copy and the first event's
    // copy still agree.
    EXPECT_NE(std::string::npos, record(logger).find("S[ReqId:4 SubId:3]"));
    EXPECT_EQ(3, logger.numRecorded());
}

TEST_F(RouterLoggerTest, FieldsPrintAsACountWhenManyOrForARecapRequest)
{
    RouterLogger     logger({false, ""});
    PublisherRequest many = subscribe(1, PublisherRequest::k_NO_ID);
    // Ten more fields beside "bid" make 11, just past the limit of 10, so the count is printed.
    // The absent request id leaves out "ReqId:".
    for (int i = 0; i < 10; ++i) {
        many.fields.insert(moxu::Symbol("f" + std::to_string(i)));
    }
    RouterLogger::Event &e = logger.addEvent();
    e.setRequest("", &many);
    EXPECT_EQ("[SubId:1 [prices ticker:IBM] #Fields:11] SUBSCRIBE", event(logger, e));

    PublisherRequest recap;
    recap.type           = PublisherRequest::e_RECAP_REQUEST;
    recap.subscriptionId = 3;
    recap.requestId      = 8;
    recap.distance       = 2;
    recap.recapRequestId = 6;
    // One field would be listed for a subscribe; here the recap type alone brings the count. The
    // model has no name and is left out.
    recap.fields.insert(moxu::Symbol("bid"));
    e.setRequest("S", &recap);
    EXPECT_EQ("S[ReqId:8 SubId:3 Dist: 2 RecapReqId:6 #Fields:1] RECAP REQUEST", event(logger, e));

    RouterLogger terse({true, ""});
    RouterLogger::Event &t = terse.addEvent();
    // The same 11-field request as above: terse drops the model and even the field count, while
    // the type after the bracket stays.
    t.setRequest("S", &many);
    EXPECT_EQ("S[SubId:1] SUBSCRIBE", event(terse, t));
}

TEST_F(RouterLoggerTest, EventsOfEveryKind)
{
    RouterLogger        logger({false, ""});
    // Built without an allocator, so `e` refers to the records below, and a change to one of them
    // shows in the next print without setting it again.
    RouterLogger::Event e(&logger);
    EXPECT_EQ("[NOTHING]", event(logger, e));
    e.subscriptionId = 12;
    EXPECT_EQ("[SubId:12] FORCE CANCEL", event(logger, e));

    moqit::SubscriberEvent lost;
    lost.subscriptionId = 4;
    lost.type           = moqit::SubscriberEventType::e_PUBLISHER_LOST;
    e.setSubscriberEvent("X", &lost);
    EXPECT_EQ("X[SubId:4 PUBLISHER_LOST]", event(logger, e));
    lost.flags = 1;
    EXPECT_EQ("X[SubId:4 PUBLISHER_LOST Flags:1]", event(logger, e));

    // The status is left at its default, which is not success, as the error text expected below
    // shows.
    SubscriberResponse failed;
    failed.type        = SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    failed.requestId   = 3;
    failed.errorString = "gone";
    e.setResponse("P", &failed);
    EXPECT_EQ("P[ReqId:3 Error:gone] RESUBSCRIBE RESPONSE", event(logger, e));

    moqit::ResolveResponse resolved;
    resolved.requestId      = 1;
    resolved.subscriptionId = 2;
    resolved.model.name     = moxu::Symbol("other");
    e.setResolveResponse("P", &resolved);
    EXPECT_EQ("P[ReqId: 1 SubId: 2 ResolvedModel: [other]] RESOLVE RESPONSE", event(logger, e));
    resolved.status = moqit::ResolveResponse::e_ERROR_RETRYABLE;
    EXPECT_EQ("P[ReqId: 1 SubId: 2 RESOLUTION_FAILED_RETRYABLE] RESOLVE RESPONSE",
              event(logger, e));
    // 7 is neither success nor retryable and so falls to the last branch.
    resolved.status = moqit::ResolveResponse::Status(7);
    EXPECT_EQ("P[ReqId: 1 SubId: 2 RESOLUTION_FAILED_NON_RETRYABLE] RESOLVE RESPONSE",
              event(logger, e));

    // Each entry changes an event that was just reset and gives the whole text expected. The first
    // sets two flags: `logoff` is tested before `down`, so it wins.
    const struct {
        void (*set)(RouterLogger::Event *);
        const char *text;
    } flags[] = {
        {[](RouterLogger::Event *x) { x->logoff = true; x->down = true; }, "P[LOGOFF]"},
        {[](RouterLogger::Event *x) { x->down = true; }, "P[DOWN]"},
        {[](RouterLogger::Event *x) { x->unblacklist = true; }, "P[UNBLACKLIST]"},
        {[](RouterLogger::Event *x) {
             x->isolation = true;
             x->setIsolationText("3 models");
         },
         "P[SUBSCRIPTION ISOLATION MAINTENANCE(3 models)]"},
        {[](RouterLogger::Event *x) {
             // The subscription id shown in the bracket also brings the " FORCE CANCEL" suffix,
             // since no record is set.
             x->requestTimeout = true;
             x->publisherId    = 5;
             x->subscriptionId = 6;
         },
         "P[SUBSCRIPTION REQUEST TIMEOUT MAINTENANCE(PubId: 5, SubId: 6)] FORCE CANCEL"},
        {[](RouterLogger::Event *x) { x->setNewPublisherPattern("a.*"); },
         "P[New Publisher for: a.*]"},
        {[](RouterLogger::Event *x) { x->setNewPublisherPattern(""); },
         "P[New Publisher for: ]"},
    };
    for (const auto &f : flags) {
        // Flags and texts do not reset the event themselves, so without this the first entry's
        // `logoff` would hide those after it. It also clears the name, which is therefore set
        // next.
        e.reset();
        e.name = "P";
        f.set(&e);
        EXPECT_EQ(f.text, event(logger, e));
    }
}

// The input event a model sets for every update keeps nothing of what it
// held before, whether it refers to the caller's objects (no allocator) or
// copies them (recording).
TEST_F(RouterLoggerTest, SettingDataLeavesNothingOfWhatTheEventHeld)
{
    // Static, because the setters in the table are lambdas converted to function pointers and so
    // cannot capture locals.
    static PublisherRequest       request  = subscribe(1, 2);
    static SubscriberResponse     response = success(2, 3);
    static moqit::SubscriberEvent lost;
    static moqit::ResolveResponse resolved;
    const struct {
        const char *name;
        void (*set)(RouterLogger::Event *);
    } before[] = {
        {"nothing", [](RouterLogger::Event *) {}},
        {"a request", [](RouterLogger::Event *x) { x->setRequest("S", &request); }},
        {"a subscriber event", [](RouterLogger::Event *x) { x->setSubscriberEvent("S", &lost); }},
        {"a response", [](RouterLogger::Event *x) { x->setResponse("P", &response); }},
        {"a resolve response",
         [](RouterLogger::Event *x) { x->setResolveResponse("P", &resolved); }},
        {"flags and ids",
         [](RouterLogger::Event *x) {
             x->logoff = x->down = x->unblacklist = x->requestTimeout = true;
             x->publisherId    = 5;
             x->subscriptionId = 6;
         }},
        {"texts",
         [](RouterLogger::Event *x) {
             // While recording both texts are copies in the arena, so `setData` has to free them
             // as well as clear the fields.
             x->isolation = true;
             x->setIsolationText("3 models");
             x->setNewPublisherPattern("a.*");
         }},
    };
    moqit::SubscriberData data;
    data.type    = moqit::SubscriberData::e_UPDATE;
    data.modelId = 7;
    for (const bool recording : {false, true}) {
        for (const auto &b : before) {
            const std::string where =
                std::string(b.name) + (recording ? ", recording" : ", not recording");
            RouterLogger logger({false, ""});
            // Passing false to a new logger changes nothing, as it starts with recording off.
            logger.setRecording(recording);
            RouterLogger::Event &e = logger.addEvent();
            b.set(&e);
            e.setData("Pub", &data);
            EXPECT_EQ("Pub", e.name) << where;
            ASSERT_NE(nullptr, e.data) << where;
            // Without recording the event must point at `data` itself; with it, at a copy, whose
            // model id is checked next.
            EXPECT_EQ(recording, e.data != &data) << where << ": a copy only while recording";
            EXPECT_EQ(7u, e.data->modelId) << where;
            EXPECT_EQ(nullptr, e.request) << where;
            EXPECT_EQ(nullptr, e.subscriberEvent) << where;
            EXPECT_EQ(nullptr, e.response) << where;
            EXPECT_EQ(nullptr, e.resolveResponse) << where;
            EXPECT_FALSE(e.logoff || e.down || e.unblacklist || e.isolation || e.requestTimeout)
                << where;
            EXPECT_EQ(0u, e.publisherId) << where;
            EXPECT_EQ(RouterLogger::Event::k_NO_SUBSCRIPTION, e.subscriptionId) << where;
            EXPECT_TRUE(e.isolationText.empty()) << where;
            EXPECT_FALSE(e.newPublisherPattern.has_value()) << where;
            EXPECT_EQ("Pub[ModelId:7 Size:0 B] UPDATE", event(logger, e)) << where;
        }
    }
}

TEST_F(RouterLoggerTest, RepeatsOfThePreviousEventAreLeftOut)
{
    RouterLogger       logger({false, ""});
    // Neither event has an allocator, so changing a record below changes what its event prints.
    RouterLogger::Event p(&logger);
    RouterLogger::Event e(&logger);
    const SubscriberResponse first = success(1, 5);
    SubscriberResponse       same  = success(2, 5);
    p.setResponse("P", &first);
    e.setResponse("P", &same);
    // Sequence 5 and the type repeat those of `p`, so both go; the request and model ids are
    // printed regardless.
    EXPECT_EQ("P[ReqId:2 ModelId:9]", event(logger, e, &p));
    same.sequenceId = 6;
    same.type       = SubscriberResponse::e_RESUBSCRIBE_RESPONSE;
    EXPECT_EQ("P[ReqId:2 ModelId:9 SeqId: 6] RESUBSCRIBE RESPONSE", event(logger, e, &p));

    moqit::ResolveResponse a;
    a.model.name = moxu::Symbol("m");
    a.status     = moqit::ResolveResponse::e_ERROR_RETRYABLE;
    moqit::ResolveResponse b = a;
    p.setResolveResponse("P", &a);
    e.setResolveResponse("P", &b);
    // The default ids are the largest 32-bit and 64-bit values and print as numbers, because a
    // resolve response does not test for an absent id. The equal status is left out, and so is the
    // suffix, as `p` is a resolve response too.
    EXPECT_EQ("P[ReqId: 4294967295 SubId: 18446744073709551615]", event(logger, e, &p));
    a.status = moqit::ResolveResponse::e_SUCCESS;
    b.status = moqit::ResolveResponse::e_SUCCESS;
    // Both now succeed with the model "m", so this time it is the equal model that is left out,
    // and the text stays the same.
    EXPECT_EQ("P[ReqId: 4294967295 SubId: 18446744073709551615]", event(logger, e, &p));
    // Only the model of `b` changes, so it shows; the suffix depends on the kind alone and stays
    // out.
    b.model.name = moxu::Symbol("n");
    EXPECT_EQ("P[ReqId: 4294967295 SubId: 18446744073709551615 ResolvedModel: [n]]",
              event(logger, e, &p));
}

TEST_F(RouterLoggerTest, DataIsLoggedAtDebugForUpdatesAndInfoForRecaps)
{
    kuwb::PooledBlobBufferFactory factory(256);
    moqmsg::MessageWriter         recapWriter(&factory, 9, 1, 4, 77, 1);
    recapWriter.recapHeader().final = true;
    recapWriter.finish();   // an empty recap: nothing to send, but a whole message
    moqmsg::RecapHeader header;
    // `printData` prints no "Final" for a header it cannot load; this makes sure that the one here
    // loads.
    ASSERT_EQ(0, moqmsg::HeaderUtil::loadRecapHeader(&header, recapWriter.message()));

    moqit::SubscriberData recap;
    recap.type           = moqit::SubscriberData::e_RECAP;
    recap.modelId        = 9;
    recap.recapRequestId = 77;
    recap.message        = recapWriter.message();
    const int length     = recap.message.length();
    // Sizes are printed scaled, and the text expected below is a plain count followed by " B",
    // which needs a length under 1024.
    ASSERT_LT(length, 1024);

    // The final flag shows on a chain's first event only.
    RouterLogger logger({false, "R"});
    logger.addEvent().setData("P", &recap);
    // The same recap as output repeats its ids and size, which are not compared, while its type
    // and final flag are left out.
    logger.current().setData("Q", &recap);
    logger.log();
    ASSERT_EQ(1, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_INFO, observer.publication(0).severity);
    const std::string size = std::to_string(length) + " B";
    EXPECT_EQ("R: P[ReqId:77 ModelId:9 Size:" + size + (header.final ? " Final:true" : " Final:false")
                  + "] RECAP -> Q[ReqId:77 ModelId:9 Size:" + size + "]",
              observer.publication(0).message);
    EXPECT_TRUE(header.final);

    moqit::SubscriberData update;
    update.type    = moqit::SubscriberData::e_UPDATE;
    update.modelId = 9;
    // The input event still refers to the recap, so the second record starts like the first. Its
    // severity follows the new output and becomes DEBUG.
    logger.current().setData("P", &update);
    logger.log();
    ASSERT_EQ(2, observer.numPublications());
    EXPECT_EQ(kivl_Severity::e_DEBUG, observer.publication(1).severity);
    EXPECT_EQ("R: P[ReqId:77 ModelId:9 Size:" + size + " Final:true] RECAP -> P[ModelId:9 Size:0 B]"
              " UPDATE",
              observer.publication(1).message);

    // A threshold above DEBUG: the update's record is not written.
    observer.clear();
    {
        // The input event of this logger stays empty, so whether a record is written depends on
        // the output's type alone.
        RouterLogger info({false, "R"});
        info.current().setData("P", &update);
        logging.setPassLevels("MOQ.R.RTR", kivl_Severity::e_INFO);
        info.log();
        EXPECT_EQ(0, observer.numPublications());
        info.current().setData("P", &recap);
        info.log();
        EXPECT_EQ(1, observer.numPublications());
    }
}

TEST_F(RouterLoggerTest, WouldLogAnswersWhetherLogWritesTheRecord)
{
    moqit::SubscriberData update, recap;
    update.type = moqit::SubscriberData::e_UPDATE;
    recap.type  = moqit::SubscriberData::e_RECAP;
    // Null stands for an output without data, such as a response, and is logged at INFO like the
    // recap.
    const moqit::SubscriberData *outputs[] = {&update, &recap, nullptr};
    // An update is logged at DEBUG, so passing INFO stops it and lets the others through; WARN
    // stops both kinds.
    const struct {
        int pass;
        bool update, other;   // whether an update's, and any other record is written
    } cases[] = {
        {kivl_Severity::e_TRACE, true, true},
        {kivl_Severity::e_DEBUG, true, true},
        {kivl_Severity::e_INFO, false, true},
        {kivl_Severity::e_WARN, false, false},
    };
    RouterLogger({false, "R"}).wouldLog(nullptr);   // the category exists from the first question on
    for (const auto &c : cases) {
        // One category matches the name; a count of 0 would mean that the levels for this case
        // were not set.
        ASSERT_EQ(1, logging.setPassLevels("MOQ.R.RTR", c.pass));
        for (const moqit::SubscriberData *output : outputs) {
            RouterLogger logger({false, "R"});
            const bool expected = output == &update ? c.update : c.other;
            EXPECT_EQ(expected, logger.wouldLog(output)) << c.pass;
            observer.clear();
            // With a null `output` this sets a name and no data, which makes the record an INFO
            // one.
            logger.current().setData("P", output);
            logger.log();
            EXPECT_EQ(expected ? 1 : 0, observer.numPublications()) << c.pass;
        }
    }
}

// The in-line answer against the logging core's own call-site test of a
// holder linked to the same category, over random levels of all four kinds
// (each both side of the two severities a record can have), with whether
// the record is then written or recorded.
TEST_F(RouterLoggerTest, WouldLogAgreesWithTheCallSiteTestAtRandomLevels)
{
    static kivl_CategoryHolder plain;   // static: the category keeps a link to it
    moqit::SubscriberData update, recap, none;
    update.type = moqit::SubscriberData::e_UPDATE;
    recap.type  = moqit::SubscriberData::e_RECAP;
    const moqit::SubscriberData *outputs[] = {&update, &recap, &none, nullptr};
    RouterLogger({false, "R"}).wouldLog(nullptr);   // the category exists from here on
    kivl_Category *category = logging.lookupCategory("MOQ.R.RTR");
    ASSERT_NE(nullptr, category);
    // The values lie on and next to INFO and DEBUG, where a comparison off by one would show, with
    // 0 and 255 as the extremes.
    const int nearby[] = {0,
                          kivl_Severity::e_WARN,
                          kivl_Severity::e_INFO - 1,
                          kivl_Severity::e_INFO,
                          kivl_Severity::e_INFO + 1,
                          kivl_Severity::e_DEBUG - 1,
                          kivl_Severity::e_DEBUG,
                          kivl_Severity::e_DEBUG + 1,
                          kivl_Severity::e_TRACE,
                          255};
    std::mt19937                       rng(2027);
    std::uniform_int_distribution<int> pick(0, int(std::size(nearby)) - 1);
    int                                written = 0, quiet = 0;
    for (int round = 0; round < 200; ++round) {
        const int record = nearby[pick(rng)], pass = nearby[pick(rng)];
        const int trigger = nearby[pick(rng)], triggerAll = nearby[pick(rng)];
        ASSERT_EQ(0, category->setLevels(record, pass, trigger, triggerAll));
        for (const moqit::SubscriberData *output : outputs) {
            const int severity = output == &update ? kivl_Severity::e_DEBUG
                                                   : kivl_Severity::e_INFO;
            const bool expected = kivl_Log::isCallSiteEnabled(&plain, "MOQ.R.RTR", severity);
            RouterLogger logger({false, "R"});
            EXPECT_EQ(expected, logger.wouldLog(output))
                << record << ' ' << pass << ' ' << trigger << ' ' << triggerAll;
            // Publication is checked where the record and pass levels agree and both trigger
            // levels are 0; elsewhere an enabled call site need not mean a publication.
            if (record == pass && trigger == 0 && triggerAll == 0) {
                observer.clear();
                logger.current().setData("P", output);
                logger.log();
                EXPECT_EQ(expected ? 1 : 0, observer.numPublications()) << pass;
            }
            (expected ? written : quiet) += 1;
        }
    }
    // Both answers must have come up, or the agreement above would prove little.
    EXPECT_GT(written, 0);
    EXPECT_GT(quiet, 0);
}

TEST_F(RouterLoggerTest, RecordingCopiesIntoTheArenaAndSwitchingOffLetsGo)
{
    // Outlives the logger in the inner block, so that the count after the block can show that the
    // destructor gave everything back.
    kyrma::TestAllocator allocator;
    {
        RouterLogger logger({false, "R"}, &allocator);
        EXPECT_FALSE(logger.isRecording());
        EXPECT_EQ(1, logger.numRecorded());
        RouterLogger::Event &reused = logger.addEvent();
        EXPECT_EQ(&reused, &logger.addEvent());   // off: one reusable event
        EXPECT_EQ(nullptr, reused.allocator);

        // Taken with recording off, this is the count that switching off again has to restore.
        const int before = allocator.numBlocksInUse();
        logger.setRecording(true);
        for (int i = 0; i < 40; ++i) {   // well beyond the 1024-byte buffer
            PublisherRequest request = subscribe(std::uint64_t(i), std::uint32_t(i));
            // The tag's value changes with `i`: event 39 gets 'a' + 13, an 'n', against the 'a' of
            // event 0. The models differ, so event 39 prints its own after the ids, hence the
            // trailing space in the text searched for below.
            request.model.setTag(std::string(30, 't'), std::string(30, char('a' + i % 26)));
            std::string name = "subscriber " + std::to_string(i);
            RouterLogger::Event &e = logger.addEvent();
            EXPECT_NE(nullptr, e.allocator);
            e.setRequest(name, &request);
            name.assign(name.size(), 'x');   // the event holds its own copy
        }
        EXPECT_EQ(40, logger.numRecorded());
        EXPECT_GT(allocator.numBlocksInUse(), before);
        // The 40 requests and names are gone by now, so the text comes from the copies alone.
        const std::string text = record(logger);
        EXPECT_EQ(0u, text.find("R: subscriber 0[ReqId:0 SubId:0 ")) << text;
        EXPECT_NE(std::string::npos, text.find(", subscriber 39[ReqId:39 SubId:39 ")) << text;

        logger.setRecording(true);   // already on: nothing changes
        EXPECT_EQ(40, logger.numRecorded());
        logger.setRecording(false);
        EXPECT_EQ(1, logger.numRecorded());
        // The list is back to one event, and the arena has returned what it took beyond its own
        // buffer.
        EXPECT_EQ(before, allocator.numBlocksInUse());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST_F(RouterLoggerTest, DirectlySetRecordsAreNotFreed)
{
    RouterLogger logger({false, ""});
    logger.setRecording(true);
    moqit::SubscriberData data;
    data.type    = moqit::SubscriberData::e_UPDATE;
    data.modelId = 3;
    {
        RouterLogger::Event &e = logger.addEvent();
        // A direct assignment sets no owned bit, so the event leaves `data` alone although it has
        // an allocator. Were it freed, switching off below would destroy a local object.
        e.data                 = &data;   // the router's own, by reference
        e.name                 = "P";
    }
    EXPECT_EQ("P[ModelId:3 Size:0 B] UPDATE -> [NOTHING]", record(logger));
    logger.setRecording(false);   // resets the event: `data` stays ours
    EXPECT_EQ(3u, data.modelId);
}

// A publisher that counts how often its name is asked for.
struct NamedPublisher : moqip::Publisher2 {
    explicit NamedPublisher(const char *n) : text(n) {}
    void processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override
    {
        ++asked;
        return text;
    }
    bool isBroker() const override { return false; }
    const char *text;
    mutable int asked = 0;
};

TEST_F(RouterLoggerTest, AnInputKeptByPointerIsNamedOnlyWhenARecordShowsIt)
{
    NamedPublisher        publisher("Pub");
    moqit::SubscriberData data;
    data.type    = moqit::SubscriberData::e_UPDATE;
    data.modelId = 4;
    data.publisher = &publisher;
    moqit::SubscriberData output = data;
    output.modelId               = 5;

    RouterLogger logger({false, "R"});
    for (int i = 0; i < 3; ++i) {
        // A later input replaces the pointers of the one before, and no name is asked for on the
        // way.
        logger.setInput(&publisher, &data);   // updates nobody logs
    }
    EXPECT_EQ(0, publisher.asked);
    // This one is the reusable event, which is there from the start; the kept input does not add
    // to the count.
    EXPECT_EQ(1, logger.numRecorded());
    logger.current().setData("S", &output);
    logger.log();
    ASSERT_EQ(1, observer.numPublications());
    // The output repeats the first event's type, so " UPDATE" appears once, after the input.
    EXPECT_EQ("R: Pub[ModelId:4 Size:0 B] UPDATE -> S[ModelId:5 Size:0 B]",
              observer.publication(0).message);

    // The event itself, once asked for, holds the input.
    RouterLogger::Event &e = logger.addEvent();
    EXPECT_EQ("Pub", e.name);
    // Filled without a copy, as recording is off: the event points at the caller's own object.
    EXPECT_EQ(&data, e.data);
    EXPECT_EQ(&e, &logger.addEvent());

    // Recording: each input is an event of its own, named at once.
    publisher.asked = 0;
    logger.setRecording(true);
    logger.setInput(&publisher, &data);
    // A null publisher gives an event without a name and asks nobody, so the count below stays at
    // 1.
    logger.setInput(nullptr, &data);
    EXPECT_EQ(1, publisher.asked);
    EXPECT_EQ(2, logger.numRecorded());
    EXPECT_EQ("R: Pub[ModelId:4 Size:0 B] UPDATE, [ModelId:4 Size:0 B] -> S[ModelId:5 Size:0 B]", record(logger));

    // Switching recording on drops an input not yet in the chain.
    logger.setRecording(false);
    logger.setInput(&publisher, &data);
    logger.setRecording(true);
    // With no first event the output has nothing to repeat and prints its type, unlike in the
    // record above.
    EXPECT_EQ("R: [NOTHING] -> S[ModelId:5 Size:0 B] UPDATE", record(logger));
}

TEST_F(RouterLoggerTest, AKeptInputLogsAsTheEventItStandsFor)
{
    // Random sequences on two loggers, one given inputs by `setInput`, the
    // other filling `addEvent` at once: the same records after every step.
    NamedPublisher pubs[] = {NamedPublisher("A"), NamedPublisher("B"), NamedPublisher(nullptr)};
    moqit::SubscriberData datas[3];
    for (int i = 0; i < 3; ++i) {
        // Two updates and a recap, so that logging reaches both severities and types both repeat
        // and differ.
        datas[i].type      = i == 2 ? moqit::SubscriberData::e_RECAP
                                    : moqit::SubscriberData::e_UPDATE;
        datas[i].modelId   = std::uint32_t(10 + i);
        datas[i].publisher = &pubs[i];
    }
    const PublisherRequest request = subscribe(3, 2);
    std::mt19937           rng(7);
    // Taking the remainder of the generator's output, and not a library distribution, gives the
    // same steps with each standard library.
    auto pick = [&rng](int n) { return int(rng() % std::uint32_t(n)); };
    int logged = 0;
    for (int round = 0; round < 200; ++round) {
        RouterLogger kept({false, "R"}), eager({false, "R"});
        for (int step = 0; step < 10; ++step) {
            const int op = pick(6);
            const int i  = pick(3);
            // About one input in five has no publisher, and the third publisher has a null name;
            // both must print as unnamed.
            const moqip::Publisher2 *publisher = pick(5) ? &pubs[i] : nullptr;
            switch (op) {
              case 0:
              case 1: {
                kept.setInput(publisher, &datas[i]);
                // Does by hand what `setInput` leaves to the logger: a null name has to become an
                // empty one before it is turned into a `string_view`.
                const char *name = publisher ? publisher->name() : nullptr;
                eager.addEvent().setData(name ? name : "", &datas[i]);
              } break;
              case 2:
                kept.addEvent().setRequest("S", &request);
                eager.addEvent().setRequest("S", &request);
                break;
              case 3:
                // Sets one field on whatever the event holds. With recording off the kept input
                // must be in the event by then, or its data would be missing from the next record.
                kept.addEvent().subscriptionId  = std::uint64_t(i);
                eager.addEvent().subscriptionId = std::uint64_t(i);
                break;
              case 4: {
                // About half of these ask for the state the loggers are already in, which must
                // leave a kept input pending; a real switch drops it.
                const bool on = pick(2) == 0;
                kept.setRecording(on);
                eager.setRecording(on);
              } break;
              default:
                for (RouterLogger *l : {&kept, &eager}) {
                    l->current().setData("O", &datas[2 - i]);
                    l->log();
                }
                // TRACE lets both severities pass, so each logger publishes one record, `kept`
                // first.
                ASSERT_EQ(2, observer.numPublications());
                EXPECT_EQ(observer.publication(1).message, observer.publication(0).message)
                    << "round " << round << " step " << step;
                observer.clear();
                ++logged;
            }
            // Checked after each step and not just after a log, so a difference is found at the
            // step that made it. `printRecord` leaves a kept input pending, so looking does not
            // fill the event.
            EXPECT_EQ(record(eager), record(kept)) << "round " << round << " step " << step;
            EXPECT_EQ(eager.numRecorded(), kept.numRecorded()) << "round " << round;
        }
    }
    // About a sixth of the 2000 steps log, some 330, so a floor of 100 leaves room and still shows
    // that logging was exercised.
    EXPECT_GT(logged, 100);
}

}  // namespace
}  // namespace moqr_routerlogger_test
