#include <ryhqiv_arraysource.h>

#include <ryhqiv_testarraysource.t.h>

#include <kyrma_defaultallocator.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace ryhqiv_arraysource_t {
namespace {

using ryhqiv::ArraySource;
using ryhqiv::ArraySourceListeners;

// Records what it hears into a shared log; runs `d_action` on each call.
class Recorder : public ryhqiv::ArraySource_Listener {
  public:
    Recorder(std::string name, std::vector<std::string> *log)
    : d_name(std::move(name))
    , d_log_p(log)
    {
    }

    void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override
    {
        hear("changed " + std::to_string(first) + "+" + std::to_string(count));
    }
    void sourceDestroyed(ArraySource *) override { hear("destroyed"); }
    void rowsInserted(ArraySource *, std::uint32_t, std::uint32_t) override
    {
        hear("inserted");
    }
    bool rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t) override
    {
        hear("removed");
        return d_leaveOnRemoval;
    }
    void rowsMoved(ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override
    {
        hear("moved");
    }

    std::function<void()> d_action;
    bool                  d_leaveOnRemoval = false;

  private:
    void hear(const std::string &what)
    {
        d_log_p->push_back(d_name + ": " + what);
        if (d_action) {
            d_action();
        }
    }

    std::string               d_name;
    std::vector<std::string> *d_log_p;
};

TEST(ArraySourceListenersTest, ListenersAreToldInOrderOnce)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    ArraySourceListeners     listeners;
    listeners.add(&a);
    listeners.add(&b);
    listeners.add(&a);
    EXPECT_EQ(2u, listeners.size());
    listeners.valuesChanged(nullptr, 3, 2);
    EXPECT_EQ((std::vector<std::string>{"a: changed 3+2", "b: changed 3+2"}), log);
    listeners.remove(&a);
    listeners.remove(&a);
    EXPECT_FALSE(listeners.contains(&a));
    EXPECT_EQ(1u, listeners.size());
}

TEST(ArraySourceListenersTest, ChangesDuringANotificationWaitForItsEnd)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log), c("c", &log);
    ArraySourceListeners     listeners;
    listeners.add(&a);
    listeners.add(&b);
    // a removes b (not told any more) and adds c (told from the next
    // notification on); a nested notification does not compact.
    bool nested = false;
    a.d_action  = [&] {
        listeners.remove(&b);
        listeners.add(&c);
        if (!nested) {
            nested = true;
            listeners.rowsInserted(nullptr, 0, 1);
            EXPECT_EQ(2u, listeners.size());
        }
    };
    listeners.rowsMoved(nullptr, 0, 1, 2, 0, 3);
    EXPECT_EQ((std::vector<std::string>{"a: moved", "a: inserted", "c: inserted"}),
              log);
    a.d_action = nullptr;
    log.clear();
    listeners.valuesChanged(nullptr, 0, 1);
    EXPECT_EQ((std::vector<std::string>{"a: changed 0+1", "c: changed 0+1"}), log);
}

TEST(ArraySourceListenersTest, ARemovalAnsweredTrueDropsTheListener)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    a.d_leaveOnRemoval = true;
    ArraySourceListeners listeners;
    listeners.add(&a);
    listeners.add(&b);
    listeners.rowsRemoved(nullptr, 0, 1);
    EXPECT_EQ(1u, listeners.size());
    EXPECT_FALSE(listeners.contains(&a));
    log.clear();
    listeners.rowsRemoved(nullptr, 0, 1);
    EXPECT_EQ((std::vector<std::string>{"b: removed"}), log);
}

TEST(ArraySourceListenersTest, DestructionTellsEveryListenerOnce)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    auto                    *source = new ryhqiv::TestArraySource;
    source->addListener(&a);
    source->addListener(&b);
    a.d_action = [&] { source->removeListener(&b); };   // no effect any more
    delete source;
    EXPECT_EQ((std::vector<std::string>{"a: destroyed", "b: destroyed"}), log);
}

// The plain list the indexed one must agree with: every listener asked in
// order of addition, removals during a notification left as holes.
class PlainListeners {
  public:
    typedef ryhqiv::ArraySource_Listener Listener;

