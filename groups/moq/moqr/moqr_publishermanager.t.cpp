/*
 * Exercises `moqr::PublisherManager` by registering stub publishers under patterns, dispensing
 * model names and checking which publisher, model name and properties come back. The tests run on
 * a shared fixture whose `reg` and `dispense` helpers wrap the manager; `dispense` leaves the
 * whole request in `last`, where a test reads the results. GoogleTest builds a new fixture for
 * each test, so registrations do not leak between tests, but inside a test later steps rely on the
 * registrations made before them. Names that find no publisher are collected through the fixture's
 * not-found callback, and log records through its observer. Tests that need another configuration
 * build a second manager of their own.
 */
#include <moqr_publishermanager.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace moqr_publishermanager_test {
namespace {

using moqip::PublisherProperties;
using moqr::PublisherManager;
using moqr::PublisherManagerConfig;

class TestPublisher : public moqip::Publisher2 {
  public:
    explicit TestPublisher(const char *name) : d_name(name) {}
    void        processRequest(kyrma::ManagedPtr<moqit::PublisherRequest>) override {}
    const char *name() const override { return d_name; }
    bool        isBroker() const override { return false; }

  private:
    const char *d_name;
};

// Arguments left out stay absent in the result, which matters for updates: `props(3)` changes the
// priority alone, and `props(std::nullopt, std::nullopt, 4)` the distance alone.
PublisherProperties props(std::optional<int>    priority = std::nullopt,
                          std::optional<double> load     = std::nullopt,
                          std::optional<int>    distance = std::nullopt)
{
    PublisherProperties p;
    p.priority          = priority;
    p.load              = load;
    p.publisherDistance = distance;
    return p;
}

// Member order matters, since members are built top to bottom and destroyed in reverse. The
// observer and logging come before the manager, so that the manager's construction is logged, and
// the publishers and `notFound` outlive the manager, whose destructor still removes registrations
// that point at them.
struct PublisherManagerTest : ::testing::Test {
    kivl_TestObserver      observer;
    kivl_LoggerManager     logging{&observer, levels()};
    TestPublisher          a{"A"};
    TestPublisher          b{"B"};
    TestPublisher          c{"C"};
    std::vector<std::string> notFound;
    PublisherManager       manager{config()};

    // The INFO threshold lets the selector's configuration, which the manager logs at INFO, reach
    // the observer. The function is static because it runs while the fixture is still being built.
    static kivl_LoggerManagerConfiguration levels()
    {
        kivl_LoggerManagerConfiguration c;
        c.setDefaultThresholdLevels(kivl_Severity::e_INFO, kivl_Severity::e_INFO, 0, 0);
        return c;
    }

    PublisherManagerConfig config()
    {
        PublisherManagerConfig c;
        // Captures `this`, so the callback is valid only while the fixture lives; the manager that
        // stores it is a member and goes first.
        c.publisherNotFoundCallback = [this](const moxu::Symbol &name) {
            notFound.emplace_back(name.str());
        };
        return c;
    }

    // The publisher dispensed for `name` (null when none), the request kept
    // in `last`.
    moqip::Publisher2 *dispense(PublisherManager &m, std::string_view name, int maximumDistance = -1)
    {
        // Starting from a new request drops the results and excluded publishers of the previous
        // call, and also this fixture's share of the earlier properties. A test that needs
        // exclusions therefore fills `last` itself and calls the manager directly.
        last                    = moqip::PublisherDispenserRequest();
        last.requestedModelName = moxu::Symbol(name);
        // The default of -1 sets no limit: a publisher at distance 4 is still dispensed with it,
        // while a limit of 3 rules that publisher out.
        last.maximumDistance    = maximumDistance;
        const int rc            = m.dispensePublisher(last);
        // Checked on every call: a zero code and a non-null publisher must go together, so the
        // tests can look at the pointer alone.
        EXPECT_EQ(rc == 0, last.publisher != nullptr) << rc;
        return last.publisher;
    }
    moqip::Publisher2 *dispense(std::string_view name, int maximumDistance = -1)
    {
        return dispense(manager, name, maximumDistance);
    }

