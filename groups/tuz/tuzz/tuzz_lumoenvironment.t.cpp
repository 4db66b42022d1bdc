#include <tuzz_lumoenvironment.h>

#include <tuzz_rtdsubscriptionmanager.h>
#include <tuzz_rtdtestsupport.t.h>
#include <tuzz_v2rtdsubscriptionmanager.h>

#include <ryhqiv_clockvariables.h>
#include <ryhqiv_functionvariable.h>
#include <rywqiv_namespace.h>

#include <mefm_managedeventdispatcher.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace tuzz::testsupport;
using tuzz::LumoEnvironment;
using Type = meft::SubscriptionEvent::EventType;

// A computable that logs its name and runs an action once per compute.
struct LoggingComputable : tuzz::LumoEnvironmentComputable {
    LoggingComputable(std::vector<std::string> *log, std::string name)
    : log(log)
    , name(std::move(name))
    {
    }
    void compute(tuzz::LumoEnvironmentErrorSink *sink) override
    {
        log->push_back(name);
        lastSink = sink;
        if (action) {
            action();
        }
    }
    std::vector<std::string>       *log;
    std::string                     name;
    std::function<void()>           action;
    tuzz::LumoEnvironmentErrorSink *lastSink = nullptr;
};

// Logs "name" when told an impure variable changed.
struct ClockListener : ryhqiv::FunctionImpureVariable_ChangeListener {
    ClockListener(std::vector<std::string> *log, std::string name)
    : log(log)
    , name(std::move(name))
    {
    }
    void changed() override { log->push_back(name); }
    void gone() override {}
    std::vector<std::string> *log;
    std::string               name;
};

struct Sink : tuzz::LumoEnvironmentErrorSink {
    void reportError(int, std::string_view, int, int) override {}
};

rywqiv::Variable *lookup(LumoEnvironment &environment, const char *name)
{
    return environment.neighborhood().namespaces().findVariable({}, name);
}

struct Service {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    QueueDispatcher          queue;
    TestService             *service = nullptr;

    kyrma::ManagedPtr<mefp::SubscriptionManager> makeService()
    {
        auto owned = kyrma::ManagedPtrUtil::make<TestService>(nullptr, log);
        service    = owned.get();
        return owned;
    }
    kyrma::ManagedPtr<mefp::EventDispatcher> makeDispatcher()
    {
        return kyrma::ManagedPtrUtil::make<mefm::ManagedEventDispatcher>(
            nullptr, &queue);
    }
};

TEST(LumoEnvironment, PassOrderClocksCallbackThenEachComputable)
{
    std::vector<std::string> log;
    auto                     sink = std::make_shared<Sink>();
    LumoEnvironment          environment(LumoEnvironment::Config(), sink);
    ryhqiv::Neighborhood    &n = environment.neighborhood();
    ClockListener now(&log, "now"), utc(&log, "utc"), date(&log, "date"),
        utcDate(&log, "utcDate");
    n.currentTimeVariable()->addListener(&now);
    n.utcVariable()->addListener(&utc);
    n.currentDateVariable()->addListener(&date);
    n.utcDateVariable()->addListener(&utcDate);

    // No callback, no computables: the clocks only.
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"now", "utc", "date", "utcDate"}), log);
    EXPECT_FALSE(environment.isComputing());

    log.clear();
    LoggingComputable a(&log, "a"), b(&log, "b"), c(&log, "c");
    environment.addComputable(&a);
    environment.addComputable(&b);
    environment.addComputable(&c);
    environment.setEndOfComputeCallback([&log] { log.push_back("end"); });
    environment.compute();
    // The dates did not change since the first pass.
    EXPECT_EQ((std::vector<std::string>{"now", "utc", "end", "a", "end", "b",
                                        "end", "c", "end"}),
              log);
    EXPECT_EQ(sink.get(), a.lastSink);
    n.currentTimeVariable()->removeListener(&now);
    n.utcVariable()->removeListener(&utc);
    n.currentDateVariable()->removeListener(&date);
    n.utcDateVariable()->removeListener(&utcDate);
}