    void add(Listener *listener)
    {
        if (std::find(d_list.begin(), d_list.end(), listener) == d_list.end()) {
            d_list.push_back(listener);
        }
    }
    void remove(Listener *listener)
    {
        const auto found = std::find(d_list.begin(), d_list.end(), listener);
        if (found != d_list.end()) {
            *found = nullptr;
        }
        compact();
    }
    std::size_t size() const
    {
        return std::size_t(std::count_if(d_list.begin(), d_list.end(),
                                         [](Listener *l) { return l != nullptr; }));
    }
    template <class NOTIFY>
    void each(NOTIFY notify)
    {
        ++d_depth;
        const std::size_t count = d_list.size();
        for (std::size_t i = 0; i < count && i < d_list.size(); ++i) {
            if (d_list[i] && notify(d_list[i])) {
                d_list[i] = nullptr;
            }
        }
        --d_depth;
        compact();
    }

  private:
    void compact()
    {
        if (!d_depth) {
            d_list.erase(std::remove(d_list.begin(), d_list.end(), nullptr), d_list.end());
        }
    }

    std::vector<Listener *> d_list;
    unsigned                d_depth = 0;
};

// One side of the comparison: listeners that follow one row each (or
// none), whose notifications now and then add or remove others, or start
// a nested value change, as the random stream says.
struct World {
    struct Follower : ryhqiv::ArraySource_Listener {
        World        *world = nullptr;
        int           id    = 0;
        std::uint32_t row   = 0;

        void watch(bool one) { watchElement(one ? &row : nullptr); }

        void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override
        {
            if (watchedElement() && (row < first || row - first >= count)) {
                return;   // as promised: nothing
            }
            world->hear(id, "changed " + std::to_string(first) + "+" +
                                std::to_string(count));
        }
        void sourceDestroyed(ArraySource *) override { world->hear(id, "destroyed"); }
        void rowsInserted(ArraySource *, std::uint32_t position, std::uint32_t count) override
        {
            row += row >= position ? count : 0;
            world->hear(id, "inserted");
        }
        bool rowsRemoved(ArraySource *, std::uint32_t position, std::uint32_t count) override
        {
            world->hear(id, "removed");
            if (row < position) {
                return false;
            }
            if (row - position < count) {
                return true;
            }
            row -= count;
            return false;
        }
        void rowsMoved(ArraySource *, std::uint32_t from, std::uint32_t count,
                       std::uint32_t to, std::uint32_t, std::uint32_t) override
        {
            if (row >= from && row - from < count) {
                row = row - from + to;
            }
            world->hear(id, "moved");
        }
    };

    World(bool indexed, unsigned seed, int count)
    : indexed(indexed)
    , random(seed)
    , followers(std::size_t(count))
    {
        for (int i = 0; i < count; ++i) {
            followers[std::size_t(i)].world = this;
            followers[std::size_t(i)].id    = i;
        }
    }

    void add(int id)
    {
        if (indexed) {
            fast.add(&followers[std::size_t(id)]);
        }
        else {
            plain.add(&followers[std::size_t(id)]);
        }
    }
    void remove(int id)
    {
        if (indexed) {
            fast.remove(&followers[std::size_t(id)]);
        }
        else {
            plain.remove(&followers[std::size_t(id)]);
        }
    }
    void changed(std::uint32_t first, std::uint32_t count)
    {
        if (indexed) {
            fast.valuesChanged(nullptr, first, count);
        }
        else {
            plain.each([&](Listener *l) { l->valuesChanged(nullptr, first, count); return false; });
        }
    }
    // The runs told together, each followed by "told <i>": the indexed
    // list in one call, the plain one a run at a time.
    void changedRows(const std::vector<ryhqiv::ArraySourceRows> &runs)
    {
        if (indexed) {
            const ryhqiv::ArraySourceRowsTold after{&World::told, this};
            fast.valuesChangedRows(nullptr, runs.data(), runs.size(), &after);
            return;
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            changed(runs[i].first, runs[i].count);
            told(this, i);
        }
    }
    static void told(void *world, std::size_t run)
    {
        static_cast<World *>(world)->log.push_back("told " + std::to_string(run));
    }
    // A few runs of a few rows each, from `random`.
    template <class RANDOM>
    static std::vector<ryhqiv::ArraySourceRows> someRuns(RANDOM &random, unsigned rows)
    {
        std::vector<ryhqiv::ArraySourceRows> runs(1 + random() % 6);
        for (ryhqiv::ArraySourceRows &run : runs) {
            run = {std::uint32_t(random() % rows), 1 + std::uint32_t(random() % 2)};
        }
        return runs;
    }
    void inserted(std::uint32_t position, std::uint32_t count)
    {
        if (indexed) {
            fast.rowsInserted(nullptr, position, count);
        }
        else {
            plain.each([&](Listener *l) { l->rowsInserted(nullptr, position, count); return false; });
        }
    }
    void removed(std::uint32_t position, std::uint32_t count)
    {
        if (indexed) {
            fast.rowsRemoved(nullptr, position, count);
        }
        else {
            plain.each([&](Listener *l) { return l->rowsRemoved(nullptr, position, count); });
        }
    }
    void moved(std::uint32_t from, std::uint32_t count, std::uint32_t to)
    {
        if (indexed) {
            fast.rowsMoved(nullptr, from, count, to, 0, 0);
        }
        else {
            plain.each([&](Listener *l) { l->rowsMoved(nullptr, from, count, to, 0, 0); return false; });
        }
    }
    std::size_t size() const { return indexed ? fast.size() : plain.size(); }

