/*
 * Checks which registered resource a selector returns for a list of keys, and what it reports when
 * a key's availability, top priority or score range changes. A test builds a Config, registers
 * descriptions under keys, then compares the id of the chosen resource or the fields left in the
 * Selection. Resources, machine records and recorded reports live in the fixture, while the
 * selectors are locals of the tests. Tests that attach resources to machines therefore unregister
 * them before the selector goes out of scope, because the machine records outlive it. Exact
 * choices within a tied group depend on addresses, so several tests record the first round and
 * compare later picks with it.
 */
#include <moxu_resourceselector.h>

#include <moxu_datacenter.h>
#include <moxu_machinestatemanager.h>
#include <moxu_symbol.h>

#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_severity.h>
#include <kivl_testobserver.h>
#include <kyrh_spookyhasher.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using moxu::Symbol;

// The selector handles these by pointer. The fixture sets id to the index in d_res, so a choice
// can be compared as a plain int.
struct Res {
    int id;
};

typedef moxu::ResourceSelector<Symbol, Res *> Selector;
typedef Selector::Configuration               Config;
typedef Selector::ResourceDescription         Description;
typedef Selector::Selection                   Selection;

// The extremes appear swapped in the reports: a key without scored members has minimum k_MAX and
// maximum k_MIN.
const std::int64_t k_MIN = std::numeric_limits<std::int64_t>::min();
const std::int64_t k_MAX = std::numeric_limits<std::int64_t>::max();

// One availability report.
struct Report {
    // Held as a string copied from the Symbol, so expected values can be written as literals.
    std::string                 key;
    // True when the key gains its first active member, false when it loses its last, and empty
    // when availability did not change.
    std::optional<bool>         transition;
    // The highest priority among the active members, present when it changed. It is also empty in
    // the report that says the key became unavailable.
    std::optional<int>          top;
    // Filled when scoreRangeTracking is on. Minimum and maximum are reported independently, so one
    // can be empty while the other carries a new value.
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;

    // Lets EXPECT_EQ compare whole report vectors, which checks the order of the reports as well
    // as their fields.
    bool operator==(const Report &) const = default;
};

// Used by the test framework when a comparison fails. An empty optional prints as "-", so {"k",
// true, 4, empty, empty} reads "k t=T top=4 min=- max=-".
std::ostream &operator<<(std::ostream &s, const Report &r)
{
    s << r.key << " t=" << (r.transition ? (*r.transition ? "T" : "F") : "-")
      << " top=" << (r.top ? std::to_string(*r.top) : "-")
      << " min=" << (r.min ? std::to_string(*r.min) : "-")
      << " max=" << (r.max ? std::to_string(*r.max) : "-");
    return s;
}

class ResourceSelectorTest : public ::testing::Test {
  protected:
    // The lambda runs when the manager wants the initial state of a machine, not here, so a test
    // can still add an entry to d_initialStates before it first names that machine.
    ResourceSelectorTest()
    : d_machines("local", [this](std::string_view name) {
        // Looking with count first keeps operator[] from inserting an entry for an unlisted name;
        // such machines start in state 0.
        return d_initialStates.count(std::string(name))
                   ? d_initialStates[std::string(name)]
                   : 0;
    })
    {
        for (int i = 0; i < 10; ++i) {
            d_res[i].id = i;
        }
    }

    // A configuration that records the availability reports.
    Config config(int strategy = 0)
    {
        // The callback captures the fixture, and selectors built from this configuration append to
        // the same d_reports. A test that uses two of them must clear the vector in between if it
        // compares the reports.
        Config c;
        c.selectionStrategy            = strategy;
        c.resourceAvailabilityCallback = [this](const Symbol               &key,
                                                std::optional<bool>         t,
                                                std::optional<int>          top,
                                                std::optional<std::int64_t> min,
                                                std::optional<std::int64_t> max) {
            d_reports.push_back(Report{std::string(key.str()), t, top, min, max});
        };
        return c;
    }

    // Builds a description in which omitted parts stay empty. That matters for updates, where an
    // empty priority or load keeps the registered value, and for a null key, which makes an update
    // or removal cover the resource's registrations under whatever key.
    Description desc(int                   resource,
                     const char           *key,
                     std::optional<int>    priority = std::nullopt,
                     std::optional<double> load     = std::nullopt,
                     const char           *machine  = nullptr,
                     int                   dataCenter = 0)
    {
        Description d;
        d.resource = &d_res[resource];
        if (key) {
            d.resourceKey = Symbol(key);
        }
        d.priority   = priority;
        d.load       = load;
        d.dataCenter = dataCenter;
        if (machine) {
            // The record is looked up by name, so resources given the same machine name share one
            // record, and setMachine reaches it by that name too.
            d.machine = d_machines.getMachineState(machine);
        }
        return d;
    }

    // The id chosen for `keys` (-1 when select gives 3), with the selection
    // left in `d_last`.
    int pick(Selector &selector, std::vector<const char *> keys = {"k"})
    {
        // A new Selection per call keeps results of an earlier pick from showing through in
        // unique, vetoed or keyIndex.
        d_last = std::make_unique<Selection>();
        // Stamps rise by one per pick (1, 2, 3, ...), which is what gives the recency strategies
        // an order to compare.
        d_last->stamp = ++d_stamp;
        for (const char *key : keys) {
            d_last->keys.push_back(Symbol(key));
        }
        return pick(selector, d_last.get());
    }

    // Works on a selection filled in by the caller and leaves its stamp alone. A result other than
    // 0 or 3 fails the test but does not stop it, and comes back as -1 like 3 does, so the
    // resource pointer is read just after a success.
    int pick(Selector &selector, Selection *selection)
    {
        const int rc = selector.select(selection);
        EXPECT_TRUE(rc == 0 || rc == 3) << rc;
        return rc == 0 ? selection->resource->id : -1;
    }

