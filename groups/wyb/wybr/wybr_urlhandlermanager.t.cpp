/*
 * Exercises UrlHandlerManager from outside: a test registers handlers, sends requests through the
 * Select helper and compares the result code, the chosen handler and the URL it would be handed.
 * Handlers carry no behaviour; their addresses are what the checks compare. Several tests pit a
 * manager that selects repeatedly on one thread against one that cannot reuse the thread's kept
 * outcome, since that reuse must not show in the results. The rest cover handler records and their
 * limits, machine states, code mapping, keys and their hashes, and the per-service statistics.
 * Managers are local to their test, so registrations do not carry over from one test to the next.
 */
#include <wybr_urlhandlermanager.h>

#include <wybi_simplewybhandler.h>

#include <moxst_statcontext.h>
#include <moxst_statvalue.h>
#include <moxu_machinestatemanager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using wybr::UrlHandlerManager;
using wybr::UrlHandlerManager_Configuration;
using wybr::UrlHandlerManager_Key;
using wybr::UrlHandlerManager_Registration;
using wybr::UrlHandlerManager_Selection;

// First argument of the StatContext::value calls in the statistics test; the second is the column
// index.
const int k_DIRECT = 2;

// The callback ignores its message and returns 0, because selection hands back a handler without
// running it. The name serves to tell handlers apart in failure output.
struct Handler : wybi::SimpleWybHandler {
    explicit Handler(const char *name)
    : wybi::SimpleWybHandler([](wybip::WybHandler *, kuwb::Blob *) { return 0; },
                             name)
    {
    }
};

// Priority, machine and limits stay unset, so a caller that needs them fills them in on the
// returned copy before registering.
UrlHandlerManager_Registration url(wybip::WybHandler *handler,
                                   const std::string &text)
{
    UrlHandlerManager_Registration r;
    r.handler      = handler;
    r.registration = text;
    r.isUrl        = true;
    return r;
}

UrlHandlerManager_Registration domain(wybip::WybHandler *handler,
                                      const std::string &text)
{
    UrlHandlerManager_Registration r = url(handler, text);
    r.isUrl                          = false;
    return r;
}

// One selection of `text`; the rewritten URL (or the URL) in `*delivered`.
struct Select {
    // The url member refers to the constructor's argument, often a temporary made from a literal,
    // so it must not be read once the constructor has returned. Read the delivered string instead,
    // which owns its text.
    UrlHandlerManager_Selection selection;
    std::string                 buffer;
    int                         rc;
    std::string                 delivered;

    Select(UrlHandlerManager *manager, const std::string &text,
           wybip::WybHandler *source = nullptr,
           const std::vector<wybip::WybHandler *> *excluded = nullptr,
           wybip::WybHandler *preferred = nullptr)
    : buffer(text.size() + 1, '\0')
    {
        // The buffer must hold at least url.size() bytes, and one byte more than the text keeps
        // &buffer[0] a real element even for the empty URL.
        selection.url       = text;
        selection.buffer    = &buffer[0];
        selection.source    = source;
        selection.excluded  = excluded;
        selection.preferred = preferred;
        rc                  = manager->selectHandler(&selection);
        // A null data pointer, not an empty view, says that nothing was rewritten. The handler
        // then gets the URL as requested, and a failed selection shows its URL unchanged for the
        // same reason.
        delivered        = selection.rewrittenUrl.data()
                               ? std::string(selection.rewrittenUrl)
                               : text;
    }
};

// Covers the result codes of registering, updating and unregistering, and that a key is found
// again whatever port or slash it was written with.
TEST(UrlHandlerManagerTest, RegistrationChecks)
{
    UrlHandlerManager_Configuration config;
    config.restrictedServices["hv://secret"] = {"trusted"};
    UrlHandlerManager         manager(config);
    moxu::MachineStateManager machines("local",
                                       [](std::string_view) { return 0; });
    Handler a("a");

    struct Case {
        const char *text;
        bool        isUrl;
        // 99999 lies outside the accepted range, so it can stand for "leave the priority unset"
        // without hiding a real case.
        int         priority;  // 99999: none
        const char *machine;   // null: none
        int         rc;
    } const cases[] = {
        {"hv://svc:8080/", true, 99999, nullptr, 0},
        {"hv://svc", true, 99999, nullptr, 2},  // same key as above
        {"hv://svc/path", true, 99999, nullptr, 1},
        {"hv://svc?q", true, 99999, nullptr, 1},
        {"svc", true, 99999, nullptr, 1},
        {"hv://svc:0", true, 99999, nullptr, 1},
        {"hv://", true, 99999, nullptr, 1},
        {"hv://hi", true, 1000, nullptr, 0},
        {"hv://lo", true, -1000, nullptr, 0},
        {"hv://over", true, 1001, nullptr, 5},
        {"hv://under", true, -1001, nullptr, 5},
        {"hv://secret", true, 99999, "rogue", 6},
        {"hv://secret", true, 99999, "trusted", 0},
        {"any thing?/", false, 99999, "rogue", 0},  // domains unchecked
    };
    // The cases share one manager and depend on their order. The second is a duplicate because the
    // first has taken the key, and "trusted" gets 0 after "rogue" got 6 only if the refused
    // registration left nothing behind; otherwise it would get 2.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        UrlHandlerManager_Registration r =
                        c.isUrl ? url(&a, c.text) : domain(&a, c.text);
        if (c.priority != 99999) {
            r.priority = c.priority;
        }
        if (c.machine) {
            r.machine = machines.getMachineState(c.machine);
        }
        EXPECT_EQ(c.rc, manager.registerHandler(r));
    }
    Select s(&manager, "hv://svc/x");
    EXPECT_EQ(0, s.rc);
    EXPECT_EQ(&a, s.selection.handler);

    // Unregistration checks the string always; update needs a record.
    Handler b("b");
    EXPECT_EQ(1, manager.unregisterHandler(url(&a, "")));
    // Handler b was never registered, so there is neither a key nor a record to find. Two lines
    // on, handler a does have a record but not this key, and the answer is 3 as well.
    EXPECT_EQ(3, manager.unregisterHandler(url(&b, "hv://svc")));
    EXPECT_EQ(3, manager.updateHandler(url(&b, "hv://svc")));
    EXPECT_EQ(3, manager.updateHandler(url(&a, "hv://nothere")));
    EXPECT_EQ(0, manager.updateHandler(url(&a, "hv://svc")));
    EXPECT_EQ(0, manager.unregisterHandler(url(&a, "hv://svc/")));
    EXPECT_EQ(4, Select(&manager, "hv://svc/x").rc);
    EXPECT_EQ(0, manager.unregisterAll(&a));
    EXPECT_EQ(nullptr, manager.handlerInfo(&a));
}