    int reg(moqip::Publisher2 *p, const char *pattern, const PublisherProperties &properties = props())
    {
        return manager.registerPublisher(p, moxu::Symbol(pattern), properties);
    }

    // Shares ownership of the dispensed registration's properties until the next `dispense` or an
    // explicit reset, even after the registration is removed.
    moqip::PublisherDispenserRequest last;
};

TEST_F(PublisherManagerTest, TheSelectorIsConfiguredToRankByScore)
{
    // Built with no callbacks, so its log line must report the availability callback as not
    // provided. The fixture's own manager sets none either, so its record passes the same checks.
    PublisherManager another{PublisherManagerConfig()};
    // Without this flag the test would pass when no record matched, because the expectations sit
    // inside the loop.
    bool             logged = false;
    for (int i = 0; i < observer.numPublications(); ++i) {
        const std::string &message = observer.publication(i).message;
        if (message.rfind("Created ResourceSelector with configuration: ", 0) == 0) {
            logged = true;
            EXPECT_NE(std::string::npos, message.find("SelectionStrategy = 4")) << message;
            EXPECT_NE(std::string::npos,
                      message.find("ResourceAvailibilityCallback = \"Not Provided\""))
                << message;
        }
    }
    EXPECT_TRUE(logged);
}

TEST_F(PublisherManagerTest, TheNameFirstThenItsPatterns)
{
    ASSERT_EQ(0, reg(&a, "a.*"));
    EXPECT_EQ(&a, dispense("a.b:c"));
    EXPECT_EQ("a.b:c", last.modelName.str());
    ASSERT_TRUE(last.properties);
    EXPECT_EQ("a.*", last.properties->pattern().str());
    // `reg` passed no distance here, and the registration reports 0, not the -1 that a newly made
    // properties object starts with.
    EXPECT_EQ(0, last.properties->distance());

    // A more specific registration wins.
    ASSERT_EQ(0, reg(&b, "a.b:*"));
    EXPECT_EQ(&b, dispense("a.b:c"));
    ASSERT_EQ(0, reg(&c, "a.b:c"));
    EXPECT_EQ(&c, dispense("a.b:c"));
    // The two narrower registrations do not match `a.x`, so the search falls back to `a.*`.
    EXPECT_EQ(&a, dispense("a.x"));
    EXPECT_EQ(nullptr, dispense("b.x"));
    EXPECT_EQ(nullptr, dispense("a"));   // "a.*" needs a longer name
    EXPECT_TRUE(notFound.size() == 2 && notFound[0] == "b.x" && notFound[1] == "a");
}

TEST_F(PublisherManagerTest, StarServesEveryNonEmptyNameAndTheEmptyNameOnlyItsOwnPattern)
{
    ASSERT_EQ(0, reg(&a, "*"));
    EXPECT_EQ(&a, dispense("anything.at:all"));
    EXPECT_EQ(&a, dispense("x"));
    EXPECT_EQ(nullptr, dispense(""));
    // For a registration the empty pattern is a key like any other, whereas `updatePublisher`
    // takes it to mean all of the publisher's registrations.
    ASSERT_EQ(0, reg(&b, ""));
    EXPECT_EQ(&b, dispense(""));
    EXPECT_EQ("", last.modelName.str());
}

TEST_F(PublisherManagerTest, PriorityThenLoadThenDistance)
{
    ASSERT_EQ(0, reg(&a, "p.*", props(5, 0.9, 7)));
    ASSERT_EQ(0, reg(&b, "p.*", props(1, 0.0, 0)));
    // Repeated because equals are served in turn: a single call could return `a` by luck if the
    // two were wrongly ranked as equal.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(&a, dispense("p.x")) << "the higher priority, though worse otherwise";
    }
    manager.unregisterPublisherFromAll(&a);