    // Tells `selector` that `machine`'s state is now `state`.
    void setMachine(Selector &selector, const char *machine, int state)
    {
        // Sets the state first, then collects the cookies stored in the record for this selector
        // and passes them on. The selector must see the new state when it handles the cookies, so
        // the order matters.
        auto record = d_machines.getMachineState(machine);
        record->setState(state);
        std::pmr::vector<void *> cookies;
        record->cookiesOf(&cookies, &selector);
        selector.machineStateChanged(cookies);
    }

    // Declared ahead of d_machines because the manager's lambda reads it; members are constructed
    // in declaration order and destroyed in reverse.
    std::map<std::string, int>        d_initialStates;
    moxu::MachineStateManager         d_machines;
    // Selectors and selections hold pointers into this array, and tests also exclude or prefer
    // resources by these addresses.
    Res                               d_res[10];
    std::vector<Report>               d_reports;
    // Set by the pick overload that takes keys; the overload that takes a Selection does not touch
    // it.
    std::unique_ptr<Selection>        d_last;
    std::int64_t                      d_stamp = 0;
};

// Pins the result codes: 0 for success, 1 for a resource already registered under that key, 2 for
// a registration that does not exist, 4 for a registration without a key.
TEST_F(ResourceSelectorTest, RegistrationResults)
{
    Selector selector(config());
    EXPECT_EQ(4, selector.registerResource(desc(0, nullptr)));
    EXPECT_EQ(0, selector.registerResource(desc(0, "k", 5)));
    EXPECT_EQ(1, selector.registerResource(desc(0, "k", 9)));
    // Priority 7 lies between 5 and 9, so the next pick shows which one resource 0 holds: with 5
    // resource 1 wins, with 9 resource 0 would.
    EXPECT_EQ(0, selector.registerResource(desc(1, "k", 7)));
    EXPECT_EQ(1, pick(selector))
        << "the refused registration (9) must not replace the first (5)";
    // Removal goes by resource and key, so the missing priority does not matter. The list of
    // removed keys may be null.
    selector.unregisterResource(nullptr, desc(1, "k"));
    EXPECT_EQ(0, pick(selector));
    // Resource 3 was not registered at all and resource 0 is known under "k" alone; both cases
    // give the same code, for updates and for removals.
    EXPECT_EQ(2, selector.updateResource(desc(3, "k", 1)));
    EXPECT_EQ(2, selector.updateResource(desc(0, "other", 1)));
    EXPECT_EQ(2, selector.unregisterResource(nullptr, desc(3, "k")));
    EXPECT_EQ(2, selector.unregisterResource(nullptr, desc(0, "other")));
}

// Adds one resource at a time so that each step changes, or deliberately keeps, the winner.
// Priority is compared first and load breaks ties within a priority.
TEST_F(ResourceSelectorTest, PriorityThenLoadDecide)
{
    Selector selector(config());
    // (resource, priority, load) registrations and the expected choice.
    ASSERT_EQ(0, selector.registerResource(desc(0, "k", 1, 1.5)));
    EXPECT_EQ(0, pick(selector));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1, 1.0)));
    EXPECT_EQ(1, pick(selector)) << "smaller load first";
    ASSERT_EQ(0, selector.registerResource(desc(2, "k", 2, 9.0)));
    EXPECT_EQ(2, pick(selector)) << "higher priority first";
    // Its load of 0.0 is the smallest of the four, yet its priority 0 loses to the 2 of resource
    // 2, so load cannot outweigh priority.
    ASSERT_EQ(0, selector.registerResource(desc(3, "k")));
    EXPECT_EQ(2, pick(selector)) << "no priority or load is (0, 0.0)";
    EXPECT_FALSE(d_last->unique);

    // Moving resource 3 up by an update.
    EXPECT_EQ(0, selector.updateResource(desc(3, "k", 3)));
    EXPECT_EQ(3, pick(selector));
    // If the empty priority were read as 0, resource 2 with priority 2 would win here; it stays at
    // 3 instead.
    EXPECT_EQ(0, selector.updateResource(desc(3, "k", std::nullopt, 0.5)));
    EXPECT_EQ(3, pick(selector)) << "priority kept, load changed";
    // An explicit 0 is a real value, unlike an empty optional, so resource 3 now drops below
    // resource 2.
    EXPECT_EQ(0, selector.updateResource(desc(3, "k", 0)));
    EXPECT_EQ(2, pick(selector));
}

// Members with equal priority and load are handed out in turn by a counter, which starts over
// whenever the group is refreshed.
TEST_F(ResourceSelectorTest, RoundRobinRestartsOnEveryRefresh)
{
    Selector selector(config());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, selector.registerResource(desc(i, "k", 1, 1.0)));
    }
    // Without machines all order hashes are 0: the group is in address
    // order, which is the order of the infos, not of the ids.
    std::vector<int> firstRound;
    // The starting member cannot be predicted, so the first round is recorded and later picks are
    // compared with it.
    for (int i = 0; i < 3; ++i) {
        firstRound.push_back(pick(selector));
    }
    std::vector<int> sorted = firstRound;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<int>{0, 1, 2}), sorted) << "every member once";
    EXPECT_EQ(firstRound[0], pick(selector)) << "then round again";
    EXPECT_EQ(firstRound[1], pick(selector));

    // An update that changes nothing re-sorts and resets the counter.
    EXPECT_EQ(0, selector.updateResource(desc(0, "k")));
    EXPECT_EQ(0, selector.updateResource(desc(1, "k", 1, 1.0)));
    EXPECT_EQ(firstRound[0], pick(selector));
    EXPECT_EQ(firstRound[1], pick(selector));
}