// Checks the order in which keys are tried and what URL the chosen handler receives, then the
// fallback and excluded handlers.
TEST(UrlHandlerManagerTest, SelectionKeysAndRewriting)
{
    UrlHandlerManager_Configuration config;
    config.localHostName = "myhost";
    config.localAliases  = {"alias1"};
    UrlHandlerManager manager(config);
    Handler grid("grid"), svcGrid("svc.grid"), single("single"),
        svc("svc"), upper("upper"), fallback("fallback");
    ASSERT_EQ(0, manager.registerHandler(domain(&grid, "grid")));
    ASSERT_EQ(0, manager.registerHandler(url(&svcGrid, "hv://svc.grid")));
    ASSERT_EQ(0, manager.registerHandler(url(&single, "hv://grid")));
    ASSERT_EQ(0, manager.registerHandler(url(&svc, "hv://svc")));
    ASSERT_EQ(0, manager.registerHandler(domain(&upper, "Example")));
    ASSERT_EQ(0, manager.registerHandler(url(&upper, "hv://Mixed.Case")));

    struct Case {
        const char        *url;
        int                rc;
        wybip::WybHandler *handler;
        const char        *delivered;
    } const cases[] = {
        // the domain is preferred and its label leaves the URL
        {"hv://svc.grid/x", 0, &grid, "hv://svc/x"},
        {"hv://a.b.GRID/x?q#f", 0, &grid, "hv://a.b/x?q#f"},
        // a domain registered with a capital letter never matches
        {"hv://GRID.Example/x", 4, nullptr, "hv://GRID.Example/x"},
        // URL keys keep their case
        {"hv://Mixed.Case/p", 0, &upper, "hv://Mixed.Case/p"},
        {"hv://mixed.case/p", 4, nullptr, "hv://mixed.case/p"},
        // a single label has no domain key
        {"hv://grid/x", 0, &single, "hv://grid/x"},
        // local names are cut off the end, any case
        {"hv://svc.MyHost/x", 0, &svc, "hv://svc/x"},
        {"hv://svc.alias1.MYHOST:80/x", 0, &svc, "hv://svc:80/x"},
        {"hv://svc.grid.myhost/x", 0, &grid, "hv://svc/x"},
        {"hv://myhost/x", 1, nullptr, "hv://myhost/x"},
        {"hv://alias1.myhost", 1, nullptr, "hv://alias1.myhost"},
        // bad URLs
        {"hv://svc:0/x", 1, nullptr, "hv://svc:0/x"},
        {"hv://.../x", 1, nullptr, "hv://.../x"},
        {"hv:///x", 1, nullptr, "hv:///x"},
        {"", 1, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        Select s(&manager, c.url);
        EXPECT_EQ(c.rc, s.rc);
        EXPECT_EQ(c.handler, s.selection.handler);
        EXPECT_EQ(c.delivered, s.delivered);
        EXPECT_FALSE(s.selection.statistics);  // statistics are off
    }

    // The fallback takes what nobody else does, but never its own messages.
    manager.setFallbackHandler(&fallback);
    // The source matters only in comparison with the fallback: a message from svc may go to it,
    // while the same URL sent by the fallback itself ends with code 4.
    Select other(&manager, "hv://nobody/x", &svc);
    EXPECT_EQ(0, other.rc);
    EXPECT_EQ(&fallback, other.selection.handler);
    // Installing a fallback creates no handler record, so a selection that lands on it has no
    // limit to acquire against. Callers must expect empty properties together with code 0.
    EXPECT_FALSE(other.selection.properties);  // no record of its own
    EXPECT_EQ(4, Select(&manager, "hv://nobody/x", &fallback).rc);
    manager.setFallbackHandler(nullptr);
    EXPECT_EQ(4, Select(&manager, "hv://nobody/x", &svc).rc);

    // Excluded handlers are passed over; the record comes with the choice.
    std::vector<wybip::WybHandler *> excluded = {&grid};
    // Built by hand to look at the raw output members. The URL is a literal, so the view stays
    // good, and 32 bytes cover its 15 characters.
    UrlHandlerManager_Selection      selection;
    std::string                      buffer(32, '\0');
    selection.url      = "hv://svc.grid/x";
    selection.buffer   = &buffer[0];
    selection.excluded = &excluded;
    EXPECT_EQ(0, manager.selectHandler(&selection));
    EXPECT_EQ(&svcGrid, selection.handler);
    EXPECT_EQ(nullptr, selection.rewrittenUrl.data());
    EXPECT_EQ(manager.handlerInfo(&svcGrid), selection.properties);
}

// Guards state kept per thread against mixing up managers or URLs.
TEST(UrlHandlerManagerTest, SelectionsOfManyUrlsAndManagersOnOneThreadKeepTheirOwnResults)
{
    // What a URL says depends on the manager's local names: two managers
    // that differ only there, and URLs that each read differently, taken
    // in turn on one thread, must each select as a fresh thread does.
    UrlHandlerManager_Configuration local;
    local.localHostName = "myhost";
    UrlHandlerManager_Configuration plain;
    UrlHandlerManager a(local), b(plain);
    Handler           svc("svc"), host("host"), fallback("fallback");
    for (UrlHandlerManager *m : {&a, &b}) {
        ASSERT_EQ(0, m->registerHandler(url(&svc, "hv://svc")));
        ASSERT_EQ(0, m->registerHandler(domain(&host, "myhost")));
        m->setFallbackHandler(&fallback);
    }
    const char *const urls[] = {"hv://svc.myhost/x", "hv://svc/x", "hv://myhost/x",
                                "hv://svc.MyHost/y?q", "hv://svc:0/x", "hv://svc.myhost/x",
                                "hv://other/z", ""};
    struct Result {
        int                rc;
        wybip::WybHandler *handler;
        std::string        delivered;
        bool operator==(const Result &) const = default;
    };
    // Copies out what is compared, because the rewritten URL refers to a buffer that dies with the
    // Select object.
    auto select = [](UrlHandlerManager *m, const char *text) {
        Select s(m, text);
        return Result{s.rc, s.selection.handler, s.delivered};
    };
    std::vector<Result> fresh;
    // The second round starts with whatever the first one left on this thread, so it also covers
    // the step from the last URL back to the first.
    for (int round = 0; round < 2; ++round) {
        for (const char *text : urls) {
            for (UrlHandlerManager *m : {&a, &b}) {
                Result expected;
                // A new thread has no earlier selection to reuse, so its answer is the reference.
                // Joining at once makes the result visible here before it is compared.
                std::thread([&] { expected = select(m, text); }).join();
                const Result got = select(m, text);
                EXPECT_TRUE(expected == got) << text << (m == &a ? " (local)" : " (plain)");
                fresh.push_back(got);
            }
        }
    }
    EXPECT_EQ(&svc, fresh[0].handler) << "the local name cut";
    EXPECT_EQ("hv://svc/x", fresh[0].delivered);
    EXPECT_EQ(&host, fresh[1].handler) << "no local names: the domain";
}

TEST(UrlHandlerManagerTest, RepeatedSelectionsChooseAsFreshOnesWhileRegistrationsChange)
{
    // One random stream of registrations, updates, removals, fallback
    // changes, outstanding-request moves and selections, run twice: on one
    // manager selections follow each other (the same URL again and again,
    // from the fallback and from others), on a second one each selection
    // comes after a selection on a third manager, so that it starts from
    // nothing.  Each step must come out the same.  Priorities are distinct
    // per handler, so that no two registrations of a key share a group (the
    // order within a group depends on where its records were allocated).
    // Under each selection strategy: the warm manager reuses the outcome of
    // the previous selection of a URL where the strategy lets it.
    for (const int strategy : {0, 0x10, 0x20, 0x4, 0x2}) {
    // The seed and the managers are created inside this loop, so the strategies run the same steps
    // from the same empty state.
    SCOPED_TRACE(strategy);
    UrlHandlerManager_Configuration config;
    config.localHostName     = "myhost";
    config.selectionStrategy = strategy;
    UrlHandlerManager warm(config), cold(config), other(config);
    // Both managers use the same handler objects, which lets outcomes be compared by pointer.
    // Holding them by unique_ptr keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<Handler>> handlers;
    for (const char *name : {"h0", "h1", "h2", "h3", "h4", "h5"}) {
        handlers.push_back(std::make_unique<Handler>(name));
    }
    Handler                  bystander("bystander");
    // Parallel to isUrl below: entry i of one belongs to entry i of the other. The step generator
    // draws indices with fixed bounds of 6 handlers, 5 keys and 10 URLs, so a change in length
    // here needs the matching bound changed too.
    const char *const        keys[]   = {"hv://svc", "hv://svc.grid", "hv://Svc", "grid",
                                         "example"};
    const bool               isUrl[]  = {true, true, true, false, false};
    const char *const        urls[]   = {"hv://svc/a",          "hv://svc.grid/b?q",
                                         "hv://x.svc.GRID/c",   "hv://Svc/d",
                                         "hv://svc.myhost/e",   "hv://svc.grid.myhost:80/f",
                                         "hv://y.example/g",    "hv://nobody/h",
                                         "hv://myhost/i",       "hv://svc:0/j"};
    // Gives the third manager something to find, so that a selection on it succeeds and takes the
    // place of the outcome the thread had kept.
    ASSERT_EQ(0, other.registerHandler(url(&bystander, "hv://svc")));

    struct Outcome {
        int                rc;
        wybip::WybHandler *handler;
        std::string        delivered;
        bool               unique;
        bool               vetoed;
        // The handler record's share and its outstanding requests.
        std::int64_t       outstanding = -1;
        // Compares the fields one by one, including the outstanding count, where -1 stands for a
        // selection without a record.
        bool operator==(const Outcome &) const = default;
    };
    struct Step {
        int kind;   // 0 register, 1 update, 2 unregister, 3 unregister all,
                    // 4 fallback, 5 acquire, 6 release, 7.. select
        int handler, key, version, url;
    };
    std::uint32_t seed = 12345;
    // A small linear congruential generator keeps the stream identical from run to run, so a
    // failing step number can be reproduced. The low bits of such a generator repeat quickly,
    // which is why the upper 16 are used.
    auto random = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(n));
    };
    std::vector<Step> steps;
    int               lastUrl = 0;
    for (int i = 0; i < 3000; ++i) {
        // Mostly selections, and mostly of the URL just selected.
        const int kind = random(16);
        // Three times in four the URL stays as it was, which yields the runs of equal selections
        // that reuse needs. Kinds 7 to 15 select, so about 9 steps in 16 are selections and the
        // rest change state.
        const int next = random(4) == 0 ? random(10) : lastUrl;
        lastUrl        = next;
        // Elements of a braced list are evaluated left to right, so the draws happen in a fixed
        // order. Ordinary function arguments would not promise that, and the stream could differ
        // between compilers.
        steps.push_back({kind, random(6), random(5), random(3), next});
    }

    // Plays the whole stream on one manager. With `fresh` set, a selection elsewhere precedes each
    // one under test.
    auto run = [&](UrlHandlerManager *manager, bool fresh) {
        std::vector<Outcome> outcomes;
        for (const Step &step : steps) {
            Handler *const h = handlers[static_cast<std::size_t>(step.handler)].get();
            UrlHandlerManager_Registration r =
                isUrl[step.key] ? url(h, keys[step.key]) : domain(h, keys[step.key]);
            // The last digit names the handler and the tens the version: handler 3 at version 2
            // gets 23. Handlers run from 0 to 5, so two of them can never share a priority at one
            // key.
            r.priority = step.handler + 10 * step.version;
            switch (step.kind) {
            case 0:
                // Low limits make handlers fill up during the run: two outstanding requests
                // exhaust one, and it returns when one is left. They live in the handler's record
                // and so hold for its other keys as well.
                if (step.version == 2) {
                    r.maxOutstandingRequests = 2;
                    r.resumeLevel            = 1;
                }
                outcomes.push_back({manager->registerHandler(r), nullptr, "", false, false});
                break;
            case 1:
                outcomes.push_back({manager->updateHandler(r), nullptr, "", false, false});
                break;
            case 2:
                outcomes.push_back({manager->unregisterHandler(r), nullptr, "", false, false});
                break;
            case 3:
                // Acts on a third of these steps, so that registrations have time to pile up
                // between full removals.
                if (step.version == 0) {
                    outcomes.push_back({manager->unregisterAll(h), nullptr, "", false, false});
                }
                break;
            case 4:
                manager->setFallbackHandler(step.version == 0 ? nullptr : h);
                break;
            case 5:
            case 6:
                // A handler without a record yields an empty pointer and the step records nothing.
                // That depends on the manager's state, so the two runs could produce lists of
                // different length if they diverged.
                if (auto info = manager->handlerInfo(h)) {
                    if (step.kind == 5) {
                        outcomes.push_back({info->acquireRequest(), h, "", false, false});
                    }
                    else if (info->outstandingRequests() > 0) {
                        // A release must answer an earlier acquire, hence the check for a positive
                        // count.
                        info->releaseRequest();
                    }
                }
                break;
            default: {
                if (fresh) {
                    // Replaces the thread's kept outcome with one of another manager, so the
                    // selection that follows must go through the selector.
                    Select(&other, "hv://svc/z");
                }
                // From a handler now and then: the fallback's own messages
                // are not offered to it.
                Handler *const source = step.version == 0 ? h : nullptr;
                // Now and then a handler excluded (a retry) or preferred (a
                // request group's).
                const std::vector<wybip::WybHandler *> excluded{h};
                // Tied to single kind and version pairs, so steered selections stay rare and fall
                // between plain ones. They must neither use a kept outcome nor leave one that
                // misleads the next plain selection.
                const bool excludes  = step.kind == 13 && step.version == 1;
                const bool prefers   = step.kind == 14 && step.version == 2;
                Select s(manager, urls[step.url], source, excludes ? &excluded : nullptr,
                         prefers ? h : nullptr);
                // The downcast relies on the manager handing out its own handler records as
                // properties. Each manager has its own records, so the counts are compared and not
                // the pointers.
                const auto *properties = static_cast<wybr::UrlHandlerManager_HandlerInfo *>(
                    s.selection.properties.get());
                outcomes.push_back({s.rc, s.selection.handler, s.delivered,
                                    s.selection.unique, s.selection.vetoed,
                                    properties ? properties->outstandingRequests() : -1});
                // Takes the request through the share the selection returned, as a caller would,
                // so that later selections meet handlers at their limit.
                if (s.rc == 0 && s.selection.properties && step.kind == 15) {
                    s.selection.properties->acquireRequest();
                }
            } break;
            }
        }
        return outcomes;
    };
    const std::vector<Outcome> a = run(&warm, false);
    const std::vector<Outcome> b = run(&cold, true);
    // Must stop here on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(a.size(), b.size());
    int selected = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto name = [](const wybip::WybHandler *h) { return h ? h->name() : "none"; };
        // Ends at the first difference, because the steps after it start from states that no
        // longer agree and would only add noise.
        ASSERT_TRUE(a[i] == b[i]) << "step " << i << ": " << a[i].rc << " "
                                  << name(a[i].handler) << " " << a[i].delivered << " / "
                                  << b[i].rc << " " << name(b[i].handler) << " "
                                  << b[i].delivered;
        // Counts selections alone: the other steps store an empty delivered text, even the
        // acquires, which do name a handler.
        selected += a[i].handler != nullptr && !a[i].delivered.empty();
    }
    // Two runs that found nothing would agree as well, so a minimum number of hits shows that the
    // comparison meant something.
    EXPECT_GT(selected, 300);   // the stream did select, often
    }
}