    void hear(int id, const std::string &what)
    {
        log.push_back(std::to_string(id) + ": " + what);
        const unsigned roll = unsigned(random() % 100);
        const int      other = int(random() % followers.size());
        if (roll < 6) {
            remove(other);
        }
        else if (roll < 12) {
            add(other);
        }
        else if (roll < 14 && depth < 3) {
            ++depth;
            changed(std::uint32_t(random() % 40), 1 + std::uint32_t(random() % 3));
            --depth;
        }
        else if (roll < 16 && depth < 3 && batches) {
            ++depth;
            changedRows(someRuns(random, 40));
            --depth;
        }
    }

    typedef ryhqiv::ArraySource_Listener Listener;

    bool                     indexed;
    std::minstd_rand         random;
    std::vector<Follower>    followers;
    ArraySourceListeners     fast;
    PlainListeners           plain;
    std::vector<std::string> log;
    int                      depth   = 0;
    bool                     batches = false;   // notifications start runs told together
};

// How many followers, one in how many watching no row, over how many rows,
// with how many seeds:
// mostly watched lists with long chains or few broad listeners reach the
// short walk of a one-row change and its fall-back when it gathers many;
// a handful of followers leave the list empty often, with its index made
// stale by structural changes while nobody listened.
struct Shape {
    int      followers;
    unsigned broadOneIn;
    unsigned rows;
    unsigned seeds;
};

TEST(ArraySourceListenersTest, IndexedNotificationsMatchThePlainList)
{
    const Shape shapes[] = {{120, 5, 50, 40}, {60, 12, 50, 12}, {200, 40, 8, 12},
                            {40, 8, 3, 12}, {30, 1000, 2, 12}, {3, 2, 4, 40}};
    for (const Shape &shape : shapes) {
        for (unsigned seed = 1; seed <= shape.seeds; ++seed) {
            World indexed(true, seed, shape.followers), plain(false, seed, shape.followers);
            std::minstd_rand script(seed * 7919);
            for (World *world : {&indexed, &plain}) {
                std::minstd_rand setup(seed);
                for (World::Follower &follower : world->followers) {
                    follower.row = std::uint32_t(setup() % shape.rows);
                    follower.watch(setup() % shape.broadOneIn != 0);
                }
            }
            for (int step = 0; step < 300; ++step) {
                const unsigned op = unsigned(script() % 100);
                const unsigned a  = unsigned(script() % 50);
                const unsigned b  = 1 + unsigned(script() % (op < 60 ? 3 : 40));
                const unsigned c  = unsigned(script() % 50);
                const int      id = int(script() % unsigned(shape.followers));
                for (World *world : {&indexed, &plain}) {
                    if (op < 25) {
                        world->add(id);
                    }
                    else if (op < 35) {
                        world->remove(id);
                    }
                    else if (op < 80) {
                        world->changed(a % shape.rows, b);
                    }
                    else if (op < 88) {
                        world->inserted(a, b % 4);
                    }
                    else if (op < 95) {
                        world->removed(a, b % 3);
                    }
                    else {
                        world->moved(a, b % 5, c);
                    }
                }
                ASSERT_EQ(plain.log, indexed.log)
                    << "shape " << shape.followers << "/" << shape.broadOneIn << "/"
                    << shape.rows << ", seed " << seed << ", step " << step;
                ASSERT_EQ(plain.size(), indexed.size())
                    << "seed " << seed << ", step " << step;
            }
        }
    }
}