// Registers two resources under two keys so that an operation without a key can be seen to reach
// both groups.
TEST_F(ResourceSelectorTest, UpdateAndRemovalWithoutKeyApplyToEveryKey)
{
    Selector selector(config());
    ASSERT_EQ(0, selector.registerResource(desc(0, "a", 1)));
    ASSERT_EQ(0, selector.registerResource(desc(0, "b", 1)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "a", 2)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "b", 2)));
    EXPECT_EQ(1, pick(selector, {"a"}));
    EXPECT_EQ(1, pick(selector, {"b"}));
    // Priority 3 now beats resource 1's priority 2 under "a" and "b" alike, which turns both picks
    // round.
    EXPECT_EQ(0, selector.updateResource(desc(0, nullptr, 3)));
    EXPECT_EQ(0, pick(selector, {"a"}));
    EXPECT_EQ(0, pick(selector, {"b"}));

    // Receives the keys the resource was removed from. They are sorted before the comparison
    // because their order is not part of what is checked.
    std::vector<Symbol> removed;
    EXPECT_EQ(0, selector.unregisterResource(&removed, desc(0, nullptr)));
    std::vector<std::string> names;
    for (const Symbol &key : removed) {
        names.emplace_back(key.str());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), names);
    EXPECT_EQ(1, pick(selector, {"a"}));
    // The removal without a key already took this registration, so a second removal finds nothing
    // and returns 2.
    EXPECT_EQ(2, selector.unregisterResource(&removed, desc(0, "a")));
}