// Takes the registry changes one at a time, where the random stream above mixes them.
TEST(UrlHandlerManagerTest, AReusedSelectionEndsWithEveryChangeOfTheRegistry)
{
    // A URL whose only candidate was found is selected again (its outcome
    // reused), then the registry changes one way or another, and the next
    // selection of the URL must come out as on a manager that never
    // selected before.
    Handler only("only"), second("second"), fallback("fallback");
    // Applied to both managers in the same way, so that they hold equal registries and differ only
    // in having selected before.
    typedef std::function<void(UrlHandlerManager *)> Change;
    // With `byFallback` the only candidate is the fallback handler.
    Handler otherFallback("other fallback");
    const struct {
        const char *name;
        Change      change;
        bool        byFallback = false;
    } changes[] = {
        {"unregister", [&](UrlHandlerManager *m) { m->unregisterHandler(url(&only, "hv://svc.grid")); }},
        {"unregister all", [&](UrlHandlerManager *m) { m->unregisterAll(&only); }},
        // (At a priority of its own: the order within one priority depends
        // on where the records were allocated, which differs by manager.)
        {"second at the key",
         [&](UrlHandlerManager *m) {
             UrlHandlerManager_Registration r = url(&second, "hv://svc.grid");
             r.priority                       = 5;
             m->registerHandler(r);
         }},
        {"second at the domain",
         [&](UrlHandlerManager *m) { m->registerHandler(domain(&second, "grid")); }},
        {"fallback", [&](UrlHandlerManager *m) { m->setFallbackHandler(&fallback); }},
        {"higher priority",
         [&](UrlHandlerManager *m) {
             // The second handler joins at -5 and the first is then moved to -10 by an update,
             // since registering it again would be refused as a duplicate. The two end up at
             // different priorities.
             UrlHandlerManager_Registration r = url(&second, "hv://svc.grid");
             r.priority                       = -5;
             m->registerHandler(r);
             r          = url(&only, "hv://svc.grid");
             r.priority = -10;
             m->updateHandler(r);
         }},
        {"limit reached",
         [&](UrlHandlerManager *m) {
             // With no registration string this adds no key and only sets the limits in the
             // existing record. One acquire then fills the limit of 1, so the handler found a
             // moment ago can no longer be chosen although its key is still registered.
             UrlHandlerManager_Registration r;
             r.handler                = &only;
             r.maxOutstandingRequests = 1;
             r.resumeLevel            = 0;
             m->registerHandler(r);
             m->handlerInfo(&only)->acquireRequest();
         }},
        {"nothing", [](UrlHandlerManager *) {}},
        {"fallback replaced", [&](UrlHandlerManager *m) { m->setFallbackHandler(&otherFallback); },
         true},
        {"fallback gone", [&](UrlHandlerManager *m) { m->setFallbackHandler(nullptr); }, true},
        {"fallback kept", [](UrlHandlerManager *) {}, true},
    };
    const char *const text = "hv://svc.grid/a";
    for (const auto &c : changes) {
        SCOPED_TRACE(c.name);
        UrlHandlerManager_Configuration config;
        // New managers for each change keep one change from showing in the next; the handler
        // objects are shared.
        UrlHandlerManager warm(config), cold(config), other(config);
        for (UrlHandlerManager *m : {&warm, &cold}) {
            if (c.byFallback) {
                m->setFallbackHandler(&fallback);
            }
            else {
                ASSERT_EQ(0, m->registerHandler(url(&only, "hv://svc.grid")));
            }
        }
        // The first selection keeps its outcome and the second, for the same URL on the same
        // thread, is the one that may reuse it.
        Select first(&warm, text), again(&warm, text);
        ASSERT_EQ(0, again.rc);
        EXPECT_EQ(c.byFallback ? &fallback : &only, again.selection.handler);
        // Being the only candidate is the condition for reuse, so the cases would not test it if
        // this were false.
        EXPECT_TRUE(again.selection.unique);
        EXPECT_EQ(text, again.delivered);
        // A reused outcome must still bring the handler's record, and the fallback must still come
        // without one.
        EXPECT_EQ(!c.byFallback, static_cast<bool>(again.selection.properties));
        c.change(&warm);
        c.change(&cold);
        // Must directly follow the changes, with no other selection on this thread in between, or
        // the outcome kept from `again` would be gone before it is put to the test.
        Select after(&warm, text);
        Select(&other, text);
        Select fresh(&cold, text);
        EXPECT_EQ(fresh.rc, after.rc);
        EXPECT_EQ(fresh.selection.handler, after.selection.handler);
        EXPECT_EQ(fresh.selection.unique, after.selection.unique);
        EXPECT_EQ(fresh.selection.vetoed, after.selection.vetoed);
        EXPECT_EQ(fresh.delivered, after.delivered);
        // Compares presence alone, since the records belong to different managers and are distinct
        // objects.
        EXPECT_EQ(static_cast<bool>(fresh.selection.properties),
                  static_cast<bool>(after.selection.properties));
    }
}