// Runs told together reach the listeners as the runs told one at a time,
// each followed by its "told" in the same place, while notifications add
// and remove listeners, change values and tell runs of their own.  The
// shapes with one or two followers that watch no row keep the list at one
// listener hearing every change most of the time: the case told in one
// call, and its return to one run at a time when the list changes.
TEST(ArraySourceListenersTest, RunsToldTogetherMatchRunsToldInTurn)
{
    const Shape shapes[] = {{1, 1, 6, 30}, {2, 1, 6, 60}, {3, 2, 4, 40}, {40, 8, 3, 12},
                            {120, 5, 50, 10}};
    for (const Shape &shape : shapes) {
        for (unsigned seed = 1; seed <= shape.seeds; ++seed) {
            World indexed(true, seed, shape.followers), plain(false, seed, shape.followers);
            std::minstd_rand script(seed * 104729);
            for (World *world : {&indexed, &plain}) {
                world->batches = true;
                std::minstd_rand setup(seed);
                for (World::Follower &follower : world->followers) {
                    follower.row = std::uint32_t(setup() % shape.rows);
                    follower.watch(setup() % shape.broadOneIn != 0);
                }
            }
            std::size_t together = 0;   // runs told together to one listener
            for (int step = 0; step < 300; ++step) {
                const unsigned op   = unsigned(script() % 100);
                const unsigned a    = unsigned(script() % 50);
                const unsigned b    = 1 + unsigned(script() % 3);
                const int      id   = int(script() % unsigned(shape.followers));
                const unsigned runs = unsigned(script());
                together += op >= 45 && op < 85 && indexed.size() == 1;
                for (World *world : {&indexed, &plain}) {
                    if (op < 25) {
                        world->add(id);
                    }
                    else if (op < 35) {
                        world->remove(id);
                    }
                    else if (op < 45) {
                        world->changed(a % shape.rows, b);
                    }
                    else if (op < 85) {
                        std::minstd_rand stream(runs);
                        world->changedRows(World::someRuns(stream, shape.rows));
                    }
                    else if (op < 92) {
                        world->inserted(a, b % 4);
                    }
                    else {
                        world->removed(a, b % 3);
                    }
                }
                ASSERT_EQ(plain.log, indexed.log)
                    << "shape " << shape.followers << "/" << shape.broadOneIn << "/"
                    << shape.rows << ", seed " << seed << ", step " << step;
                ASSERT_EQ(plain.size(), indexed.size())
                    << "seed " << seed << ", step " << step;
            }
            if (shape.followers <= 2) {
                EXPECT_GT(together, 20u) << "seed " << seed;
            }
        }
    }
}

// The listener a batch may ask stops where the list changes: a listener
// added while the first run is told hears the second run, after the one
// listener, as a run told alone would reach them.
TEST(ArraySourceListenersTest, AListenerAddedDuringRunsHearsTheNextRun)
{
    std::vector<std::string> log;
    Recorder                 a("a", &log), b("b", &log);
    ArraySourceListeners     listeners;
    listeners.add(&a);
    a.d_action = [&] {
        listeners.add(&b);
        a.d_action = nullptr;
    };
    const ryhqiv::ArraySourceRows runs[] = {{1, 1}, {4, 2}, {9, 1}};
    listeners.valuesChangedRows(nullptr, runs, 3);
    EXPECT_EQ((std::vector<std::string>{"a: changed 1+1", "a: changed 4+2", "b: changed 4+2",
                                        "a: changed 9+1", "b: changed 9+1"}),
              log);
    log.clear();
    b.d_action = [&] { listeners.remove(&a); };
    listeners.valuesChangedRows(nullptr, runs, 2);
    EXPECT_EQ((std::vector<std::string>{"a: changed 1+1", "b: changed 1+1", "b: changed 4+2"}),
              log);
}