// Seven successful calls lead to five reports. Registering priority 2 below an existing 4 and
// updating 9 to 9 leave the top priority as it was, so they report nothing.
TEST_F(ResourceSelectorTest, KeySummaryReportsTransitionsAndTopPriority)
{
    Selector selector(config());
    ASSERT_EQ(0, selector.registerResource(desc(0, "k", 4)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 2)));
    ASSERT_EQ(0, selector.registerResource(desc(2, "k", 9)));
    EXPECT_EQ(0, selector.updateResource(desc(2, "k", 9)));   // no change
    std::vector<Symbol> removed;
    // Removing from the top down gives a new top priority each time, 9 to 4 to 2. The last removal
    // reports the loss of the key, with no top priority.
    ASSERT_EQ(0, selector.unregisterResource(&removed, desc(2, "k")));
    ASSERT_EQ(0, selector.unregisterResource(&removed, desc(0, "k")));
    ASSERT_EQ(0, selector.unregisterResource(&removed, desc(1, "k")));
    const std::vector<Report> expected = {
        {"k", true, 4, std::nullopt, std::nullopt},
        {"k", std::nullopt, 9, std::nullopt, std::nullopt},
        {"k", std::nullopt, 4, std::nullopt, std::nullopt},
        {"k", std::nullopt, 2, std::nullopt, std::nullopt},
        {"k", false, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(expected, d_reports);
    EXPECT_EQ(-1, pick(selector)) << "the key entry is gone";
    // With no registrations seen at all, unique is still true; it turns false from the second
    // registration on.
    EXPECT_TRUE(d_last->unique);
}

// With tracking on, scores of members that have a scoring callback form a range that is reported
// along with availability.
TEST_F(ResourceSelectorTest, ScoreRangeTrackingReportsMinimumAndMaximum)
{
    Config c = config();
    c.scoreRangeTracking = true;
    Selector     selector(c);
    std::int64_t score   = 10;
    Description  scored  = desc(0, "k", 1);
    // Captures score by reference, so the test can change what the callback would return after the
    // registration.
    scored.resourceScoringCallback = [&score] { return score; };
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1)));
    ASSERT_EQ(0, selector.registerResource(scored));
    // Resource 0 would now score 30, but registering the next resource reports a new minimum and
    // no new maximum. The range still uses the 10 read when resource 0 was registered.
    score = 30;
    // Priority 0 stays below the current top of 1, so the report carries the score change alone.
    Description other = desc(2, "k", 0);
    other.resourceScoringCallback = [] { return std::int64_t(-5); };
    ASSERT_EQ(0, selector.registerResource(other));
    // Resource 1 has no callback and priority 1. It keeps the key available and the top priority
    // unchanged while the scored members leave, so the next two reports are about the range alone.
    ASSERT_EQ(0, selector.unregisterResource(nullptr, desc(0, "k")));
    ASSERT_EQ(0, selector.unregisterResource(nullptr, desc(2, "k")));
    ASSERT_EQ(0, selector.unregisterResource(nullptr, desc(1, "k")));
    const std::vector<Report> expected = {
        // No member with a scoring callback: the empty range.
        {"k", true, 1, k_MAX, k_MIN},
        {"k", std::nullopt, std::nullopt, 10, 10},
        {"k", std::nullopt, std::nullopt, -5, std::nullopt},
        // Resource 0 goes: only -5 is left.
        {"k", std::nullopt, std::nullopt, std::nullopt, -5},
        // Resource 2 goes: the empty range again.
        {"k", std::nullopt, std::nullopt, k_MAX, k_MIN},
        // The last one goes: unavailable, with no scores.
        {"k", false, std::nullopt, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(expected, d_reports);
}

// In these cases states 0 and 1 keep a resource active while 2, 5 and -1 make it inactive,
// provided the configuration has an action that agrees for the key.
TEST_F(ResourceSelectorTest, MachinesGoingDownFollowInactiveMachineAction)
{
    {
        // Without InactiveMachineAction nothing changes.
        Selector selector(config());
        ASSERT_EQ(0, selector.registerResource(desc(0, "k", 1, 0, "m1")));
        setMachine(selector, "m1", 2);
        EXPECT_EQ(0, pick(selector));
        setMachine(selector, "m1", 0);
        // Detaches the resource from m1's record, which stays in d_machines after this selector is
        // destroyed at the end of the block.
        selector.unregisterResource(nullptr, desc(0, "k"));
    }
    // Drops the reports of the first selector, which wrote to the same vector.
    d_reports.clear();
    Config c = config();
    // Returns true for keys whose resources should go inactive with their machine. Key "j" answers
    // false and so stays selectable on a machine that is down.
    c.inactiveMachineAction = [](const Symbol &key) { return !(key == "j"); };
    Selector selector(c);
    ASSERT_EQ(0, selector.registerResource(desc(0, "k", 1, 0, "m1")));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1, 0, "m2")));
    ASSERT_EQ(0, selector.registerResource(desc(2, "j", 1, 0, "m1")));
    // Resource 1 on m2 keeps "k" available at the same top priority 1, so this change produces no
    // report.
    setMachine(selector, "m1", 2);
    EXPECT_EQ(1, pick(selector)) << "m1's resource is inactive";
    EXPECT_EQ(1, pick(selector));
    EXPECT_EQ(2, pick(selector, {"j"})) << "the action spares key j";
    // Now both members of "k" are inactive, which gives the report of unavailability and makes
    // select return 3.
    setMachine(selector, "m2", -1);
    EXPECT_EQ(-1, pick(selector));
    EXPECT_FALSE(d_last->unique) << "inactive members still count";
    // State 1 brings resource 0 back, and "k" is reported as available again with top priority 1.
    // Resource 1 on m2 remains inactive.
    setMachine(selector, "m1", 1);
    EXPECT_EQ(0, pick(selector));
    const std::vector<Report> expected = {
        {"k", true, 1, std::nullopt, std::nullopt},
        {"j", true, 1, std::nullopt, std::nullopt},
        {"k", false, std::nullopt, std::nullopt, std::nullopt},
        {"k", true, 1, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(expected, d_reports);

    // A machine already down at registration makes the resource inactive.
    d_initialStates["m3"] = 5;
    ASSERT_EQ(0, selector.registerResource(desc(3, "x", 1, 0, "m3")));
    EXPECT_EQ(-1, pick(selector, {"x"}));
    setMachine(selector, "m3", 0);
    EXPECT_EQ(3, pick(selector, {"x"}));

    // Unregistration detaches from the machine records.
    for (int r : {0, 1, 3}) {
        selector.unregisterResource(nullptr, desc(r, nullptr));
    }
    selector.unregisterResource(nullptr, desc(2, nullptr));
    for (const char *m : {"m1", "m2", "m3"}) {
        EXPECT_EQ(0, d_machines.getMachineState(m)->numObservers()) << m;
    }
}

// Members in the selector's own data centre are chosen ahead of the others when enough machines
// are local, both in number and in proportion.
TEST_F(ResourceSelectorTest, DataCentreAwarenessPrefersLocalMembers)
{
    Config c        = config();
    c.dataCenter    = 1;
    c.dcaMinNumber  = 1;
    c.dcaMinRatio   = 0.5;
    Selector selector(c);
    // Local: 0 (m0), 1 (m1); remote: 2 (m2, dc 2); unspecified: 3 (m3).
    ASSERT_EQ(0, selector.registerResource(desc(2, "k", 1, 0, "m2", 2)));
    ASSERT_EQ(0, selector.registerResource(desc(3, "k", 1, 0, "m3", 0)));
    ASSERT_EQ(0, selector.registerResource(desc(0, "k", 1, 0, "m0", 1)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1, 0, "m1", 1)));
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(pick(selector));
    }
    for (int id : seen) {
        EXPECT_TRUE(id == 0 || id == 1) << id;
    }
    // Local ones excluded: the rest of the active members.
    Selection s;
    s.keys.push_back(Symbol("k"));
    s.excluded = {&d_res[0], &d_res[1]};
    const int other = pick(selector, &s);
    EXPECT_TRUE(other == 2 || other == 3) << other;

    // Ratio not met (1 local of 3 machines): awareness off, all in one range.
    Config strict = c;
    // One local machine out of three is about 0.33, below 0.6, so the local member gets no
    // precedence and three picks visit the whole group.
    strict.dcaMinRatio = 0.6;
    Selector plain(strict);
    ASSERT_EQ(0, plain.registerResource(desc(0, "k", 1, 0, "m0", 1)));
    ASSERT_EQ(0, plain.registerResource(desc(2, "k", 1, 0, "m2", 2)));
    ASSERT_EQ(0, plain.registerResource(desc(4, "k", 1, 0, "m4", 3)));
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(pick(plain));
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<int>{0, 2, 4}), ids);
    // Both selectors are attached to the shared machine records and both must let go. Some ids
    // were not registered with one of them; the result is ignored because such a removal does
    // nothing.
    for (Selector *sel : {&selector, &plain}) {
        for (int r : {0, 1, 2, 3, 4}) {
            sel->unregisterResource(nullptr, desc(r, nullptr));
        }
    }
}