// Looks for answers that were never true, such as a handler kept under the wrong URL; which of the
// valid answers comes back depends on timing.
TEST(UrlHandlerManagerTest, SelectionsOnManyThreadsWhileRegistrationsChange)
{
    // Threads select a few URLs over and over while the registrations of
    // their keys and the fallback come and go: every answer is a handler
    // registered for one of the URL's keys at some time, or none.
    UrlHandlerManager_Configuration config;
    UrlHandlerManager               manager(config);
    Handler                         svc("svc"), grid("grid"), fallback("fallback");
    std::atomic<bool>               stop{false};
    std::atomic<int>                wrong{0}, found{0};
    std::vector<std::thread>        threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            const char *const urls[] = {"hv://svc/x", "hv://a.grid/y", "hv://none/z"};
            // Runs until told to stop but at least 200 times, so a thread that starts late still
            // does some work.
            for (int i = 0; !stop.load() || i < 200; ++i) {
                // The thread number sets how often a URL repeats. Thread 0 moves on each time,
                // thread 1 takes each URL twice (i = 0 and 1 give the first, 2 and 3 the second)
                // and thread 2 three times, so both new and repeated selections meet the changes.
                const char *text = urls[(i / (t + 1)) % 3];
                Select      s(&manager, text);
                // Finding nothing is a valid answer while the registrations are being taken away.
                if (s.rc != 0) {
                    continue;
                }
                ++found;
                wybip::WybHandler *const h = s.selection.handler;
                // The fallback is right for any of the three URLs. Comparing text by pointer is
                // enough because it was taken from this very array.
                const bool right = h == &fallback
                                   || (text == urls[0] && h == &svc)
                                   || (text == urls[1] && h == &grid);
                wrong += !right;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        // These checks must not be ASSERTs: those return from the test, and destroying a vector of
        // threads that are still joinable terminates the program.
        EXPECT_EQ(0, manager.registerHandler(url(&svc, "hv://svc")));
        EXPECT_EQ(0, manager.registerHandler(domain(&grid, "grid")));
        manager.setFallbackHandler(i % 2 ? &fallback : nullptr);
        EXPECT_EQ(0, manager.unregisterHandler(url(&svc, "hv://svc")));
        EXPECT_EQ(0, manager.unregisterAll(&grid));
    }
    // Set before the stop flag, so that selections made from here on find a handler for all three
    // URLs.
    manager.setFallbackHandler(&fallback);
    stop = true;
    // Joining comes before the counters are read, and before the manager and handlers the threads
    // use are destroyed.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(0, wrong.load());
    EXPECT_GT(found.load(), 0);
}