TEST(LumoEnvironment, RegistrationDuringAPass)
{
    std::vector<std::string> log;
    LumoEnvironment          environment{LumoEnvironment::Config()};
    LoggingComputable        a(&log, "a"), b(&log, "b"), c(&log, "c"),
        added(&log, "added");
    LumoEnvironment::ComputableHandle hb = nullptr, hc = nullptr, ha = nullptr;
    LumoEnvironment::ComputableHandle hAdded = nullptr;
    ha = environment.addComputable(&a);
    hb = environment.addComputable(&b);
    hc = environment.addComputable(&c);

    // a removes c (later in the list) and itself, and adds one.
    a.action = [&] {
        environment.removeComputable(hc);
        environment.removeComputable(ha);
        hAdded = environment.addComputable(&added);
        a.action = nullptr;
    };
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), log);
    EXPECT_EQ(2u, environment.numComputables());          // b, added
    EXPECT_EQ(LumoEnvironment::e_ACTIVE, LumoEnvironment::state(hAdded));

    log.clear();
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"b", "added"}), log);

    // Removed while idle: gone at once.
    environment.removeComputable(hb);
    EXPECT_EQ(1u, environment.numComputables());
    log.clear();
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"added"}), log);

    // A computable may remove itself and add another in one pass.
    added.action = [&] {
        environment.removeComputable(hAdded);
        LumoEnvironment::ComputableHandle h = environment.addComputable(&b);
        EXPECT_EQ(LumoEnvironment::e_ADDED, LumoEnvironment::state(h));
        added.action = nullptr;
    };
    log.clear();
    environment.compute();
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"added", "b"}), log);
}