    // No distances are given, so load alone decides between equal priorities: 0.1 beats 0.2, and
    // the second call shows that the two do not alternate.
    ASSERT_EQ(0, reg(&a, "l.*", props(1, 0.2)));
    ASSERT_EQ(0, reg(&c, "l.*", props(1, 0.1)));
    EXPECT_EQ(&c, dispense("l.x"));
    EXPECT_EQ(&c, dispense("l.x"));

    ASSERT_EQ(0, reg(&a, "d.*", props(1, 0.5, 3)));
    ASSERT_EQ(0, reg(&c, "d.*", props(1, 0.5, 1)));
    EXPECT_EQ(&c, dispense("d.x"));
    // A limit is inclusive: `c` at distance 1 still qualifies for a maximum of 1, while `a` at 3
    // does not.
    EXPECT_EQ(&c, dispense("d.x", 1));
    // Nobody within distance 0 under d.*: the search goes on with "*".
    EXPECT_EQ(nullptr, dispense("d.x", 0));
    ASSERT_EQ(0, reg(&b, "*", props(0, 0.0, 0)));
    EXPECT_EQ(&b, dispense("d.x", 0));
    // With the limit gone `c` serves again, although `b` under `*` is nearer: ranking compares
    // publishers within one pattern, and `d.*` is tried before `*`.
    EXPECT_EQ(&c, dispense("d.x"));
    // A negative distance scores 0.
    ASSERT_EQ(0, reg(&a, "n.*", props(1, 0.5, -5)));
    // The distance -5 counts as 0, so it passes even the strictest limit, 0.
    EXPECT_EQ(&a, dispense("n.x", 0));
}

TEST_F(PublisherManagerTest, EqualPublishersAlternate)
{
    ASSERT_EQ(0, reg(&a, "q.*", props(2, 0.5, 1)));
    ASSERT_EQ(0, reg(&b, "q.*", props(2, 0.5, 1)));
    const moqip::Publisher2 *first  = dispense("q.x");
    const moqip::Publisher2 *second = dispense("q.x");
    // The test fixes no starting publisher, only that the two take turns from then on.
    EXPECT_NE(first, second);
    EXPECT_EQ(first, dispense("q.x"));
    EXPECT_EQ(second, dispense("q.x"));

    // An excluded publisher is not dispensed.
    last                    = moqip::PublisherDispenserRequest();
    last.requestedModelName = moxu::Symbol("q.x");
    last.excludedPublishers.insert(&a);
    // Several calls, so that the turn would also fall on `a` if the exclusion were not applied.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(0, manager.dispensePublisher(last));
        EXPECT_EQ(&b, last.publisher);
    }
    last.excludedPublishers.insert(&b);
    // Unlike the helper, this reuses a request that still holds `b` and its properties from the
    // loop, so the checks below show that a failed search clears earlier results.
    EXPECT_EQ(1, manager.dispensePublisher(last));
    EXPECT_EQ(nullptr, last.publisher);
    EXPECT_FALSE(last.properties);
}

TEST_F(PublisherManagerTest, ExcludedPatternsSkipAPublisher)
{
    PublisherProperties excluding = props(5);
    excluding.excludedPatterns.emplace({moxu::Symbol("a.b*")});
    // Registered under "*", which A.BC reaches too (keys match exactly,
    // excluded patterns ignore case).
    ASSERT_EQ(0, reg(&a, "*", excluding));
    ASSERT_EQ(0, reg(&b, "*", props(1)));
    // `a` has the higher priority, 5 against 1, but its exclusion is applied before it can be
    // chosen, so the lower-ranked `b` under the same key serves.
    EXPECT_EQ(&b, dispense("a.bc"));
    EXPECT_EQ(&b, dispense("A.BC"));
    EXPECT_EQ(&a, dispense("a.b"));   // the name must be longer than "a.b"
    EXPECT_EQ(&a, dispense("a.c"));

    // Excluded everywhere: not found.
    manager.unregisterPublisher(&b, moxu::Symbol("*"));
    EXPECT_EQ(nullptr, dispense("a.bd"));
    // After a miss the model name is the requested one, unchanged.
    EXPECT_EQ("a.bd", last.modelName.str());
}