TEST(ArraySourceChangeSetTest, Intersects)
{
    const ryhqiv::SimpleArraySourceChangeSet rows(3, 5);   // rows 3 and 4
    EXPECT_TRUE(rows.intersects(4, 1));
    EXPECT_TRUE(rows.intersects(0, 4));
    EXPECT_FALSE(rows.intersects(0, 3));
    EXPECT_FALSE(rows.intersects(5, 10));
    EXPECT_FALSE(ryhqiv::ArraySourceNullListener::instance()->rowsRemoved(nullptr, 0, 1));
}

// A source's number read is its value read: a number gives true and its
// bits, anything else false and the value itself, current or previous.
TEST(ArraySourceAheadTest, CurrentOnlyWhileEveryWordHoldsItsValue)
{
    // Each word changed alone, any pair, all three, and a change undone:
    // the elements are current exactly when no word differs from its seen
    // value, whatever the bits that differ.
    const std::uint64_t changes[] = {1, 2, std::uint64_t(1) << 63, ~std::uint64_t(0)};
    for (unsigned mask = 0; mask < 8; ++mask) {
        for (const std::uint64_t change : changes) {
            std::uint64_t            words[3] = {7, 0, ~std::uint64_t(0) - 4};
            ryhqiv::ArraySourceAhead state;
            for (std::size_t w = 0; w < 3; ++w) {
                state.words[w] = &words[w];
                state.seen[w]  = words[w];
            }
            EXPECT_TRUE(state.current());
            for (std::size_t w = 0; w < 3; ++w) {
                if (mask >> w & 1) {
                    words[w] ^= change;
                }
            }
            EXPECT_EQ(mask == 0, state.current()) << mask << " " << change;
            for (std::size_t w = 0; w < 3; ++w) {
                if (mask >> w & 1) {
                    words[w] ^= change;
                }
            }
            EXPECT_TRUE(state.current()) << mask << " " << change;
        }
    }
}

TEST(ArraySourceTest, TheNumberReadIsTheValueRead)
{
    ryhqiv::TestArraySource source;
    const ryhzx::Value      values[] = {
        [] { ryhzx::Value v; v.setNumber(-0.0); return v; }(),
        [] { ryhzx::Value v; v.setNumber(2.5); return v; }(),
        [] { ryhzx::Value v; v.setLogical(true); return v; }(),
        ryhzx::Value(),
        [] { ryhzx::Value v; v.setNumber(7); return v; }(),
    };
    const std::uint32_t count = sizeof values / sizeof *values;
    source.insert(0, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        source.set(i, values[i]);
        source.set(i, values[(i + 1) % count]);   // the first is now the previous
    }
    for (const bool previous : {false, true}) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const ryhzx::Value &expected = values[(i + (previous ? 0 : 1)) % count];
            double       number = 99;
            ryhzx::Value other;
            const bool   isNumber = source.number(&number, &other, nullptr, i, previous);
            ASSERT_EQ(isNumber, expected.kind() == ryhzx::Value::e_NUMBER) << i;
            if (isNumber) {
                const double bits = expected.number();
                EXPECT_EQ(0, std::memcmp(&number, &bits, sizeof bits)) << i;
            }
            else {
                EXPECT_EQ(number, 99) << i;
                EXPECT_EQ(other.kind(), expected.kind()) << i;
                EXPECT_TRUE(other == expected) << i;
            }
        }
    }
}

// A listener of one row, named after it.
class RowWatcher : public Recorder {
  public:
    RowWatcher(std::uint32_t row, std::vector<std::string> *log)
    : Recorder("w" + std::to_string(row), log)
    , d_row(row)
    {
        watchElement(&d_row);
    }

  private:
    std::uint32_t d_row;
};