TEST(LumoEnvironment, APassStartedFromInsideAPassFreesNothingTheOuterPassWalks)
{
    // A computable that removes itself and then runs a whole pass: the
    // entry it sits in must outlive the inner pass, and removals later in
    // the outer pass must still wait for its end.
    kyrma::TestAllocator     allocator;
    std::vector<std::string> log;
    {
        LumoEnvironment   environment(LumoEnvironment::Config(), nullptr, &allocator);
        LoggingComputable a(&log, "a"), b(&log, "b"), c(&log, "c"),
            added(&log, "added");
        LumoEnvironment::ComputableHandle ha = environment.addComputable(&a);
        LumoEnvironment::ComputableHandle hb = environment.addComputable(&b);
        LumoEnvironment::ComputableHandle hc = environment.addComputable(&c);
        LumoEnvironment::ComputableHandle hAdded = nullptr;
        bool aDone = false, cDone = false;
        a.action = [&] {
            if (std::exchange(aDone, true)) {
                return;
            }
            environment.removeComputable(ha);
            hAdded = environment.addComputable(&added);
            log.push_back("inner");
            environment.compute();
            log.push_back("outer");
            EXPECT_TRUE(environment.isComputing());
            EXPECT_EQ(LumoEnvironment::e_REMOVED, LumoEnvironment::state(ha));
            EXPECT_EQ(LumoEnvironment::e_ADDED, LumoEnvironment::state(hAdded));
        };
        c.action = [&] {
            if (std::exchange(cDone, true)) {
                return;
            }
            environment.removeComputable(hc);     // c's own entry
            EXPECT_EQ(LumoEnvironment::e_REMOVED, LumoEnvironment::state(hc));
        };
        environment.compute();
        // The inner pass computed what was active (a's entry was removed,
        // "added" not yet active); the outer one went on after a.
        EXPECT_EQ((std::vector<std::string>{"a", "inner", "b", "c", "outer", "b"}),
                  log);
        EXPECT_FALSE(environment.isComputing());
        EXPECT_EQ(2u, environment.numComputables());          // b, added
        EXPECT_EQ(LumoEnvironment::e_ACTIVE, LumoEnvironment::state(hAdded));

        log.clear();
        environment.compute();
        EXPECT_EQ((std::vector<std::string>{"b", "added"}), log);
        environment.removeComputable(hb);
        EXPECT_EQ(1u, environment.numComputables());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(LumoEnvironment, ConfigurationChoosesTheGenerations)
{
    struct Case {
        int  countdownVersion;
        int  newRtd;
        bool v1Countdown, v2Countdown, v1Manager;
    };
    const Case cases[] = {
        {1, 1, false, true, false},
        {0, 0, true, false, true},
        {0, 1, true, false, false},
        {2, 3, false, false, false},     // no countdown; non-zero: new manager
    };
    for (const Case &c : cases) {
        LumoEnvironment::Config config;
        config.countdownVersion = c.countdownVersion;
        config.newRtd           = c.newRtd;
        Service         service;
        LumoEnvironment environment(config);
        environment.createRtdSubscriptionManager("mon", service.makeService(),
                                                 service.makeDispatcher());
        rywqiv::Variable *countdown = lookup(environment, "countdown");
        EXPECT_EQ(c.v1Countdown,
                  dynamic_cast<ryhqiv::CountdownVariable *>(countdown)
                      != nullptr);
        EXPECT_EQ(c.v2Countdown,
                  dynamic_cast<ryhqiv::v2::CountdownVariable *>(countdown)
                      != nullptr);
        EXPECT_EQ(c.v1Countdown || c.v2Countdown,
                  environment.countdown() != nullptr);
        rywqiv::Variable *mon = lookup(environment, "mon");
        EXPECT_EQ(c.v1Manager,
                  dynamic_cast<tuzz::RtdSubscriptionManager *>(mon) != nullptr);
        EXPECT_EQ(!c.v1Manager,
                  dynamic_cast<tuzz::v2::RtdSubscriptionManager *>(mon)
                      != nullptr);
        environment.compute();           // a pass with or without countdown
    }
    // The defaults: the factory's seven words.
    const LumoEnvironment::Config defaults;
    EXPECT_EQ(1, defaults.countdownVersion);
    EXPECT_EQ(1, defaults.newRtd);
    EXPECT_EQ(28u, sizeof(tuzz::LumoEnvironmentOptions));
}

TEST(LumoEnvironment, ConversionFlagsAreNegated)
{
    LumoEnvironment::Config config;
    config.convertPureFunctions   = 1;
    config.convertImpureFunctions = 0;
    config.convertParametricFunctions = 1;
    LumoEnvironment environment(config);
    const ryhzx::RuntimeOptions &options =
        environment.neighborhood().options();
    EXPECT_EQ(0, options.pure);
    EXPECT_EQ(1, options.impure);
    EXPECT_EQ(0, options.parametric);
}

TEST(LumoEnvironment, SecondCreateCallsKeepTheFirstObjects)
{
    RecordingListener listener;            // outlives the manager
    Service           first, second;
    LumoEnvironment   environment{LumoEnvironment::Config()};
    ryhqiv::FunctionParametricVariable *manager =
        environment.createRtdSubscriptionManager("mon", first.makeService(),
                                                 first.makeDispatcher());
    EXPECT_EQ(manager, environment.createRtdSubscriptionManager(
                           "other", second.makeService(),
                           second.makeDispatcher()));
    EXPECT_EQ((std::vector<std::string>{"service destroyed"}),
              second.log->snapshot());
    EXPECT_EQ(nullptr, lookup(environment, "other"));
    rywqiv::ComputableVariable *countdown = environment.countdown();
    EXPECT_EQ(countdown, environment.createCountdown(LumoEnvironment::Config()));
    EXPECT_EQ(countdown, lookup(environment, "countdown"));

    // A formula's call through the name reaches the first manager and its
    // service.
    auto *mon = dynamic_cast<ryhqiv::FunctionParametricVariable *>(
        lookup(environment, "mon"));
    ASSERT_EQ(manager, mon);
    kemd::ManagedDatum result(nullptr);
    const kemd::Datum  args[] = {kemd::Datum::createStringRef("T", nullptr),
                                 kemd::Datum::createStringRef("BID", nullptr)};
    EXPECT_TRUE(mon->evaluate(&result, args, 2, &listener));
    first.service->deliver(makeEvents({{Type::e_STARTED, 0, nullptr}}));
    first.queue.run();
    const auto subscribes = first.service->subscribes();
    ASSERT_EQ(1u, subscribes.size());
    const long long          id   = subscribes[0][0].id;
    const kemd::ManagedDatum data = json("{\"BID\": 9}");
    first.service->deliver(makeEvents({{Type::e_DATA, id, &data.datum()}}));
    first.queue.run();
    EXPECT_EQ(std::vector<double>{9}, listener.doubles());
}

TEST(LumoEnvironment, ObserverGoesToTheConfiguredManager)
{
    for (int newRtd : {0, 1}) {
        LumoEnvironment::Config config;
        config.newRtd = newRtd;
        Service         service;
        LumoEnvironment environment(config);
        // Before the manager exists: dropped.
        environment.setRtdObserver(
            kyrma::ManagedPtrUtil::make<RecordingObserver>(nullptr,
                                                           service.log));
        environment.createRtdSubscriptionManager("mon", service.makeService(),
                                                 service.makeDispatcher());
        environment.setRtdObserver(
            kyrma::ManagedPtrUtil::make<RecordingObserver>(nullptr,
                                                           service.log));
        service.service->deliver(makeEvents({{Type::e_STARTED, 0, nullptr}}));
        service.queue.run();
        EXPECT_EQ(std::vector<std::string>{"onStart"}, service.log->snapshot())
            << newRtd;
    }
}

TEST(LumoEnvironment, DestructionUnregistersBeforeDestroying)
{
    kyrma::TestAllocator allocator;
    for (int newRtd : {0, 1}) {
        Service           service;
        RecordingListener listener;
        rywqiv::Namespace *names = nullptr;
        // The listener is told `gone` while the name is already removed.
        bool nameGoneFirst = false;
        struct Probe : RecordingListener {
            std::function<void()> onGone;
            void gone() override
            {
                RecordingListener::gone();
                onGone();
            }
        } probe;
        {
            LumoEnvironment::Config config;
            config.newRtd = newRtd;
            LumoEnvironment environment(config, nullptr, &allocator);
            names = &environment.neighborhood().namespaces();
            auto *mon = environment.createRtdSubscriptionManager(
                "mon", service.makeService(), service.makeDispatcher());
            probe.onGone = [&] {
                nameGoneFirst = names->findVariable({}, "mon") == nullptr
                                && names->findVariable({}, "countdown")
                                       != nullptr;
            };
            kemd::ManagedDatum result(nullptr);
            const kemd::Datum args[] = {
                kemd::Datum::createStringRef("T", nullptr),
                kemd::Datum::createStringRef("BID", nullptr)};
            mon->evaluate(&result, args, 2, &probe);
        }
        EXPECT_EQ(1, probe.numGone);
        EXPECT_TRUE(nameGoneFirst) << newRtd;
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

// ---- marked computables against the plain walk

// One world of a randomized script: computables that are either computed
// every pass or do something only when dirty (marked), whose computes log,
// read each other's state, dirty, clean, add and remove computables and run
// nested passes, all drawn from `random`.  A world with an end-of-compute
// callback visits every entry (the plain walk); one without visits the
// marked and every-pass ones only; the same seed must give the same log.
struct MarkWorld {
    struct Item : tuzz::LumoEnvironmentComputable {
        MarkWorld                        *world;
        int                               id;
        bool                              everyPass;
        bool                              dirty      = false;
        bool                              registered = false;
        LumoEnvironment::ComputableHandle handle     = nullptr;

        Item(MarkWorld *world, int id, bool everyPass)
        : world(world), id(id), everyPass(everyPass)
        {
        }
        void compute(tuzz::LumoEnvironmentErrorSink *) override
        {
            if (!everyPass && !dirty) {
                return;                   // the when-marked contract
            }
            dirty = false;
            world->log.push_back("compute " + std::to_string(id));
            world->act();
        }
    };

    // `plain`: the callback is always set; else it is set and cleared at
    // random (by its own generator), between passes and inside them.
    // `idle` computables that are never marked come first, so that a list
    // may be long enough for a pass to fetch ahead.
    MarkWorld(unsigned seed, bool plain, kyrma::Allocator *allocator, int idle = 0)
    : environment(LumoEnvironment::Config(), nullptr, allocator)
    , random(seed)
    , modes(seed * 7 + 1)
    , plain(plain)
    {
        if (plain) {
            environment.setEndOfComputeCallback([] {});
        }
        for (int i = 0; i < idle; ++i) {
            idles.push_back(std::make_unique<Item>(this, -1 - i, false));
            environment.addComputable(idles.back().get(),
                                      LumoEnvironment::e_WHEN_MARKED);
        }
    }

    int pick() { return int(random() % items.size()); }

    void add()
    {
        const bool everyPass = random() % 4 == 0;
        items.push_back(std::make_unique<Item>(this, int(items.size()), everyPass));
        Item &item      = *items.back();
        item.handle     = environment.addComputable(
            &item, everyPass ? LumoEnvironment::e_EVERY_PASS
                             : LumoEnvironment::e_WHEN_MARKED);
        item.registered = true;
        if (random() % 2 == 0) {
            touch(item);
        }
    }
    void touch(Item &item)
    {
        item.dirty = true;
        if (item.registered) {
            environment.markComputable(item.handle);
        }
    }
    void remove(Item &item)
    {
        if (item.registered) {
            environment.removeComputable(item.handle);
            item.registered = false;
        }
    }
    void toggleMode()
    {
        if (!plain && modes() % 3 == 0) {
            if (modes() % 2 == 0) {
                environment.setEndOfComputeCallback([] {});
            }
            else {
                environment.setEndOfComputeCallback(nullptr);
            }
        }
    }

    // A few random operations, from inside a compute or between passes.
    void act()
    {
        const int count = int(random() % 3);
        for (int i = 0; i < count; ++i) {
            toggleMode();
            const int what = int(random() % 100);
            if (what < 45) {
                touch(*items[std::size_t(pick())]);
            }
            else if (what < 55) {
                items[std::size_t(pick())]->dirty = false;    // consumed
            }
            else if (what < 65) {
                remove(*items[std::size_t(pick())]);
            }
            else if (what < 75 && items.size() < 200) {
                add();
            }
            else if (what < 90) {
                const Item &seen = *items[std::size_t(pick())];
                log.push_back("read " + std::to_string(seen.id) + " " +
                              std::to_string(seen.dirty) +
                              std::to_string(seen.registered) + " " +
                              std::to_string(environment.numComputables()));
            }
            else if (depth < 3) {
                ++depth;
                log.push_back("inner");
                environment.compute();
                log.push_back("outer");
                --depth;
            }
        }
    }

    void pass()
    {
        act();
        toggleMode();
        environment.compute();
        log.push_back("pass " + std::to_string(environment.numComputables()));
        for (const auto &item : items) {
            if (item->registered) {
                log.push_back(std::to_string(LumoEnvironment::state(item->handle)));
            }
        }
    }

    LumoEnvironment                    environment;
    std::mt19937                       random;
    std::mt19937                       modes;
    bool                               plain;
    std::vector<std::unique_ptr<Item>> items;
    std::vector<std::unique_ptr<Item>> idles;   // never marked
    std::vector<std::string>           log;
    int                                depth = 0;
};

TEST(LumoEnvironment, MarkedComputablesAsThePlainWalk)
{
    for (unsigned seed = 1; seed <= 60; ++seed) {
        kyrma::TestAllocator allocator;
        {
            // Every fifth world is long enough for the walk that fetches
            // ahead.
            const int idle = seed % 5 == 0 ? 4100 : 0;
            MarkWorld plain(seed, true, &allocator, idle);
            MarkWorld marked(seed, false, &allocator, idle);
            const int size = 1 + int(seed % 7) * 10;
            for (MarkWorld *world : {&plain, &marked}) {
                for (int i = 0; i < size; ++i) {
                    world->add();
                }
            }
            for (int round = 0; round < 150; ++round) {
                plain.pass();
                marked.pass();
                ASSERT_EQ(plain.log, marked.log) << "seed " << seed << " round " << round;
                // Now and then most entries go, so that slots are renumbered.
                if (round % 50 == 49) {
                    for (MarkWorld *world : {&plain, &marked}) {
                        for (std::size_t i = 0; i + 3 < world->items.size(); ++i) {
                            world->remove(*world->items[i]);
                        }
                    }
                }
            }
            EXPECT_EQ(plain.environment.numComputables(),
                      marked.environment.numComputables());
        }
        EXPECT_EQ(0, allocator.numBlocksInUse());
    }
}

// Marked computables are visited once per mark, in the list's order,
// interleaved with the every-pass ones; a mark made while an entry waits
// for activation counts from its first pass.
TEST(LumoEnvironment, MarkedComputablesVisitedInListOrder)
{
    std::vector<std::string> log;
    LumoEnvironment          environment{LumoEnvironment::Config()};
    LoggingComputable        a(&log, "a"), b(&log, "b"), c(&log, "c"),
        d(&log, "d");
    auto ha = environment.addComputable(&a, LumoEnvironment::e_WHEN_MARKED);
    environment.addComputable(&b);
    auto hc = environment.addComputable(&c, LumoEnvironment::e_WHEN_MARKED);
    LumoEnvironment::ComputableHandle hd = nullptr;

    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"b"}), log);

    log.clear();
    environment.markComputable(hc);
    environment.markComputable(ha);
    environment.markComputable(ha);
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);

    // a marks c (ahead: this pass) and itself (behind: the next pass),
    // and adds d marked (active, and visited, from the next pass).
    log.clear();
    a.action = [&] {
        environment.markComputable(hc);
        environment.markComputable(ha);
        hd = environment.addComputable(&d, LumoEnvironment::e_WHEN_MARKED);
        environment.markComputable(hd);
        a.action = nullptr;
    };
    environment.markComputable(ha);
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), log);
    log.clear();
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "d"}), log);
    log.clear();
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"b"}), log);
}