// Tests the rule on its own first, then through a selector whose resources share a machine or have
// none.
TEST_F(ResourceSelectorTest, AwarenessCountsMachinesNotResources)
{
    EXPECT_FALSE(moxu::ResourceSelector_Util::isAware(0, 0, 0, 0.0))
        << "0/0 fails";
    // The share is local / (local + remote) and both limits are inclusive. So 1/1 gives 0.5 and
    // passes 0.5, 1/2 gives about 0.33 and fails, 2/2 fails because 2 is below the minimum number
    // 3, and 3/1 passes with exactly 3 and 0.75. A ratio of 0.0 accepts even 0/1.
    const struct {
        int    local, remote, minNumber;
        double ratio;
        bool   aware;
    } cases[] = {
        {1, 0, 0, 0.5, true},  {1, 1, 0, 0.5, true},  {1, 2, 0, 0.5, false},
        {2, 2, 3, 0.1, false}, {3, 1, 3, 0.75, true}, {0, 1, 0, 0.0, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.aware, moxu::ResourceSelector_Util::isAware(
                               c.local, c.remote, c.minNumber, c.ratio))
            << c.local << "/" << c.remote;
    }
    // With DataCenter 0 configured, members of data centre 0 are local.
    Selector selector(config());
    // Resources 0 and 1 share one machine and count once. Resources 2 and 3 have no machine, yet
    // each still adds one to its side, so the tally is 2 local against 1 remote: 2/3 meets the
    // default ratio of 0.5.
    Description shared = desc(0, "k", 1, 0, "same", 0);
    ASSERT_EQ(0, selector.registerResource(shared));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1, 0, "same", 0)));
    ASSERT_EQ(0, selector.registerResource(desc(2, "k", 1, 0, nullptr, 0)));
    ASSERT_EQ(0, selector.registerResource(desc(3, "k", 1, 0, nullptr, 5)));
    std::vector<int> seen;
    // Six picks go round the three local members twice, enough to show that resource 3 is not
    // simply late in the turn.
    for (int i = 0; i < 6; ++i) {
        seen.push_back(pick(selector));
    }
    EXPECT_EQ(0, std::count(seen.begin(), seen.end(), 3))
        << "two local machines, one remote: the remote one waits";
    for (int r = 0; r < 4; ++r) {
        selector.unregisterResource(nullptr, desc(r, nullptr));
    }
}

// Strategy 0x04 takes the smallest score and 0x08 the largest. Equal scores are shared out in
// turn.
TEST_F(ResourceSelectorTest, SmallestScoreAlternatesBetweenTies)
{
    Selector    selector(config(0x04));
    std::int64_t scores[3] = {5, 3, 3};
    for (int i = 0; i < 3; ++i) {
        Description d = desc(i, "k", 1);
        // The index is captured by value because it changes with the loop; scores is captured by
        // reference and outlives the picks.
        d.resourceScoringCallback = [&scores, i] { return scores[i]; };
        ASSERT_EQ(0, selector.registerResource(d));
    }
    // Which of the two tied resources comes first depends on the group's order, so the test
    // accepts either and then requires the other one next.
    const int first  = pick(selector);
    const int second = pick(selector);
    EXPECT_TRUE(first == 1 || first == 2) << first;
    EXPECT_TRUE(second == 1 || second == 2) << second;
    EXPECT_NE(first, second) << "round robin breaks the tie";
    EXPECT_EQ(first, pick(selector));

    // The largest score with the opposite strategy; bounds reject.
    Selector largest(config(0x08));
    for (int i = 0; i < 3; ++i) {
        Description d = desc(i, "k", 1);
        d.resourceScoringCallback = [&scores, i] { return scores[i]; };
        ASSERT_EQ(0, largest.registerResource(d));
    }
    EXPECT_EQ(0, pick(largest));
    Selection bounded;
    bounded.keys.push_back(Symbol("k"));
    // The score of 5 lies above the limit, so resource 0 drops out and the largest remaining score
    // is the 3 shared by resources 1 and 2.
    bounded.maximumScore = 4;
    const int capped = pick(largest, &bounded);
    EXPECT_TRUE(capped == 1 || capped == 2) << capped;
    // Together with the maximum this leaves 4 as the one acceptable score. The 5 is too large and
    // the 3s too small, so select returns 3.
    bounded.minimumScore = 4;
    EXPECT_EQ(-1, pick(largest, &bounded)) << "no score within [4, 4]";
}

// Strategy 0x02 prefers the member with the oldest stamp and 0x01 the one with the newest. The
// stamps come from pick, which raises them with each call.
TEST_F(ResourceSelectorTest, RecencyStrategiesCompareTheStamps)
{
    Selector most(config(0x01));
    Selector least(config(0x02));
    for (Selector *s : {&most, &least}) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(0, s->registerResource(desc(i, "k", 1)));
        }
    }
    // Least recently selected walks through all three, then repeats.
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        order.push_back(pick(least));
    }
    EXPECT_NE(order[0], order[1]);
    EXPECT_NE(order[1], order[2]);
    EXPECT_NE(order[0], order[2]);
    EXPECT_EQ(order[0], order[3]);
    EXPECT_EQ(order[1], order[4]);
    // Most recently selected sticks to its first choice.
    const int first = pick(most);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first, pick(most));
    }
}