// Follows one handler record through filling up, saturation and release, counting how often
// availability is reported.
TEST(UrlHandlerManagerTest, HandlerRecordLimits)
{
    // Declared before the manager, so it outlives the manager whose callback refers to it.
    int                             available = 0;
    UrlHandlerManager_Configuration config;
    config.handlerAvailableCallback = [&available] { ++available; };
    UrlHandlerManager manager(config);
    Handler           h("h");

    UrlHandlerManager_Registration r = url(&h, "hv://svc");
    r.maxOutstandingRequests         = 4;
    r.resumeLevel                    = 2;
    ASSERT_EQ(0, manager.registerHandler(r));
    EXPECT_EQ(1, available);  // each URL registration reports
    auto info = manager.handlerInfo(&h);
    ASSERT_TRUE(info);
    EXPECT_EQ(4, info->maxOutstandingRequests());
    EXPECT_EQ(2, info->resumeLevel());

    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(info->acquireRequest());
    }
    // Filling the last place does not set the flag; a refused acquire or an availability check
    // does.
    EXPECT_FALSE(info->isSaturated());
    // The refused request is not counted. Four outstanding requests in steps of 2 make a counter
    // of 8, and the flag in bit 0 turns it into 9.
    EXPECT_FALSE(info->acquireRequest());  // the fifth
    EXPECT_TRUE(info->isSaturated());
    EXPECT_EQ(4, info->outstandingRequests());
    // The only handler of the key is saturated and there is no fallback, so the selection reports
    // that nothing is available.
    EXPECT_EQ(4, Select(&manager, "hv://svc/x").rc);

    info->releaseRequest();  // 3: still saturated
    EXPECT_TRUE(info->isSaturated());
    // Three is below the maximum of 4, yet the handler stays closed until the resume level. The
    // gap keeps it from flipping between open and closed with every single request.
    EXPECT_FALSE(info->isAvailable());
    EXPECT_EQ(1, available);
    // The counter goes from 7 to 4: two requests left and the flag cleared, which triggers the
    // callback once.
    info->releaseRequest();  // 2: the resume level
    EXPECT_FALSE(info->isSaturated());
    EXPECT_EQ(2, available);
    info->releaseRequest();
    EXPECT_EQ(2, available);  // once per unsaturation
    Select again(&manager, "hv://svc/x");
    EXPECT_EQ(0, again.rc);
    ASSERT_TRUE(again.selection.properties);
    // Works on the same record as `info`, which is why the count read next through `info` is 2:
    // one left over and this one.
    EXPECT_TRUE(again.selection.properties->acquireRequest());
    EXPECT_EQ(2, info->outstandingRequests());

    // Reaching the maximum without an acquire failing: the selector's
    // availability check marks the record saturated.
    EXPECT_TRUE(info->acquireRequest());
    EXPECT_TRUE(info->acquireRequest());
    EXPECT_FALSE(info->isSaturated());
    // The availability check changes the record, so the flag has to be read before and after it in
    // this order.
    EXPECT_FALSE(info->isAvailable());
    EXPECT_TRUE(info->isSaturated());

    // updateHandler changes the limits of the record in place.
    UrlHandlerManager_Registration limits;
    // No registration string is given, so the update reaches the record and leaves the key alone.
    limits.handler                = &h;
    limits.maxOutstandingRequests = 10;
    limits.resumeLevel            = 5;
    EXPECT_EQ(0, manager.updateHandler(limits));
    // Read through the pointer taken before the update, which shows that the record was changed
    // and not replaced; shares held by others see the new limits.
    EXPECT_EQ(10, info->maxOutstandingRequests());
    EXPECT_EQ(5, info->resumeLevel());
}