// A marker that owes the marks of a list of handles and logs each time it
// makes them.
struct OwingMarker : tuzz::LumoEnvironmentMarker {
    void markOwed() override
    {
        log->push_back("marks");
        for (LumoEnvironment::ComputableHandle handle : handles) {
            environment->markComputable(handle);
        }
    }
    LumoEnvironment                               *environment = nullptr;
    std::vector<std::string>                      *log         = nullptr;
    std::vector<LumoEnvironment::ComputableHandle> handles;
};

TEST(LumoEnvironment, OwedMarksAreMadeOnceBeforeTheNextPassVisits)
{
    std::vector<std::string> log;
    LumoEnvironment          environment{LumoEnvironment::Config()};
    LoggingComputable        a(&log, "a"), b(&log, "b"), c(&log, "c");
    auto ha = environment.addComputable(&a, LumoEnvironment::e_WHEN_MARKED);
    environment.addComputable(&b);
    auto hc = environment.addComputable(&c, LumoEnvironment::e_WHEN_MARKED);
    OwingMarker first, second;
    for (OwingMarker *marker : {&first, &second}) {
        marker->environment = &environment;
        marker->log         = &log;
    }
    first.handles  = {hc};
    second.handles = {ha};
    environment.compute();
    log.clear();

    // Owing twice is owing once; both are made before the first visit.
    EXPECT_FALSE(first.owesMarks());
    environment.owe(&first);
    environment.owe(&second);
    environment.owe(&first);
    EXPECT_TRUE(first.owesMarks());
    EXPECT_TRUE(second.owesMarks());
    EXPECT_EQ(std::vector<std::string>{}, log) << "nothing is marked yet";
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"marks", "marks", "a", "b", "c"}), log);
    EXPECT_FALSE(first.owesMarks());
    EXPECT_FALSE(second.owesMarks());

    // Made early on request, and not again at the pass; a request of a
    // marker that owes nothing does nothing.
    log.clear();
    environment.owe(&first);
    environment.owe(&second);
    environment.markOwedNow(&first);
    environment.markOwedNow(&first);
    EXPECT_EQ(std::vector<std::string>{"marks"}, log);
    EXPECT_FALSE(first.owesMarks());
    EXPECT_TRUE(second.owesMarks());
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"marks", "marks", "a", "b", "c"}), log);

    // A pass started from inside a visit finds nothing owed: marks made
    // during a pass are made at once by their owner.
    log.clear();
    b.action = [&] {
        LumoEnvironment *inner = &environment;
        b.action               = nullptr;   // once, and not in the inner pass
        inner->compute();
    };
    environment.owe(&second);
    environment.compute();
    EXPECT_EQ((std::vector<std::string>{"marks", "a", "b", "b"}), log)
        << "the inner pass makes no marks and visits b only";
}