// Listeners of one row each added while every allocation of the list from
// the k-th on fails, for each k until all are in: one whose adding threw is
// not listed (no change reaches it, its removal finds nothing), the others
// hear the changes of their rows and no other, every one added again is
// listed once, and the list gives back every block it took.
TEST(ArraySourceListenersTest, AListenerWhoseAddingThrowsIsNotListed)
{
    const std::uint32_t  k_ROWS = 40;
    kyrma::TestAllocator allocator;
    bool                 whole = false;
    for (int limit = 0; !whole; ++limit) {
        std::vector<std::string>                 log;
        std::vector<std::unique_ptr<RowWatcher>> watchers;
        for (std::uint32_t r = 0; r < k_ROWS; ++r) {
            watchers.push_back(std::make_unique<RowWatcher>(r, &log));
        }
        {
            ArraySourceListeners listeners(&allocator);
            std::vector<bool>    listed(k_ROWS, false);
            allocator.setAllocationLimit(limit);
            try {
                for (std::uint32_t r = 0; r < k_ROWS; ++r) {
                    listeners.add(watchers[r].get());
                    listed[r] = true;
                }
                whole = true;
            }
            catch (const std::bad_alloc &) {
            }
            allocator.setAllocationLimit(-1);
            const auto tellsEachRowToItsWatcher = [&](const std::vector<bool> &in) {
                for (std::uint32_t r = 0; r < k_ROWS; ++r) {
                    ASSERT_EQ(bool(in[r]), listeners.contains(watchers[r].get()))
                        << limit << " " << r;
                    log.clear();
                    listeners.valuesChanged(nullptr, r, 1);
                    const std::vector<std::string> heard =
                        in[r] ? std::vector<std::string>{"w" + std::to_string(r)
                                                         + ": changed " + std::to_string(r)
                                                         + "+1"}
                              : std::vector<std::string>{};
                    ASSERT_EQ(heard, log) << limit << " " << r;
                }
            };
            tellsEachRowToItsWatcher(listed);
            ASSERT_EQ(std::size_t(std::count(listed.begin(), listed.end(), true)),
                      listeners.size())
                << limit;
            for (std::uint32_t r = 0; r < k_ROWS; ++r) {
                if (!listed[r]) {
                    listeners.remove(watchers[r].get());
                }
                listeners.add(watchers[r].get());
            }
            tellsEachRowToItsWatcher(std::vector<bool>(k_ROWS, true));
            ASSERT_EQ(std::size_t(k_ROWS), listeners.size()) << limit;
        }
        ASSERT_EQ(0, allocator.numBlocksInUse()) << limit;
        ASSERT_EQ(0, allocator.numMismatches()) << limit;
    }
}

// A reader of one row (or of every row), as a cell reading a source is:
// a change that includes its row marks it stale; one that does not is
// passed over, as the promise of a watched element allows.
class RowReader : public ryhqiv::ArraySource_Listener {
  public:
    RowReader(std::uint32_t row, bool watching)
    : d_row(row)
    {
        if (watching) {
            watchElement(&d_row);
        }
    }

    void valuesChanged(ArraySource *, std::uint32_t first, std::uint32_t count) override
    {
        if (!watchedElement() || (d_row >= first && d_row - first < count)) {
            ++stale;
        }
    }
    void sourceDestroyed(ArraySource *) override {}
    void rowsInserted(ArraySource *, std::uint32_t, std::uint32_t) override {}
    bool rowsRemoved(ArraySource *, std::uint32_t, std::uint32_t) override { return false; }
    void rowsMoved(ArraySource *, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t, std::uint32_t) override
    {
    }

    // Whether it would read its row again: the marks since the last read.
    bool isStale() const { return stale != 0; }
    bool watches(std::uint32_t first, std::uint32_t count) const
    {
        return !watchedElement() || (d_row >= first && d_row - first < count);
    }

    int stale = 0;

  private:
    std::uint32_t d_row;
};