TEST_F(PublisherManagerTest, WatermarksBlockAndUnblock)
{
    PublisherProperties watermarked = props(5);
    watermarked.outstandingSubscriptionWatermarks = std::make_pair(1, 3);
    ASSERT_EQ(0, reg(&a, "w.*", watermarked));
    ASSERT_EQ(0, reg(&b, "w.*", props(1)));
    ASSERT_EQ(&a, dispense("w.x"));
    // Keeps its own share of the properties, because the next `dispense` replaces `last` while the
    // counting has to go on against the same registration.
    const std::shared_ptr<moqip::PublisherDispenserPublisherProperties> held = last.properties;

    EXPECT_FALSE(held->addOutstanding());
    EXPECT_FALSE(held->addOutstanding());
    // True is returned only by the call that changes the blocked state. In the stored word, twice
    // the count plus the blocked bit, the adds give 2, 4, then 7 (count 3, blocked); a fourth
    // gives 9 and reports no change.
    EXPECT_TRUE(held->addOutstanding());     // the third reaches 3
    EXPECT_FALSE(held->addOutstanding());    // already blocked
    EXPECT_EQ(&b, dispense("w.x"));
    EXPECT_FALSE(held->removeOutstanding());   // 3
    EXPECT_FALSE(held->removeOutstanding());   // 2
    // The word goes 9, 7, 5 and, at count 1, to 2 with the bit cleared. Between the watermarks the
    // state holds, so at count 2 the registration is still blocked on the way down though it was
    // open on the way up.
    EXPECT_TRUE(held->removeOutstanding());    // 1: down to the low watermark
    EXPECT_EQ(&a, dispense("w.x"));
    EXPECT_FALSE(held->removeOutstanding());

    // Without watermarks a registration never blocks.
    ASSERT_EQ(&a, dispense("w.x"));
    ASSERT_EQ(0, reg(&c, "v.*"));
    ASSERT_EQ(&c, dispense("v.x"));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(last.properties->addOutstanding());
    }
    EXPECT_EQ(&c, dispense("v.x"));
}

TEST_F(PublisherManagerTest, ResultCodes)
{
    EXPECT_EQ(0, reg(&a, "r.*"));
    // The refused repeat leaves the first registration in place: the update of `a` under `r.*`
    // further down still succeeds.
    EXPECT_EQ(-12, reg(&a, "r.*"));
    EXPECT_EQ(-21, manager.updatePublisher(&b, moxu::Symbol("r.*"), props(1)));
    // An update of all patterns for a publisher that has none reports not registered; it does not
    // succeed as a change to nothing.
    EXPECT_EQ(-21, manager.updatePublisher(&b, moxu::Symbol(), props(1)));
    EXPECT_EQ(-21, manager.updatePublisher(&a, moxu::Symbol("s.*"), props(1)));
    EXPECT_EQ(0, manager.updatePublisher(&a, moxu::Symbol("r.*"), props(1)));
    EXPECT_EQ(-2, manager.unregisterPublisher(&a, moxu::Symbol("s.*")));
    EXPECT_EQ(-2, manager.unregisterPublisher(&b, moxu::Symbol("r.*")));
    EXPECT_EQ(0, manager.unregisterPublisher(&a, moxu::Symbol("r.*")));
    EXPECT_EQ(-2, manager.unregisterPublisher(&a, moxu::Symbol("r.*")));
    EXPECT_EQ(nullptr, dispense("r.x"));
    EXPECT_EQ(0, reg(&a, "r.*"));   // again, after removal
}