// Thousands of computables, so that their slots span several blocks and
// are renumbered after mass removals: each pass visits, in registration
// order, exactly the registered ones that are every-pass or were marked
// since the pass before, as a plain list of them says.
TEST(LumoEnvironment, ManyComputablesVisitedAsAPlainListSays)
{
    struct Counted : tuzz::LumoEnvironmentComputable {
        std::vector<int> *visits = nullptr;
        int               id     = 0;
        void compute(tuzz::LumoEnvironmentErrorSink *) override
        {
            visits->push_back(id);
        }
    };
    struct Item {
        std::unique_ptr<Counted>          computable;
        LumoEnvironment::ComputableHandle handle     = nullptr;
        bool                              everyPass  = false;
        bool                              marked     = false;
        bool                              registered = false;
    };
    for (unsigned seed = 1; seed <= 4; ++seed) {
        kyrma::TestAllocator allocator;
        {
            std::mt19937      random(seed);
            LumoEnvironment   environment(LumoEnvironment::Config(), nullptr,
                                          &allocator);
            std::vector<int>  visits;
            std::vector<Item> items;
            auto add = [&] {
                Item item;
                item.computable         = std::make_unique<Counted>();
                item.computable->visits = &visits;
                item.computable->id     = int(items.size());
                item.everyPass          = random() % 16 == 0;
                item.handle             = environment.addComputable(
                    item.computable.get(), item.everyPass
                                               ? LumoEnvironment::e_EVERY_PASS
                                               : LumoEnvironment::e_WHEN_MARKED);
                item.registered = true;
                items.push_back(std::move(item));
            };
            for (int i = 0; i < 2500; ++i) {
                add();
            }
            for (int round = 0; round < 12; ++round) {
                for (int i = 0; i < 300; ++i) {
                    Item &item = items[random() % items.size()];
                    if (item.registered) {
                        environment.markComputable(item.handle);
                        item.marked = true;
                    }
                }
                if (round % 4 == 3) {
                    // Most go, so that the slots are renumbered; new ones
                    // follow.
                    for (Item &item : items) {
                        if (item.registered && random() % 8 != 0) {
                            environment.removeComputable(item.handle);
                            item.registered = false;
                        }
                    }
                    for (int i = 0; i < 1500; ++i) {
                        add();
                    }
                }
                std::vector<int> expected;
                for (Item &item : items) {
                    if (item.registered && (item.everyPass || item.marked)) {
                        expected.push_back(item.computable->id);
                    }
                    item.marked = false;
                }
                visits.clear();
                environment.compute();
                ASSERT_EQ(expected, visits) << "seed " << seed << " round " << round;
            }
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "seed " << seed;
    }
}

// ---- the environment against a plain list

// What a pass does, said plainly: the entries in registration order, each
// with its state and mark, and every pass walking the whole list from its
// start.  Entries go only when no pass is under way.
struct PlainList {
    struct Entry {
        int  id;
        bool everyPass;
        bool marked;
        int  state;
    };

    Entry *find(int id)
    {
        const int at = std::size_t(id) < places.size() ? places[std::size_t(id)] : -1;
        return at < 0 ? nullptr : &entries[std::size_t(at)];
    }
    void add(int id, bool everyPass)
    {
        entries.push_back(Entry{id, everyPass, false,
                                positions.empty() ? LumoEnvironment::e_ACTIVE
                                                  : LumoEnvironment::e_ADDED});
        places.resize(std::size_t(id) + 1, -1);
        places[std::size_t(id)] = int(entries.size()) - 1;
    }
    void mark(int id) { find(id)->marked = true; }
    void remove(int id)
    {
        find(id)->state = LumoEnvironment::e_REMOVED;
        if (positions.empty()) {
            erase();
        }
    }
    // Removed entries go, added ones become active.
    void erase()
    {
        std::vector<Entry> kept;
        for (Entry &entry : entries) {
            if (entry.state == LumoEnvironment::e_ADDED) {
                entry.state = LumoEnvironment::e_ACTIVE;
            }
            if (entry.state != LumoEnvironment::e_REMOVED) {
                kept.push_back(entry);
            }
        }
        entries = std::move(kept);
        places.assign(places.size(), -1);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            places[std::size_t(entries[i].id)] = int(i);
        }
    }
    void begin() { positions.push_back(0); }
    // The id the innermost pass visits next (every active entry when
    // `everyEntry`, else the every-pass and marked ones), unmarked, or -1.
    int next(bool everyEntry)
    {
        std::size_t &at = positions.back();
        for (; at < entries.size(); ++at) {
            Entry &entry = entries[at];
            if (entry.state == LumoEnvironment::e_ACTIVE &&
                (everyEntry || entry.everyPass || entry.marked)) {
                ++at;
                if (!entry.everyPass) {
                    entry.marked = false;
                }
                return entry.id;
            }
        }
        return -1;
    }
    void end()
    {
        positions.pop_back();
        if (positions.empty()) {
            erase();
        }
    }

    std::vector<Entry>       entries;
    std::vector<int>         places;      // by id: place in `entries`, or -1
    std::vector<std::size_t> positions;   // per pass under way
};