// A registration without a string creates a record that holds no key, and removal must not
// overlook such a record.
TEST(UrlHandlerManagerTest, LogonOnlyHandlerIsRemovedWholly)
{
    // Braces are needed: with parentheses this line would declare a function returning a manager.
    UrlHandlerManager         manager{UrlHandlerManager_Configuration()};
    moxu::MachineStateManager machines("local",
                                       [](std::string_view) { return 0; });
    Handler                   h("h");
    UrlHandlerManager_Registration logon;
    logon.handler                = &h;
    logon.machine                = machines.getMachineState("peer");
    logon.maxOutstandingRequests = 3;
    logon.resumeLevel            = 1;
    ASSERT_EQ(0, manager.registerHandler(logon));
    ASSERT_TRUE(manager.handlerInfo(&h));
    // Code 3 says that no key was held. The record is gone nevertheless, as the next check shows.
    EXPECT_EQ(3, manager.unregisterAll(&h));
    EXPECT_EQ(nullptr, manager.handlerInfo(&h));

    // A handler at the same address starts with default limits.
    logon.maxOutstandingRequests.reset();
    logon.resumeLevel.reset();
    ASSERT_EQ(0, manager.registerHandler(logon));
    // This is INT_MAX, the value a new record starts with. Seeing 3 here would mean that the old
    // record had survived the removal.
    EXPECT_EQ(2147483647, manager.handlerInfo(&h)->maxOutstandingRequests());
}