// With strategy 0x10 the members are arranged by the hash of their machine. A request starts at
// the first member whose hash is not below its own, and wraps to the lowest hash when there is
// none.
TEST_F(ResourceSelectorTest, HashWindowsStartAtTheRequestHash)
{
    // Four machines; their order hashes sort the group.
    const char *names[4] = {"wa", "wb", "wc", "wd"};
    // Pairs of order hash and resource id. Sorted, they mirror the order inside the group, so
    // positions here can serve as expected results.
    std::vector<std::pair<std::uint32_t, int>> byHash;
    Selector selector(config(0x10));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, selector.registerResource(desc(i, "k", 1, 0, names[i])));
        // Uses the same strategy value as the selector, so that both sides work with the same
        // hashes.
        byHash.emplace_back(moxu::ResourceSelector_Util::orderHash(
                                0x10, d_machines.getMachineState(names[i]).get()),
                            i);
    }
    std::sort(byHash.begin(), byHash.end());
    // Adding 1 to a member's hash moves the start to the next member, given that the four hashes
    // differ. For the highest hash the sum may wrap to 0, which also leads to the first member.
    const struct {
        std::uint32_t hash;
        double        fraction;
        int           expected;   // index into byHash
    } cases[] = {
        {0, 1.0, 0},
        {byHash[1].first, 1.0, 1},
        {byHash[1].first + 1, 1.0, 2},
        {byHash[3].first + 1, 1.0, 0},   // above every hash: the first
        {byHash[2].first, 0.0, 2},       // empty first window
        {byHash[2].first, 0.25, 2},
    };
    for (const auto &c : cases) {
        // An update that changes nothing still resets the round-robin counter. Without it a window
        // of all four members would continue from the previous turn, and the pick would not be the
        // window's first member.
        ASSERT_EQ(0, selector.updateResource(desc(0, "k")));   // counter 0
        Selection s;
        s.keys.push_back(Symbol("k"));
        s.hash           = c.hash;
        s.windowFraction = c.fraction;
        EXPECT_EQ(byHash[std::size_t(c.expected)].second, pick(selector, &s))
            << c.hash << " " << c.fraction;
    }
    // A window of half the range wraps round and falls back to the rest.
    ASSERT_EQ(0, selector.updateResource(desc(0, "k")));
    Selection s;
    s.keys.push_back(Symbol("k"));
    // Half of four members is a window of two, positions 3 and 0 after wrapping. Both are
    // excluded, so the search moves on to positions 1 and 2 and takes the first of them.
    s.hash           = byHash[3].first;
    s.windowFraction = 0.5;
    s.excluded = {&d_res[byHash[3].second], &d_res[byHash[0].second]};
    EXPECT_EQ(byHash[1].second, pick(selector, &s)) << "second window";
    for (int i = 0; i < 4; ++i) {
        selector.unregisterResource(nullptr, desc(i, nullptr));
    }
    // The size is rounded up and kept between 0 and the group size: 4 * 0.25 = 1 stays 1, 4 * 0.26
    // = 1.04 becomes 2, 7.0 is cut to 4 and -1.0 to 0.
    EXPECT_EQ(1u, moxu::ResourceSelector_Util::windowSize(4, 0.25));
    EXPECT_EQ(2u, moxu::ResourceSelector_Util::windowSize(4, 0.26));
    EXPECT_EQ(4u, moxu::ResourceSelector_Util::windowSize(4, 7.0));
    EXPECT_EQ(0u, moxu::ResourceSelector_Util::windowSize(4, -1.0));
}

TEST_F(ResourceSelectorTest, MachineHashIsSpookyOverTheNameAlone)
{
    auto          machine = d_machines.getMachineState("host-7");
    // The hash function takes its two seeds from these variables and writes the result back into
    // them. The values 1 and 2 are thus part of the expected hash, and changing them would reorder
    // groups sorted by it.
    std::uint64_t h1      = 1;
    std::uint64_t h2      = 2;
    // The length 6 leaves out the terminating null. The order hash is the low 32 bits of the first
    // result word.
    kyrh::SpookyHasher::hash128("host-7", 6, &h1, &h2);
    EXPECT_EQ(std::uint32_t(h1),
              moxu::ResourceSelector_Util::orderHash(0, machine.get()));
    // Without a machine the hash is 0, so such members tie and fall back on another order.
    EXPECT_EQ(0u, moxu::ResourceSelector_Util::orderHash(0x10, nullptr));
}

// Key "a" comes first in the list and holds resource 0, which is what a selection without a usable
// preference returns. The other results can come about only through the preferred resource.
TEST_F(ResourceSelectorTest, PreferredResourceComesFirst)
{
    Selector selector(config());
    ASSERT_EQ(0, selector.registerResource(desc(0, "a", 9)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "b", 1)));
    bool        allow = true;
    Description vetoable = desc(2, "b", 0);
    // Reads allow by reference, so each case below can switch the veto without registering again.
    vetoable.resourcePreSelectionCallback = [&allow] { return allow; };
    ASSERT_EQ(0, selector.registerResource(vetoable));

    // (preferred, strict, allow) -> (result, resource, key index, unique,
    // vetoed)
    const struct {
        // A preferred resource wins even with a lower priority and under a later key. When it is
        // vetoed, strictPreferred decides: with it the result is 3, without it the normal
        // selection takes over and vetoed stays set. For an unregistered one strict has no effect,
        // so the last case still finds resource 0.
        int  preferred;
        bool strict;
        bool allow;
        int  result;
        int  resource;
        int  keyIndex;
        bool unique;
        bool vetoed;
    } cases[] = {
        {2, false, true, 0, 2, 1, false, false},
        {1, false, true, 0, 1, 1, false, false},
        {2, true, false, 3, -1, 7, false, true},
        {2, false, false, 0, 0, 0, false, true},
        {5, true, true, 0, 0, 0, false, false},   // not registered
    };
    for (const auto &c : cases) {
        allow = c.allow;
        Selection s;
        s.keys            = {Symbol("a"), Symbol("b")};
        s.preferred       = &d_res[c.preferred];
        s.strictPreferred = c.strict;
        // No valid index for two keys, so finding 7 afterwards shows that a failed selection left
        // the field alone.
        s.keyIndex        = 7;
        s.stamp           = 1000 + c.preferred;
        EXPECT_EQ(c.result, selector.select(&s)) << c.preferred;
        EXPECT_EQ(c.resource, s.resource ? s.resource->id : -1) << c.preferred;
        EXPECT_EQ(c.keyIndex, s.keyIndex) << c.preferred;
        EXPECT_EQ(c.unique, s.unique) << c.preferred;
        EXPECT_EQ(c.vetoed, s.vetoed) << c.preferred;
    }
}