// An environment and the plain list driven by one random script: every
// compute the environment makes is the one the list names next, and after
// each pass the list names none; computes mark, register and remove
// entries, switch the end-of-compute callback and run passes of their own.
struct PlainListWorld {
    struct Checked : tuzz::LumoEnvironmentComputable {
        PlainListWorld *world = nullptr;
        int             id    = 0;
        void compute(tuzz::LumoEnvironmentErrorSink *) override
        {
            world->visited(id);
        }
    };

    PlainListWorld(unsigned seed, kyrma::Allocator *allocator)
    : environment(LumoEnvironment::Config(), nullptr, allocator)
    , random(seed)
    {
    }

    bool alive(int id) { return model.find(id) != nullptr; }

    void add()
    {
        const int  id        = int(items.size());
        const bool everyPass = random() % 8 == 0;
        items.push_back(std::make_unique<Checked>());
        items.back()->world = this;
        items.back()->id    = id;
        handles.push_back(environment.addComputable(
            items.back().get(), everyPass ? LumoEnvironment::e_EVERY_PASS
                                          : LumoEnvironment::e_WHEN_MARKED));
        registered.push_back(true);
        model.add(id, everyPass);
    }
    void mark(int id)
    {
        // A removed entry may be marked until its pass ends.
        if (alive(id)) {
            environment.markComputable(handles[std::size_t(id)]);
            model.mark(id);
        }
    }
    void remove(int id)
    {
        if (registered[std::size_t(id)]) {
            environment.removeComputable(handles[std::size_t(id)]);
            registered[std::size_t(id)] = false;
            model.remove(id);
        }
    }
    void setCallback(bool on)
    {
        callback = on;
        if (on) {
            environment.setEndOfComputeCallback([this] { ++callbacks; });
        }
        else {
            environment.setEndOfComputeCallback(nullptr);
        }
    }
    void pass()
    {
        model.begin();
        expectedCallbacks += callback ? 1 : 0;
        environment.compute();
        EXPECT_EQ(-1, model.next(callback));
        model.end();
        EXPECT_EQ(expectedCallbacks, callbacks);
    }
    void visited(int id)
    {
        EXPECT_EQ(model.next(callback), id);
        act(true);
        expectedCallbacks += callback ? 1 : 0;
    }
    void check()
    {
        ASSERT_EQ(model.entries.size(), environment.numComputables());
        for (const PlainList::Entry &entry : model.entries) {
            ASSERT_EQ(entry.state,
                      LumoEnvironment::state(handles[std::size_t(entry.id)]))
                << "entry " << entry.id;
        }
    }