// Calls the observer function directly, in place of a machine state manager reporting a change.
TEST(UrlHandlerManagerTest, MachineStatesReportAvailability)
{
    int                             available = 0;
    UrlHandlerManager_Configuration config;
    config.handlerAvailableCallback = [&available] { ++available; };
    UrlHandlerManager manager(config);
    moxu::MachineStateManager machines("local",
                                       [](std::string_view) { return 2; });
    Handler h("h");
    UrlHandlerManager_Registration r = domain(&h, "grid");
    r.machine                        = machines.getMachineState("peer");
    ASSERT_EQ(0, manager.registerHandler(r));
    auto  info   = manager.handlerInfo(&h);
    // The cookie has to be the address of the handler record itself, because a void pointer can
    // only be turned back into the type it came from. `info` keeps the record alive while the
    // cookie is in use.
    void *cookie = info.get();
    std::pmr::vector<void *> cookies{cookie};
    manager.machineStateChanged(cookies);
    // Also shows that a registration by domain did not report availability, unlike one by URL.
    EXPECT_EQ(0, available);  // state 2: down
    // The registration and the record share this machine object, so the record sees the new state
    // once the manager is told to look.
    r.machine->setState(1);
    manager.machineStateChanged(cookies);
    EXPECT_EQ(1, available);
    EXPECT_EQ(0, manager.unregisterAll(&h));
}

TEST(UrlHandlerManagerTest, CodesAndStrategies)
{
    // Pairs of selector code and manager code. The known codes move up by one, while others change
    // sign: 4 becomes -4 and -7 becomes 7.
    const int codes[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 4}, {4, -4}, {-7, 7}};
    for (const auto &c : codes) {
        EXPECT_EQ(c[1], UrlHandlerManager::mapSelectorCode(c[0])) << c[0];
    }
    // One conflicting pair discards the whole set and not just the pair: 0x31 holds both 0x10 and
    // 0x20, so the 0x1 is lost with them. Flags from different pairs combine freely, as in 0x25,
    // which is 0x1, 0x4 and 0x20.
    const int strategies[][2] = {{0x1, 0x1},   {0x3, 0},     {0x14, 0x14},
                                 {0xC, 0},     {0x31, 0},    {0x25, 0x25},
                                 {0x1 | 0x4 | 0x10, 0x15}};
    for (const auto &c : strategies) {
        EXPECT_EQ(c[1], UrlHandlerManager::selectorStrategy(c[0])) << c[0];
    }
}

TEST(UrlHandlerManagerTest, KeysCompareAndLowerCase)
{
    const std::string text = "grid9";
    // Text that is already lower-case is not copied, so `text` must outlive this key.
    auto same = UrlHandlerManager_Key::lowerCased(text, false);
    EXPECT_FALSE(same.ownsMemory());
    EXPECT_EQ(text.data(), same.text().data());
    auto lowered = UrlHandlerManager_Key::lowerCased("GrId", false);
    EXPECT_TRUE(lowered.ownsMemory());
    EXPECT_EQ("grid", lowered.text());
    EXPECT_EQ(lowered, UrlHandlerManager_Key("grid", false));
    // The host flag is part of the key, so a domain and a URL key of the same text are unequal,
    // and their hashes differ here too.
    EXPECT_FALSE(lowered == UrlHandlerManager_Key("grid", true));
    EXPECT_NE(std::hash<UrlHandlerManager_Key>()(lowered),
              std::hash<UrlHandlerManager_Key>()(
                                            UrlHandlerManager_Key("grid", true)));
    // Copies of an owning key own their text.
    UrlHandlerManager_Key copy(lowered);
    // The key's view points into its own string, and a short string usually keeps its characters
    // inside the object. A move therefore has to aim the view at the new string, or it would still
    // refer to the old key.
    UrlHandlerManager_Key moved(std::move(copy));
    EXPECT_NE(lowered.text().data(), moved.text().data());
    EXPECT_EQ("grid", moved.text());
}