// Selections through preferred must record their stamp just as ordinary ones do, or the recency
// strategies would compare outdated values.
TEST_F(ResourceSelectorTest, TheStampIsStoredOnEveryPath)
{
    // The recency strategy sees the stamps of preferred selections too.
    Selector selector(config(0x01));
    ASSERT_EQ(0, selector.registerResource(desc(0, "k", 1)));
    ASSERT_EQ(0, selector.registerResource(desc(1, "k", 1)));
    Selection s;
    s.keys      = {Symbol("k")};
    s.preferred = &d_res[0];
    s.stamp     = 50;
    ASSERT_EQ(0, selector.select(&s));
    s.preferred = &d_res[1];
    s.stamp     = 60;
    ASSERT_EQ(0, selector.select(&s));
    // This pick brings stamp 1, but the choice is made by the stored stamps 50 and 60, so resource
    // 1 wins.
    EXPECT_EQ(1, pick(selector)) << "stamp 60 is the most recent";
}

TEST_F(ResourceSelectorTest, NoKeysOrNothingSelectableGivesThree)
{
    Selector selector(config());
    Selection none;
    // An arbitrary value, to show that a selection without success does not write keyIndex.
    none.keyIndex = 4;
    EXPECT_EQ(3, selector.select(&none));
    EXPECT_TRUE(none.unique);
    EXPECT_EQ(4, none.keyIndex);
    EXPECT_EQ(nullptr, none.resource);

    Description vetoed = desc(0, "k", 1);
    vetoed.resourcePreSelectionCallback = [] { return false; };
    ASSERT_EQ(0, selector.registerResource(vetoed));
    // The unknown key adds nothing to the count. The vetoed member of "k" does count, which makes
    // one registration seen and keeps unique true.
    EXPECT_EQ(-1, pick(selector, {"missing", "k"}));
    EXPECT_TRUE(d_last->vetoed);
    EXPECT_TRUE(d_last->unique);
    ASSERT_EQ(0, selector.registerResource(desc(1, "j", 1)));
    // Keys are tried in order. The member of "k" is vetoed, so "j" at index 1 supplies the result;
    // vetoed remains set and the two registrations make unique false.
    EXPECT_EQ(1, pick(selector, {"k", "j"}));
    EXPECT_EQ(1, d_last->keyIndex);
    EXPECT_FALSE(d_last->unique);
    EXPECT_TRUE(d_last->vetoed);
    EXPECT_EQ(1, pick(selector, {"j"}));
    EXPECT_TRUE(d_last->unique) << "one registration seen";
}

// Follows the reference count of a companion to show who holds it: the registration keeps one
// reference, and a selection adds one for as long as it lives.
TEST_F(ResourceSelectorTest, TheCompanionComesBackAsAReference)
{
    Selector              selector(config());
    std::shared_ptr<void> companion = std::make_shared<int>(41);
    Description           d         = desc(0, "k");
    d.companion                     = companion;
    ASSERT_EQ(0, selector.registerResource(d));
    ASSERT_EQ(0, selector.registerResource(desc(1, "j")));
    // Gives up the description's own copy, so that the counts below cover just the local pointer,
    // the selector and the selection.
    d.companion.reset();
    {
        Selection s;
        s.keys = {Symbol("k")};
        ASSERT_EQ(0, selector.select(&s));
        ASSERT_TRUE(s.companion);
        EXPECT_EQ(41, *static_cast<int *>(s.companion.get()));
        EXPECT_EQ(3, companion.use_count()) << "ours, the info's, the selection's";
        Selection t;
        t.keys = {Symbol("j")};
        ASSERT_EQ(0, selector.select(&t));
        EXPECT_FALSE(t.companion);
    }
    // Leaving the block destroyed the selection and with it the third reference.
    EXPECT_EQ(2, companion.use_count());

    // Asked for as a shared pointer: the same object, one reference, and
    // the managed companion left as it was; none for a registration without.
    Selection s;
    // Makes select fill sharedCompanion and leave companion empty, so there is again one extra
    // reference rather than two.
    s.shareCompanion = true;
    s.keys           = {Symbol("k")};
    ASSERT_EQ(0, selector.select(&s));
    EXPECT_EQ(companion, s.sharedCompanion);
    EXPECT_FALSE(s.companion);
    EXPECT_EQ(3, companion.use_count());
    s.sharedCompanion.reset();
    s.keys = {Symbol("j")};
    ASSERT_EQ(0, selector.select(&s));
    EXPECT_FALSE(s.sharedCompanion);
    EXPECT_EQ(2, companion.use_count());
}

// The optional second argument of updateResource receives the companion of the updated
// registration. The two companions are told apart by address.
TEST_F(ResourceSelectorTest, AnUpdateHandsBackTheCompanion)
{
    Selector              selector(config());
    std::shared_ptr<void> first  = std::make_shared<int>(1);
    std::shared_ptr<void> second = std::make_shared<int>(2);
    Description           a      = desc(0, "a");
    a.companion                  = first;
    Description b                = desc(0, "b");
    b.companion                  = second;
    ASSERT_EQ(0, selector.registerResource(a));
    ASSERT_EQ(0, selector.registerResource(b));
    ASSERT_EQ(0, selector.registerResource(desc(1, "a")));

    std::shared_ptr<void> out;
    EXPECT_EQ(0, selector.updateResource(desc(0, "b", 4), &out));
    EXPECT_EQ(second, out);
    // Nothing is changed by this update, yet the companion is still handed back.
    EXPECT_EQ(0, selector.updateResource(desc(0, "a"), &out));
    EXPECT_EQ(first, out);

    // Without a key every registration is visited; the last one's stays.
    out.reset();
    // Resource 0 has a registration under "a" and one under "b". The order of the visits is not
    // fixed here, so either companion is accepted.
    EXPECT_EQ(0, selector.updateResource(desc(0, nullptr, 2), &out));
    EXPECT_TRUE(out == first || out == second);

    // None for a registration without one; unchanged when not registered.
    EXPECT_EQ(0, selector.updateResource(desc(1, "a"), &out));
    EXPECT_FALSE(out);
    out = first;
    // A failed update must not touch out, whether the resource lacks this key or is not registered
    // at all.
    EXPECT_EQ(2, selector.updateResource(desc(1, "b"), &out));
    EXPECT_EQ(2, selector.updateResource(desc(5, nullptr), &out));
    EXPECT_EQ(first, out);
    EXPECT_EQ(0, selector.updateResource(desc(0, "a")));   // no out: fine
}