TEST_F(PublisherManagerTest, NoPublisherAtAll)
{
    last.publisher = &a;   // overwritten
    EXPECT_EQ(nullptr, dispense("m.x"));
    EXPECT_EQ(nullptr, last.publisher);
    EXPECT_FALSE(last.properties);
    EXPECT_EQ("m.x", last.modelName.str());
    ASSERT_EQ(1u, notFound.size());
    EXPECT_EQ("m.x", notFound[0]);

    PublisherManager silent{PublisherManagerConfig()};
    // Calling an empty `std::function` throws `std::bad_function_call`, so this also shows that
    // the manager checks for a callback first. The count stays 1 because `silent` does not share
    // the fixture's callback.
    EXPECT_EQ(nullptr, dispense(silent, "m.x"));
    EXPECT_EQ(1u, notFound.size());
}

TEST_F(PublisherManagerTest, IdentityPatternsStripTheirFirstPart)
{
    ASSERT_EQ(0, reg(&a, "@m.*"));
    EXPECT_EQ(&a, dispense("@m.prices.eq"));
    // The name handed to the publisher loses the `@m.` that routed it: `@m.prices.eq` served by
    // `@m.*` becomes `prices.eq`.
    EXPECT_EQ("prices.eq", last.modelName.str());

    const struct {
        const char *key;
        const char *requested;
        const char *asked;
    } cases[] = {
        {"@m.*", "@m.prices.eq", "prices.eq"},
        {"@m.*", "@m.", "@m."},             // nothing after the '.'
        {"@m.*", "m.prices", "m.prices"},   // the name is not an '@' name
        {"@m.x.*", "@m.x.y", "@m.x.y"},     // more than "*" after the key's '.'
        {"*", "@m.y", "@m.y"},
        {"m.*", "m.y", "m.y"},
        {"@m", "@m", "@m"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.asked,
                  PublisherManager::modelNameFor(moxu::Symbol(c.key), moxu::Symbol(c.requested))
                      .str())
            << c.key << " " << c.requested;
    }
}

TEST_F(PublisherManagerTest, ANameEndingInStarTriesEveryPatternOfItsList)
{
    // a.b* is not a pattern of its own list; a.* is its first pattern.
    ASSERT_EQ(0, reg(&a, "a.*"));
    EXPECT_EQ(&a, dispense("a.b*"));
    EXPECT_EQ("a.*", last.properties->pattern().str());
    ASSERT_EQ(0, reg(&b, "a.b*"));
    EXPECT_EQ(&b, dispense("a.b*"));   // the name itself first
}

TEST_F(PublisherManagerTest, UpdatesChangeRankExclusionsAndDistance)
{
    ASSERT_EQ(0, reg(&a, "u.*", props(1, 0.5, 0)));
    ASSERT_EQ(0, reg(&b, "u.*", props(2, 0.5, 0)));
    EXPECT_EQ(&b, dispense("u.x"));
    EXPECT_EQ(0, manager.updatePublisher(&a, moxu::Symbol("u.*"), props(3)));
    EXPECT_EQ(&a, dispense("u.x"));

    PublisherProperties excluding;
    excluding.excludedPatterns.emplace({moxu::Symbol("u.x")});
    // Only the exclusions are present in this update, so the priority 3 set just before must
    // survive it.
    EXPECT_EQ(0, manager.updatePublisher(&a, moxu::Symbol("u.*"), excluding));
    EXPECT_EQ(&b, dispense("u.x"));
    EXPECT_EQ(&a, dispense("u.y"));   // the priority stayed

    // A distance beyond the request's limit.
    EXPECT_EQ(0, manager.updatePublisher(&a, moxu::Symbol("u.*"), props(std::nullopt, std::nullopt, 4)));
    // Priority outranks distance, so `a` at priority 3 and distance 4 still beats `b` at priority
    // 2 and distance 0. Only the limit of 3 below takes `a` out.
    EXPECT_EQ(&a, dispense("u.y"));
    EXPECT_EQ(4, last.properties->distance());
    EXPECT_EQ(&b, dispense("u.y", 3));
}

