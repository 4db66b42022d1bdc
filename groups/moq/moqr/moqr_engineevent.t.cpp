/*
 * Exercises Engine_Event through its public fields, payload setters and stream output. Cases fill
 * an event directly or through the setters, then read it back through the accessors, the printed
 * line, or a log of released payloads. The later cases centre on reset, which must empty the event
 * for its next use while moving reuseCount on by one. The last case runs a second thread that uses
 * that count as its only signal, so there the order of writing first and resetting second matters.
 */
#include <moqr_engineevent.h>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

namespace moqr_engineevent_test {
namespace {

using moqr::Engine_Event;

// Goes through the event's own stream operator, so the expectations below compare the real output,
// spacing and attribute order included.
std::string printed(const Engine_Event &e)
{
    std::ostringstream s;
    s << e;
    return s.str();
}

// Kinds are given as plain numbers, so renumbering one fails here just as renaming one does.
// Numbers outside 0 to 14 must give a printable text and not a null pointer: 15 lies just past the
// last kind and -1 just below the first.
TEST(EngineEventTest, KindNames)
{
    const struct {
        int         type;
        const char *name;
    } cases[] = {{0, "PUBLISHER_REQUEST"},   {1, "SUBSCRIPTION_EVENT"},
                 {2, "SUBSCRIBE_RESPONSE"},  {3, "RESUBSCRIBE_RESPONSE"},
                 {4, "RESOLVE_RESPONSE"},    {5, "SYNC"},
                 {6, "UPDATE"},              {7, "RECAP"},
                 {8, "PUBLISHER_LOGOFF"},    {9, "SUBSCRIBER_LOGOFF"},
                 {10, "NEW_PUBLISHER"},      {11, "CANCEL_SUBSCRIPTION"},
                 {12, "STOP_PUBLISHER_MODELS"}, {13, "UNBLACKLIST_PUBLISHER"},
                 {14, "SUBSCRIPTION_ISOLATION"}, {15, "(UNKNOWN)"},
                 {-1, "(UNKNOWN)"},          {99, "(UNKNOWN)"}};
    for (const auto &c : cases) {
        // Compares characters, not pointers; the streamed number tells which row failed.
        EXPECT_STREQ(c.name, Engine_Event::typeName(c.type)) << c.type;
    }
}

// The kind decides which attributes appear between the type and the router count: the pattern for
// NEW_PUBLISHER, the target event and generation for SYNC, the subscription id for
// CANCEL_SUBSCRIPTION.
TEST(EngineEventTest, PrintsTheAttributesOfItsKind)
{
    Engine_Event e;
    e.type    = Engine_Event::e_NEW_PUBLISHER;
    e.pattern = moxu::Symbol("prices.*");
    // GracefulShutdown and ProcessingRouters were not set above, so this line also pins their
    // defaults, true and 0.
    EXPECT_EQ("[ Type = NEW_PUBLISHER GracefulShutdown = true Pattern = prices.* "
              "ProcessingRouters = 0 ]",
              printed(e));

    Engine_Event sync;
    sync.type       = Engine_Event::e_SYNC;
    sync.syncTarget = &e;
    sync.gen        = 3;
    // The attributes common to the kinds now differ from their defaults, which shows that the line
    // reads them from the event.
    sync.gracefulShutdown = false;
    ++sync.processingRouters;
    std::ostringstream target;
    // How a pointer is printed is left to the standard library, so the expected address is made by
    // the same kind of stream, not written out by hand.
    target << static_cast<const void *>(&e);
    EXPECT_EQ("[ Type = SYNC GracefulShutdown = false Event = " + target.str()
                  + " Gen = 3 ProcessingRouters = 1 ]",
              printed(sync));

    Engine_Event cancel;
    cancel.type                 = Engine_Event::e_CANCEL_SUBSCRIPTION;
    cancel.uniqueSubscriptionId = 42;
    // The spaces on both sides keep 42 from matching inside a longer number such as 420.
    EXPECT_NE(std::string::npos, printed(cancel).find(" UniqueSubscriptionId = 42 "));
}

// Each field assigned here gets a value other than its default, so a reset that skipped one of
// them would show in the checks.
TEST(EngineEventTest, ResetRestoresDefaultsAndMovesTheReuseCountOn)
{
    Engine_Event e;
    e.type                 = Engine_Event::e_RECAP;
    e.sharedData           = std::make_shared<const moqit::SubscriberData>();
    e.gracefulShutdown     = false;
    e.uniqueSubscriptionId = 5;
    e.pattern              = moxu::Symbol("a");
    e.gen                  = 9;
    e.syncTarget           = &e;
    e.processingRouters    = 2;
    e.reset();
    // The count is the one member that reset does not put back: it goes from 0 to 1 here.
    EXPECT_EQ(1u, e.reuseCount.load());
    EXPECT_EQ(0, e.type);
    EXPECT_FALSE(e.sharedData);
    EXPECT_TRUE(e.gracefulShutdown);
    EXPECT_EQ(-1, e.uniqueSubscriptionId);
    EXPECT_TRUE(e.pattern.str().empty());
    EXPECT_EQ(0u, e.gen);
    EXPECT_EQ(nullptr, e.syncTarget);
    EXPECT_EQ(nullptr, e.waiter);
    EXPECT_EQ(0, e.processingRouters.load());
    // Resetting an event that is already empty still counts as a reuse, so the count goes from 1
    // to 2.
    e.reset();
    EXPECT_EQ(2u, e.reuseCount.load());
}

// Whatever pattern an event carried, empty or not, made when and how, a
// reset leaves the empty text's symbol, and the event's next uses start
// from it.
TEST(EngineEventTest, ResetLeavesTheEmptyPatternWhateverItCarried)
{
    // Built from a count and a character, because a C string literal would end at the null byte
    // and give the empty text instead of a text of length one.
    const std::string nul(1, '\0');
    // The text "a" comes first and last, so a symbol is also made again for a text that an earlier
    // round has already used and reset.
    const std::vector<std::string> texts = {"a", "", nul, "prices.*", " ", "a"};
    Engine_Event e;
    for (const std::string &text : texts) {
        SCOPED_TRACE(::testing::Message() << "pattern of length " << text.size());
        {
            // The local symbol ends with this block, before the pattern is read, so the event's
            // pattern has to stand without it.
            const moxu::Symbol symbol{std::string_view(text)};
            e.pattern = symbol;
        }
        EXPECT_EQ(text.size(), e.pattern.str().size());
        e.reset();
        EXPECT_TRUE(e.pattern.str().empty());
        EXPECT_TRUE(e.pattern == moxu::Symbol());
        // A default string_view has a null data pointer, which must compare equal to the empty
        // pattern too.
        EXPECT_TRUE(e.pattern == std::string_view());
        e.reset();   // already empty: stays so
        EXPECT_TRUE(e.pattern == moxu::Symbol(std::string_view()));
    }
    // A pattern never set stays the empty one too.
    Engine_Event fresh;
    fresh.reset();
    EXPECT_TRUE(fresh.pattern == moxu::Symbol());
}

// The owned payloads share one slot: an event holds one of them at a time,
// every payload it was given is released exactly once (when replaced, when
// the event is reset), and each reads back only through its own kind.
TEST(EngineEventTest, HoldsOnePayloadAtATimeAndReleasesEachOnce)
{
    // What each payload's owner saw released, in order.
    std::vector<const void *> released;
    // The log comes in as the second argument, so the lambda captures nothing. It only records the
    // address: the payloads are local objects and must not be deleted.
    auto                      releaseInto = [](void *object, void *log) {
        static_cast<std::vector<const void *> *>(log)->push_back(object);
    };

    // These objects and the log are declared outside the loops, so they outlive each event that
    // refers to them.
    moqit::SubscriberData     data;
    moqit::PublisherRequest   request;
    moqit::SubscriberEvent    subscriberEvent;
    moqit::SubscriberResponse response;
    moqit::ResolveResponse    resolveResponse;

    struct Kind {
        const char                                   *printed;   // in the event's line
        const void                                   *object;
        std::function<void(Engine_Event &, bool)>     set;       // false: a null pointer
    };
    // The rows must stay in the order in which readBack lists the accessors, since a row's index
    // is also the position of its payload there.
    const Kind kinds[] = {
        {" Publisher = \"NULL\" Data = ", &data,
         [&](Engine_Event &e, bool held) {
             e.setData(kyrma::ManagedPtr<const moqit::SubscriberData>(
                 held ? &data : nullptr, &released, releaseInto));
         }},
        {" Request = ", &request,
         [&](Engine_Event &e, bool held) {
             e.setRequest(kyrma::ManagedPtr<moqit::PublisherRequest>(
                 held ? &request : nullptr, &released, releaseInto));
         }},
        {" Event = ", &subscriberEvent,
         [&](Engine_Event &e, bool held) {
             e.setSubscriberEvent(kyrma::ManagedPtr<const moqit::SubscriberEvent>(
                 held ? &subscriberEvent : nullptr, &released, releaseInto));
         }},
        {" Response = ", &response,
         [&](Engine_Event &e, bool held) {
             e.setResponse(kyrma::ManagedPtr<const moqit::SubscriberResponse>(
                 held ? &response : nullptr, &released, releaseInto));
         }},
        {" ResolveResponse = ", &resolveResponse,
         [&](Engine_Event &e, bool held) {
             e.setResolveResponse(kyrma::ManagedPtr<const moqit::ResolveResponse>(
                 held ? &resolveResponse : nullptr, &released, releaseInto));
         }},
    };
    const int n = static_cast<int>(sizeof kinds / sizeof *kinds);

    // The payload of each kind as the event reads it back.
    auto readBack = [](const Engine_Event &e) {
        return std::vector<const void *>{e.data(), e.request(), e.subscriberEvent(),
                                         e.response(), e.resolveResponse()};
    };
    // What readBack should give when only payload k is held: k = 1 gives the request in second
    // place and null in the other four, and -1 gives five nulls.
    auto holdingOnly = [n, &kinds](int k) {
        std::vector<const void *> expected(static_cast<std::size_t>(n), nullptr);
        if (k >= 0) {
            expected[static_cast<std::size_t>(k)] = kinds[k].object;
        }
        return expected;
    };

    // Covers all 25 ordered pairs, those of a kind with itself included: with 2 then 2 the same
    // object is handed over twice and must be logged twice.
    for (int first = 0; first < n; ++first) {
        for (int second = 0; second < n; ++second) {
            const std::string where =
                std::to_string(first) + " then " + std::to_string(second);
            Engine_Event e;
            released.clear();
            kinds[first].set(e, true);
            EXPECT_EQ(holdingOnly(first), readBack(e)) << where;
            EXPECT_NE(std::string::npos, printed(e).find(kinds[first].printed)) << where;
            // Handing a payload over releases nothing; the event now holds it.
            EXPECT_TRUE(released.empty()) << where;

            kinds[second].set(e, true);
            EXPECT_EQ(holdingOnly(second), readBack(e)) << where;
            // Replacing releases the first payload at once and leaves the second alone.
            EXPECT_EQ(std::vector<const void *>{kinds[first].object}, released) << where;

            e.reset();
            EXPECT_EQ(holdingOnly(-1), readBack(e)) << where;
            // The reset adds the second payload after the first, and the first is not released
            // again.
            EXPECT_EQ((std::vector<const void *>{kinds[first].object, kinds[second].object}),
                      released)
                << where;
            EXPECT_EQ("[ Type = PUBLISHER_REQUEST GracefulShutdown = true "
                      "ProcessingRouters = 0 ]",
                      printed(e))
                << where;

            // A null pointer of any kind lets the payload held go and holds none.
            kinds[first].set(e, true);
            // The log holds two entries before this step, and letting go of the first payload
            // makes three. The null pointer itself must add none, neither here nor at the reset
            // that follows.
            kinds[second].set(e, false);
            EXPECT_EQ(holdingOnly(-1), readBack(e)) << where;
            EXPECT_EQ(3u, released.size()) << where;
            EXPECT_EQ(kinds[first].object, released.back()) << where;
            e.reset();
            EXPECT_EQ(3u, released.size()) << where;
        }
    }
}

// A SYNC's watcher on another thread: every reset moves the count on by
// exactly one, and once it sees a count it sees what the resetting thread
// wrote before that reset (the thread checker flags a missing release).
TEST(EngineEventTest, AWatcherThatSeesAReuseCountSeesWhatCameBeforeIt)
{
    // The watcher waits for each watchedEvery-th reset. With 500 and 7 it checks 71 of them, the
    // last at count 497, and the final three resets go unwatched.
    const struct {
        int resets;
        int watchedEvery;
    } cases[] = {{1, 1}, {64, 1}, {500, 7}, {2000, 3}};
    for (const auto &c : cases) {
        Engine_Event     e;
        // Sized before the thread starts, so the storage never moves while both threads use it.
        // The elements are plain ints: only reuseCount orders their writes and reads.
        std::vector<int> written(static_cast<std::size_t>(c.resets), 0);
        std::vector<int> seen;
        std::thread      watcher([&] {
            // With watchedEvery = 7 the first i is 6: the watcher waits for count 7, then reads
            // written[6], which must be 7.
            for (int i = c.watchedEvery - 1; i < c.resets; i += c.watchedEvery) {
                // The acquire load is the watcher's half of the pairing with reset. It waits for
                // "at least", as the other thread may already be several resets further on.
                while (e.reuseCount.load(std::memory_order_acquire)
                       < static_cast<std::uint64_t>(i + 1)) {
                    std::this_thread::yield();
                }
                seen.push_back(written[static_cast<std::size_t>(i)]);
            }
        });
        for (int i = 0; i < c.resets; ++i) {
            // Must come before the reset of the same round, since the watcher reads this element
            // as soon as it sees the count.
            written[static_cast<std::size_t>(i)] = i + 1;
            e.type = Engine_Event::e_UPDATE;
            e.reset();
        }
        // After the join, seen can be read here without a lock.
        watcher.join();
        EXPECT_EQ(static_cast<std::uint64_t>(c.resets), e.reuseCount.load()) << c.resets;
        // Stops the test on a wrong size, so the loop below does not compare a partial list.
        ASSERT_EQ(static_cast<std::size_t>(c.resets / c.watchedEvery), seen.size());
        for (std::size_t k = 0; k < seen.size(); ++k) {
            EXPECT_EQ(static_cast<int>((k + 1) * c.watchedEvery), seen[k]) << c.resets;
        }
    }
}

}  // namespace
}  // namespace moqr_engineevent_test