TEST_F(ResourceSelectorTest, PrintsAndLogsAsOneLine)
{
    // Names the data centres 1 and 2, which the messages below show in capitals as NYC and LDN.
    // The names are set through a static call and are put back to empty at the end, so that they
    // do not carry over to other tests.
    moxu::DataCenter::setSiteNames("nyc", "ldn", "");
    kivl_TestObserver               observer;
    kivl_LoggerManagerConfiguration levels;
    // Lets records down to TRACE through to the observer. The manager has to exist before the
    // selector, whose constructor already logs.
    levels.setDefaultThresholdLevels(kivl_Severity::e_TRACE,
                                     kivl_Severity::e_TRACE, 0, 0);
    kivl_LoggerManager manager(&observer, levels);

    Config c = config();
    c.localHostname = "box";
    c.dataCenter    = 2;
    Selector selector(c);
    ASSERT_EQ(4, selector.registerResource(desc(0, nullptr)));
    Description d = desc(0, "k", 3, 1.5, "m1", 1);
    d.resourceScoringCallback = [] { return std::int64_t(1); };
    ASSERT_EQ(0, selector.registerResource(d));

    std::vector<kivl_TestObserver::Publication> logged = observer.publications();
    // One record for the creation, one for each of the two registration attempts and one for the
    // insertion. The attempt refused with 4 is logged too, but inserts nothing. The entries are
    // indexed below, so a wrong count ends the test here.
    ASSERT_EQ(4u, logged.size());
    EXPECT_EQ("MOX.U", logged[0].category);
    EXPECT_EQ(kivl_Severity::e_INFO, logged[0].severity);
    EXPECT_EQ("Created ResourceSelector with configuration: "
              "[ LocalHostname = \"box\" InactiveMachineAction = \"Not "
              "Provided\" ResourceAvailibilityCallback = \"Provided\" "
              "DataCenter = LDN DcaMinNumber = 0 DcaMinRatio = 0.5 "
              "MachineStateObserverPriority = 0 SelectionStrategy = 0 ]",
              logged[0].message);
    EXPECT_EQ(kivl_Severity::e_DEBUG, logged[1].severity);
    EXPECT_EQ("Register Resource: [ ResourceKey = \"NULL\" Machine = \"NULL\" "
              "DataCenter = UNSPECIFIED Priority = \"NULL\" Load = \"NULL\" "
              "ResourcePreSelectionCallback = \"Not Provided\" "
              "ResourceScoringCallback = \"Not Provided\" ]",
              logged[1].message);
    EXPECT_EQ("Register Resource: [ ResourceKey = k Machine = m1 "
              "DataCenter = NYC Priority = 3 Load = 1.5 "
              "ResourcePreSelectionCallback = \"Not Provided\" "
              "ResourceScoringCallback = \"Provided\" ]",
              logged[2].message);
    EXPECT_EQ(kivl_Severity::e_TRACE, logged[3].severity);
    // The node's address differs from run to run, so the text before and after it is checked
    // separately.
    EXPECT_EQ(0u, logged[3].message.find("Inserting node 0x"));
    EXPECT_NE(std::string::npos,
              logged[3].message.find(" with Key = 'k', Priority = 3, Load = 1.5"));

    std::ostringstream out;
    d.print(out, 3, 4);
    // "Register Resource: " is 19 characters long; what follows must be exactly what print writes.
    EXPECT_EQ(logged[2].message.substr(19), out.str())
        << "level and spacing are ignored";
    selector.unregisterResource(nullptr, desc(0, nullptr));
    moxu::DataCenter::setSiteNames("", "", "");
}

// Four threads select from two selectors at once, one using round robin and one using the least
// recent stamp. Failures are checked for both, the distribution for the first.
TEST_F(ResourceSelectorTest, ConcurrentSelectionsShareTheGroup)
{
    Selector selector(config());
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, selector.registerResource(desc(i, "k", 1)));
    }
    Selector scored(config(0x02));
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, scored.registerResource(desc(i, "k", 1)));
    }
    const int              threads = 4;
    const int              rounds  = 200;
    // Holds the workers until all four have arrived, so that their selections overlap as much as
    // possible.
    std::latch             start(threads);
    std::atomic<int>       counts[4] = {};
    std::atomic<int>       failures(0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread index is captured by value because the loop goes on changing it; the rest is
        // shared by reference and outlives the workers, which are joined below.
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < rounds; ++i) {
                for (Selector *s : {&selector, &scored}) {
                    Selection selection;
                    selection.keys  = {Symbol("k")};
                    // Gives each selection of a selector its own stamp: thread 0 uses 0 to 199,
                    // thread 1 uses 200 to 399, and so on.
                    selection.stamp = t * rounds + i;
                    if (s->select(&selection) != 0) {
                        ++failures;
                    }
                    else if (s == &selector) {
                        ++counts[selection.resource->id];
                    }
                }
            }
        });
    }
    // The counters are read after the joins, when no worker can still be adding to them.
    for (std::thread &worker : workers) {
        worker.join();
    }
    EXPECT_EQ(0, failures.load());
    for (auto &count : counts) {
        // 4 * 200 = 800 selections over 4 members make exactly 200 each, however the threads
        // interleave. A counter step lost or taken twice would upset the equality.
        EXPECT_EQ(threads * rounds / 4, count.load())
            << "round robin shares the selections out evenly";
    }
}

}  // namespace