TEST_F(PublisherManagerTest, AnUpdateOfAllPatternsReachesEveryRegistration)
{
    ASSERT_EQ(0, reg(&a, "x.*", props(1, 0.5, 5)));
    ASSERT_EQ(0, reg(&a, "y.*", props(1, 0.5, 5)));
    ASSERT_EQ(0, reg(&b, "x.*", props(1, 0.5, 2)));
    ASSERT_EQ(0, reg(&b, "y.*", props(1, 0.5, 2)));
    EXPECT_EQ(&b, dispense("x.q"));
    EXPECT_EQ(&b, dispense("y.q"));

    // Distance 1 moves `a` ahead of `b`, which stays at 2, under both keys; priority and load
    // remain equal, so nothing else can explain the change of order.
    PublisherProperties change = props(std::nullopt, std::nullopt, 1);
    change.excludedPatterns.emplace({moxu::Symbol("x.skip"), moxu::Symbol("y.skip")});
    EXPECT_EQ(0, manager.updatePublisher(&a, moxu::Symbol(), change));
    for (const char *name : {"x.q", "y.q"}) {
        EXPECT_EQ(&a, dispense(name)) << name;
        EXPECT_EQ(1, last.properties->distance()) << name;
    }
    EXPECT_EQ(&b, dispense("x.skip"));
    EXPECT_EQ(&b, dispense("y.skip"));

    // Priority and load reach every registration too.
    EXPECT_EQ(0, manager.updatePublisher(&b, moxu::Symbol(), props(9)));
    EXPECT_EQ(&b, dispense("x.q"));
    EXPECT_EQ(&b, dispense("y.q"));
}

TEST_F(PublisherManagerTest, RemovalsAndPropertiesHeldAfterThem)
{
    ASSERT_EQ(0, reg(&a, "h.*"));
    ASSERT_EQ(0, reg(&a, "i.*"));
    ASSERT_EQ(0, reg(&b, "i.*", props(-1)));
    ASSERT_EQ(&a, dispense("h.x"));
    const std::shared_ptr<moqip::PublisherDispenserPublisherProperties> held = last.properties;
    manager.unregisterPublisherFromAll(&a);
    EXPECT_EQ(nullptr, dispense("h.x"));
    EXPECT_EQ(&b, dispense("i.x"));
    // The holder's view lives on and still counts.
    EXPECT_EQ("h.*", held->pattern().str());
    // Neither call returns true, since this registration has no watermarks and so its blocked
    // state does not change.
    EXPECT_FALSE(held->addOutstanding());
    EXPECT_FALSE(held->removeOutstanding());
    // `unregisterPublisherFromAll` also clears the record of the publisher's patterns, so an
    // update of all of them finds nothing.
    EXPECT_EQ(-21, manager.updatePublisher(&a, moxu::Symbol(), props(1)));
}