TEST(UrlHandlerManagerTest, AKeyKeepsTheHashOfItsTextWhicheverWayItIsMade)
{
    // The hash a key keeps is the one of its text and kind, however the key
    // came about, so that equal keys always meet in a table.
    auto expected = [](std::string_view text, bool host) {
        // Repeats the hash calculation independently of the class. The kind of key picks the start
        // value, so an empty key hashes to that value unchanged: no characters are mixed in and
        // the length is 0.
        std::size_t hash = host ? 1469598103934665603ull : 1099511628211ull;
        for (char c : text) {
            // The cast keeps characters above 127 from being sign-extended; the multiplication is
            // unsigned and wraps without harm.
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
        return hash ^ text.size();
    };
    // The two texts differ only in case, so lower-casing the second must give the text and the
    // hash of the first.
    const std::string          lower = "hv://svc.grid", upper = "HV://Svc.GRID";
    UrlHandlerManager_Key      assigned;
    UrlHandlerManager_Key      moveAssigned;
    const UrlHandlerManager_Key owned(lower, true);
    // Refers to `upper` without copying, which is fine here because that string lives to the end
    // of the test.
    assigned = UrlHandlerManager_Key::referTo(upper, false);
    moveAssigned = UrlHandlerManager_Key(lower, false);
    UrlHandlerManager_Key source(upper, true);
    UrlHandlerManager_Key moved(std::move(source));
    struct Case {
        const char                  *how;
        // Binding a temporary to this reference in a braced initializer extends its life to that
        // of the array. That holds while Case is a plain aggregate; with a constructor the
        // references would dangle.
        const UrlHandlerManager_Key &key;
        std::string_view             text;
        bool                         host;
    } const cases[] = {
        {"default", UrlHandlerManager_Key(), "", false},
        {"owned", owned, lower, true},
        {"copied", UrlHandlerManager_Key(owned), lower, true},
        {"moved", moved, upper, true},
        {"referred to", UrlHandlerManager_Key::referTo(lower, true), lower, true},
        {"lower-cased, kept", UrlHandlerManager_Key::lowerCased("grid9", false), "grid9", false},
        {"lower-cased, copied", UrlHandlerManager_Key::lowerCased(upper, false), lower, false},
        {"assigned", assigned, upper, false},
        {"move-assigned", moveAssigned, lower, false},
        {"fallback", UrlHandlerManager_Key(std::string_view(), true), "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(c.text, c.key.text());
        EXPECT_EQ(expected(c.text, c.host), c.key.hash());
        EXPECT_EQ(c.key.hash(), std::hash<UrlHandlerManager_Key>()(c.key));
    }
}

// Follows the handler count of one service and checks which service a selection is booked under.
TEST(UrlHandlerManagerTest, ServiceStatistics)
{
    // Declared before the manager, which is given a pointer to it and so must be destroyed first.
    moxst::StatContext root(moxst::StatContextConfiguration("Router"));
    UrlHandlerManager_Configuration config;
    config.statisticsParent = &root;
    UrlHandlerManager manager(config);
    Handler           a("a"), b("b");
    ASSERT_EQ(0, manager.registerHandler(url(&a, "hv://svc")));
    // The slash is dropped, so this is a second handler at the same key and not a second service.
    ASSERT_EQ(0, manager.registerHandler(url(&b, "hv://svc/")));
    ASSERT_EQ(0, manager.registerHandler(domain(&a, "grid")));

    auto stats = manager.serviceStatistics("hv://svc");
    ASSERT_TRUE(stats);
    const char *columns[] = {
        "Handlers", "Sessions", "Session Requests", "Sessionless Requests",
        "Requests", "Responses", "ResponseTime", "UnhandledRequests",
        "FailedRequests", "RetryRequests", "Buffered Requests",
        "Buffered Time"};
    ASSERT_EQ(12, stats->numValues());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(columns[i], stats->valueName(i));
        // Columns 6 and 11, the two times, are the discrete ones.
        EXPECT_EQ(i == 6 || i == 11, stats->value(k_DIRECT, i).isDiscrete())
            << i;
    }
    // Handler a is also registered for the domain "grid", which does not add to the count of a URL
    // service.
    EXPECT_EQ(2, stats->value(k_DIRECT, 0).value());  // URL keys only
    EXPECT_EQ(stats, manager.serviceStatistics("hv://svc"));

    Select s(&manager, "hv://svc/x");
    EXPECT_EQ(stats, s.selection.statistics);
    Select byDomain(&manager, "hv://svc.grid/x");
    EXPECT_EQ(manager.serviceStatistics("hv://svc"),
              byDomain.selection.statistics);
    Select none(&manager, "hv://nobody/x");
    EXPECT_EQ(4, none.rc);
    // A request that nobody takes is booked under the empty service name, not under a name a
    // caller made up.
    EXPECT_EQ(manager.serviceStatistics(""), none.selection.statistics);

    EXPECT_EQ(0, manager.unregisterHandler(url(&b, "hv://svc")));
    EXPECT_EQ(1, stats->value(k_DIRECT, 0).value());
    // Removing a handler altogether must lower the count for the URL keys it held, just as
    // removing a single key did above.
    EXPECT_EQ(0, manager.unregisterAll(&a));
    EXPECT_EQ(0, stats->value(k_DIRECT, 0).value());
}

}  // namespace