    // A few random operations, inside a compute or between passes.  A
    // pass of a compute's own runs inside an outer pass only, or passes
    // with the callback (which visit every entry) would multiply.
    void act(bool inside)
    {
        const int count = int(random() % (inside ? 3 : 40));
        for (int i = 0; i < count && !items.empty(); ++i) {
            const int id   = int(random() % items.size());
            const int what = int(random() % 100);
            if (what < 50) {
                mark(id);
            }
            else if (what < 65) {
                remove(id);
            }
            else if (what < 85) {
                if (model.entries.size() < limit) {
                    add();
                }
            }
            else if (what < 92) {
                setCallback(random() % 3 == 0);
            }
            else if (what < 97) {
                if (!inside || random() % 8 == 0) {
                    check();
                }
            }
            else if (inside && model.positions.size() < 2) {
                pass();
            }
        }
    }

    LumoEnvironment                       environment;
    PlainList                             model;
    std::mt19937                          random;
    std::vector<std::unique_ptr<Checked>> items;
    std::vector<LumoEnvironment::ComputableHandle> handles;
    std::vector<bool>                     registered;
    std::size_t                           limit             = 300;
    bool                                  callback          = false;
    long                                  callbacks         = 0;
    long                                  expectedCallbacks = 0;
};

TEST(LumoEnvironment, PassesAsAPlainListSays)
{
    for (unsigned seed = 1; seed <= 40; ++seed) {
        kyrma::TestAllocator allocator;
        {
            PlainListWorld world(seed, &allocator);
            // Some worlds span several blocks of entries, and slots enough
            // for a pass to fetch ahead.
            const bool big  = seed % 20 == 0;
            const int  size = big ? 4500 : int(seed % 7) * 20;
            for (int i = 0; i < size; ++i) {
                world.add();
            }
            world.limit = std::size_t(size) + 300;
            for (int round = 0; round < (big ? 50 : 120); ++round) {
                world.act(false);
                world.pass();
                world.check();
                if (::testing::Test::HasFailure()) {
                    FAIL() << "seed " << seed << " round " << round;
                }
                // Now and then most entries go, so that slots are
                // renumbered and entries handed out again.
                if (round % 40 == 39) {
                    for (std::size_t id = 0; id < world.items.size(); ++id) {
                        if (world.random() % 5 != 0) {
                            world.remove(int(id));
                        }
                    }
                }
            }
        }
        EXPECT_EQ(0, allocator.numBlocksInUse()) << "seed " << seed;
    }
}

}  // close unnamed namespace