TEST_F(PublisherManagerTest, MachinesAndDataCentresReachTheSelector)
{
    // Data centre 1 is ours; with one machine there the group prefers it.
    PublisherManagerConfig local;
    local.dataCenter   = 1;
    local.dcaMinNumber = 1;
    local.dcaMinRatio  = 0.1;
    kyrma::TestAllocator allocator;
    {
        PublisherManager m(local, &allocator);
        PublisherProperties far = props(1, 0.5, 1);
        far.machine    = std::make_shared<const std::string>("far-host");
        far.dataCenter = 2;
        PublisherProperties near = props(1, 0.5, 1);
        near.machine    = std::make_shared<const std::string>("near-host");
        near.dataCenter = 1;
        ASSERT_EQ(0, m.registerPublisher(&a, moxu::Symbol("z.*"), far));
        ASSERT_EQ(0, m.registerPublisher(&b, moxu::Symbol("z.*"), near));
        // Priority, load and distance are equal, so the two would alternate if data centres were
        // ignored; four calls in a row returning `b` rule that out.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(&b, dispense(m, "z.x")) << i;
        }
        ASSERT_TRUE(last.properties);
        // `machine()` is not part of the dispenser's interface, hence the cast; it holds because
        // the manager hands out its own `PublisherManager_PubProps`.
        EXPECT_EQ("near-host",
                  static_cast<moqr::PublisherManager_PubProps &>(*last.properties).machine().str());
        // `last` belongs to the fixture and would keep the properties alive beyond `m`, so it lets
        // go of them before the allocator's blocks are counted.
        last = moqip::PublisherDispenserRequest();
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST_F(PublisherManagerTest, AvailabilityReportsAreForwardedWithTheKeyAsText)
{
    // Declared before the manager so that it is destroyed after it, as the callback writes to it
    // by reference.
    std::vector<std::string> keys;
    PublisherManagerConfig   reporting;
    reporting.availabilityCallback = [&keys](std::string_view key, std::optional<bool> transition,
                                             std::optional<int>, std::optional<std::int64_t>,
                                             std::optional<std::int64_t>) {
        // The suffix records the transition: `+` for true, `-` for false and `=` when it is
        // absent. Registering and then removing one publisher must give exactly `k.*+` and `k.*-`.
        keys.emplace_back(std::string(key) + (transition ? (*transition ? "+" : "-") : "="));
    };
    PublisherManager m(reporting);
    ASSERT_EQ(0, m.registerPublisher(&a, moxu::Symbol("k.*"), props(1)));
    ASSERT_EQ(0, m.unregisterPublisher(&a, moxu::Symbol("k.*")));
    ASSERT_EQ(2u, keys.size());
    EXPECT_EQ("k.*+", keys[0]);
    EXPECT_EQ("k.*-", keys[1]);
}

TEST_F(PublisherManagerTest, ConcurrentDispensingCountingAndRegistration)
{
    PublisherProperties watermarked = props(3, 0.5, 1);
    // The three dispensing threads each hold at most one subscription at a time, so the count
    // peaks at 3 and stays under the high watermark of 4.
    watermarked.outstandingSubscriptionWatermarks = std::make_pair(2, 4);
    ASSERT_EQ(0, reg(&a, "c.*", watermarked));
    // This registration is left alone by the updating thread, so every request can be served
    // whatever happens under `c.*` meanwhile.
    ASSERT_EQ(0, reg(&b, "*", props(0)));
    std::atomic<bool>        stop{false};
    std::atomic<int>         dispensed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, &dispensed] {
            for (int i = 0; i < 300; ++i) {
                moqip::PublisherDispenserRequest request;
                request.requestedModelName = moxu::Symbol("c.model");
                if (manager.dispensePublisher(request) == 0) {
                    ++dispensed;
                    if (request.properties) {
                        request.properties->addOutstanding();
                        request.properties->removeOutstanding();
                    }
                }
            }
        });
    }
    // Changes registrations while the others dispense. The excluded `c.other` does not match the
    // requested `c.model`, and each round removes `c` again, so the final state is known: `a`
    // under `c.*` and `b` under `*`.
    threads.emplace_back([this, &stop] {
        PublisherProperties change = props(std::nullopt, std::nullopt, 2);
        change.excludedPatterns.emplace({moxu::Symbol("c.other")});
        for (int i = 0; !stop && i < 300; ++i) {
            manager.updatePublisher(&a, moxu::Symbol(), change);
            manager.registerPublisher(&c, moxu::Symbol("c.*"), props(2));
            manager.unregisterPublisher(&c, moxu::Symbol("c.*"));
        }
    });
    // The dispensing threads are joined first, and only then is the updating thread told to stop;
    // it may already have ended after its 300 rounds.
    for (int t = 0; t < 3; ++t) {
        threads[std::size_t(t)].join();
    }
    stop = true;
    threads.back().join();
    EXPECT_EQ(900, dispensed.load());   // "*" always serves
    ASSERT_EQ(&a, dispense("c.model"));
    // Each add was paired with a remove on the same properties, so a count other than 0 would mean
    // that a concurrent change was lost.
    EXPECT_EQ(0, static_cast<moqr::PublisherManager_PubProps &>(*last.properties).outstanding());
}

}  // namespace
}  // namespace moqr_publishermanager_test