// A value change whose telling must allocate (the index rebuilt after a
// structural change, the listeners it reaches gathered, the one broad
// listener of runs told together found) while every allocation of the list
// from the k-th on fails, for each k until it gets through: every reader
// of the changed rows is marked all the same, and one left out would stay
// stale for good.  The failure goes on to the caller, the index is built
// again by the next change, and the list gives back every block it took.
TEST(ArraySourceListenersTest, AChangeWhoseTellingCannotAllocateReachesEveryReader)
{
    struct Case {
        const char   *name;
        int           watchers;   // readers of row `i % rows`
        std::uint32_t rows;
        int           broad;      // readers of every row
        bool          stale;      // the index left behind by an insertion
        bool          runs;       // told as runs together
    };
    const Case cases[] = {
        {"rebuilt", 40, 40, 0, true, false},
        {"rebuilt, broad among watchers", 40, 40, 3, true, false},
        {"gathered", 300, 2, 0, false, false},
        {"gathered after a rebuild", 300, 2, 0, true, false},
        {"one broad, runs", 0, 1, 1, true, true},
    };
    const ryhqiv::ArraySourceRows k_RUNS[] = {{0, 1}, {3, 2}};
    kyrma::TestAllocator          allocator;
    for (const Case &c : cases) {
        bool through = false;
        for (int limit = 0; !through; ++limit) {
            SCOPED_TRACE(std::string(c.name) + ", limit " + std::to_string(limit));
            std::vector<std::unique_ptr<RowReader>> readers;
            for (int i = 0; i < c.watchers; ++i) {
                readers.push_back(std::make_unique<RowReader>(std::uint32_t(i) % c.rows, true));
            }
            for (int i = 0; i < c.broad; ++i) {
                readers.push_back(std::make_unique<RowReader>(0, false));
            }
            {
                // Listeners added while the index is stale are filed only
                // by its rebuild.
                ArraySourceListeners listeners(&allocator);
                if (c.stale) {
                    listeners.rowsInserted(nullptr, c.rows, 0);
                }
                for (const auto &reader : readers) {
                    listeners.add(reader.get());
                }
                const auto tell = [&] {
                    if (c.runs) {
                        listeners.valuesChangedRows(nullptr, k_RUNS, 2);
                    }
                    else {
                        listeners.valuesChanged(nullptr, 1, 1);
                    }
                };
                const auto reaches = [&](const RowReader &reader) {
                    return c.runs ? reader.watches(0, 1) || reader.watches(3, 2)
                                  : reader.watches(1, 1);
                };
                allocator.setAllocationLimit(limit);
                try {
                    tell();
                    through = true;
                }
                catch (const std::bad_alloc &) {
                }
                allocator.setAllocationLimit(-1);
                for (const auto &reader : readers) {
                    ASSERT_EQ(reaches(*reader), reader->isStale());
                    reader->stale = 0;
                }
                tell();
                for (const auto &reader : readers) {
                    ASSERT_EQ(reaches(*reader), reader->isStale());
                    ASSERT_LE(reader->stale, c.runs ? 2 : 1);
                }
            }
            ASSERT_EQ(0, allocator.numBlocksInUse());
            ASSERT_EQ(0, allocator.numMismatches());
        }
    }
}

// A source destroyed while no allocation can succeed (its list's nor the
// default allocator's), with more listeners than fit any scratch on the
// stack and one that takes another out when told (the list is already
// forgotten then, so that one is told too): every listener hears it once,
// the list is left empty, and nothing goes on to the caller (a listener
// left untold would keep reading a source that is gone).
TEST(ArraySourceListenersTest, ADestroyedSourceTellsEveryListenerWithoutAllocating)
{
    struct DefaultSwap {
        explicit DefaultSwap(kyrma::Allocator *allocator)
        : d_saved(kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(allocator))
        {
        }
        ~DefaultSwap() { kyrma::DefaultAllocator::exchangeDefaultAllocatorRaw(d_saved); }
        kyrma::Allocator *d_saved;
    };
    const int                              k_LISTENERS = 100;
    kyrma::TestAllocator                   allocator;
    kyrma::TestAllocator                   fallback;
    std::vector<std::string>               log;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (int i = 0; i < k_LISTENERS; ++i) {
        recorders.push_back(std::make_unique<Recorder>("r" + std::to_string(i), &log));
    }
    {
        ArraySourceListeners listeners(&allocator);
        for (const auto &recorder : recorders) {
            listeners.add(recorder.get());
        }
        // The first told takes the last out, which finds nothing.
        recorders[0]->d_action = [&] { listeners.remove(recorders.back().get()); };
        log.reserve(k_LISTENERS);
        {
            const DefaultSwap swap(&fallback);
            allocator.setAllocationLimit(0);
            fallback.setAllocationLimit(0);
            EXPECT_NO_THROW(listeners.sourceDestroyed(nullptr));
            allocator.setAllocationLimit(-1);
            fallback.setAllocationLimit(-1);
        }
        std::vector<std::string> expected;
        for (int i = 0; i < k_LISTENERS; ++i) {
            expected.push_back("r" + std::to_string(i) + ": destroyed");
        }
        EXPECT_EQ(expected, log);
        EXPECT_EQ(0u, listeners.size());
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
}  // namespace ryhqiv_arraysource_t
