/*
 * Drives stat contexts through their public interface and checks the values, counts and lifetimes
 * that come out. The usual path is to build a root, add rows, update direct values, call
 * `snapshot` on the root and then read the newest history entry. That snapshot matters: rows and
 * updates do not show in the tree's history until it has run. Tests of deletion also depend on
 * order, since releasing a handle, the next snapshot and `cleanup` each move the row one stage
 * further. Two tests count allocator blocks at the end to show that every context was freed.
 */
#include <moxst_statcontext.h>

#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

using moxst::StatContext;
using moxst::StatContextConfiguration;
using moxst::StatValue;
// The first number is the history level, the second the age within it: `Loc{0, 0}` is the newest
// entry of level 0 and `Loc{0, 1}` the one before it.
typedef moxst::StatValue_SnapshotLocation Loc;

const int TOTAL   = StatContext::e_TOTAL_VALUE;
const int ACTIVE  = StatContext::e_ACTIVE_CHILDREN_TOTAL_VALUE;
const int DIRECT  = StatContext::e_DIRECT_VALUE;
const int EXPIRED = StatContext::e_EXPIRED_VALUE;

// Reads what the last snapshot recorded, not the running value, so an update made since then does
// not show here. Use `value(kind, index).value()` for the running value.
std::int64_t latest(const StatContext &context, int kind, int index = 0)
{
    return context.value(kind, index).entry(Loc{0, 0}).value;
}

// A table "sessions" with one gauge ("open") and one sample stream
// ("bytes"), keeping expired rows' values.
StatContextConfiguration tableConfig(kyrma::Allocator *allocator = nullptr)
{
    StatContextConfiguration config("sessions", allocator);
    // `level(2)` extends the last definition only, so "open" (index 0) has one level of 4 entries
    // and "bytes" (index 1) has levels of 4 and 2.
    config.value("open", StatValue::e_CONTINUOUS, 4)
        .value("bytes", StatValue::e_DISCRETE, 4)
        .level(2)
        .isTable(true)
        .storeExpiredSubcontextValues(true);
    return config;
}

TEST(StatContextTest, ValuesAreNamedAndPlainContextsHaveNoTotals)
{
    StatContextConfiguration config(std::int64_t(77));
    // The size 0 gives "a" no history sizes of its own, so it takes the default level of 3, while
    // "b" keeps its 5.
    config.defaultLevel(3).value("a", StatValue::e_CONTINUOUS, 0).value(
                                                  "b", StatValue::e_DISCRETE, 5);
    StatContext context(config);
    EXPECT_FALSE(context.hasName());
    EXPECT_EQ(77, context.integerId());
    EXPECT_EQ(2, context.numValues());
    EXPECT_EQ("b", context.valueName(1));
    EXPECT_EQ(1, context.valueIndex("b"));
    EXPECT_EQ(-1, context.valueIndex("B"));
    EXPECT_EQ(3, context.value(DIRECT, 0).levelSize(0)) << "default sizes";
    EXPECT_EQ(5, context.value(DIRECT, 1).levelSize(0));

    context.adjustValue(0, 4);
    context.reportValue(1, 9);
    context.snapshot(100);
    // A continuous value carries over: nothing changes between the two snapshots, yet the newest
    // entry still reads 4.
    context.snapshot(200);
    EXPECT_FALSE(context.hasValues(TOTAL));
    EXPECT_FALSE(context.hasValues(ACTIVE));
    EXPECT_EQ(4, latest(context, TOTAL)) << "TOTAL reads fall back to DIRECT";
    // Comparing addresses shows that the fallback hands out the direct value itself, not a copy of
    // it.
    EXPECT_EQ(&context.value(DIRECT, 1), &context.value(TOTAL, 1));
    EXPECT_EQ(2u, context.snapshotCount());

    StatContext empty(StatContextConfiguration("empty"));
    EXPECT_EQ(0, empty.numValues());
    empty.snapshot(1);
    // With no definitions there is nothing to store, so not even the direct vector exists.
    EXPECT_FALSE(empty.hasValues(DIRECT));
}

TEST(StatContextTest, TablesAddRowsIntoActiveAndTotalValues)
{
    StatContext table(tableConfig());
    // The table has a direct value of its own, which makes the active total (rows only) differ
    // from the total.
    table.adjustValue(0, 1);
    auto a = table.addSubcontext(StatContextConfiguration("a"));
    auto b = table.addSubcontext(StatContextConfiguration("b"));
    // The row's configuration never asked for a table; being a table comes from the parent, as do
    // the definitions.
    EXPECT_TRUE(a->isTable());
    EXPECT_EQ(2, a->numValues()) << "rows share the table's definitions";
    EXPECT_EQ(2, a->value(DIRECT, 1).numLevels());
    a->adjustValue(0, 2);
    b->adjustValue(0, 3);
    a->reportValue(1, 10);
    b->reportValue(1, 30);
    b->reportValue(1, 20);

    EXPECT_EQ(0, table.numSubcontexts()) << "pending until the next snapshot";
    EXPECT_EQ(nullptr, table.getSubcontext("a"));
    table.snapshot(1000);
    EXPECT_EQ(2, table.numSubcontexts());
    EXPECT_EQ(a.get(), table.getSubcontext("a"));
    EXPECT_EQ(nullptr, table.getSubcontext(std::int64_t(5)));

    // The rows add 2 + 3 = 5, and the table's own direct 1 brings the total to 6.
    EXPECT_EQ(5, latest(table, ACTIVE));
    EXPECT_EQ(6, latest(table, TOTAL));
    const StatValue::Entry &bytes = table.value(TOTAL, 1).entry(Loc{0, 0});
    // For a discrete value `increments` counts the reports and `decrements` holds their sum: three
    // reports, 10 + 30 + 20 = 60. Minimum and maximum are merged across the rows, not added.
    EXPECT_EQ(3, bytes.increments);
    EXPECT_EQ(60, bytes.decrements);
    EXPECT_EQ(10, bytes.min);
    EXPECT_EQ(30, bytes.max);
    EXPECT_FALSE(table.hasExpiredValues()) << "made at the first cleanup";

    // Rows added later start with the table's ring positions and times.
    table.snapshot(2000);
    auto c = table.addSubcontext(StatContextConfiguration("c"));
    table.snapshot(3000);
    // Aggregation pairs entries by ring position, so a late row must stand at the table's
    // position. Its entry for time 2000 exists although the row was only added after that
    // snapshot.
    EXPECT_EQ(table.value(DIRECT, 0).position(0), c->value(DIRECT, 0).position(0));
    EXPECT_EQ(2000, c->value(DIRECT, 0).entry(Loc{0, 1}).snapshotTime);
    EXPECT_EQ(3000, c->value(DIRECT, 0).entry(Loc{0, 0}).snapshotTime);
}

// Follows one row through release, snapshot and cleanup, checking at each stage that its 5 stays
// in the total of 6.
TEST(StatContextTest, DeletedRowsRetireWithoutDroppingTotals)
{
    kyrma::TestAllocator allocator;
    {
        StatContext table(tableConfig(&allocator), &allocator);
        auto keep = table.addSubcontext(StatContextConfiguration("keep"));
        auto gone = table.addSubcontext(StatContextConfiguration("gone"));
        keep->adjustValue(0, 1);
        gone->adjustValue(0, 5);
        table.snapshot(1);
        ASSERT_EQ(6, latest(table, TOTAL));

        // Only marks the row deleted. It stays in the id map, and so in the count of 2, until the
        // next snapshot.
        gone.reset();
        EXPECT_EQ(2, table.numSubcontexts());
        table.snapshot(2);  // notices the deletion, counts it once more
        EXPECT_EQ(nullptr, table.getSubcontext("gone"));
        EXPECT_EQ(2, table.numSubcontexts()) << "counted until cleanup";
        EXPECT_EQ(6, latest(table, TOTAL));

        table.cleanup();
        EXPECT_EQ(1, table.numSubcontexts());
        EXPECT_TRUE(table.hasExpiredValues());
        // `cleanup` adds to the running expired value; the history gets the 5 only with the
        // snapshot that follows.
        EXPECT_EQ(5, table.value(EXPIRED, 0).value()) << "folded in, not yet snapshotted";
        table.snapshot(3);
        EXPECT_EQ(5, latest(table, EXPIRED));
        EXPECT_EQ(1, latest(table, ACTIVE));
        // Direct 0 + active 1 + expired 5 = 6, the same as before the deletion.
        EXPECT_EQ(6, latest(table, TOTAL)) << "total stays continuous";
    }
    // The inner scope has to end first: the handles go before the table, which then destroys the
    // row it still holds.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(StatContextTest, ExpiredValuesReachEveryAncestorThatKeepsThem)
{
    StatContext root(tableConfig());
    // Being a table is inherited, but here the group asks for expired values itself, so that two
    // ancestors of the leaf keep them.
    auto group = root.addSubcontext(StatContextConfiguration("group")
                                         .storeExpiredSubcontextValues(true));
    root.snapshot(1);
    auto leaf = group->addSubcontext(StatContextConfiguration("leaf"));
    leaf->adjustValue(0, 7);
    root.snapshot(2);
    EXPECT_EQ(7, latest(root, TOTAL));
    leaf.reset();
    // This snapshot puts the leaf on the group's deleted list. Without it the cleanup on the next
    // line would find nothing to fold.
    root.snapshot(3);
    root.cleanup();
    root.snapshot(4);
    EXPECT_EQ(7, latest(*group, EXPIRED));
    EXPECT_EQ(7, latest(root, EXPIRED));
    EXPECT_EQ(7, latest(*group, TOTAL));
    // The group's active total no longer has the leaf, so the root counts
    // it once, through its own expired values.
    EXPECT_EQ(0, latest(root, ACTIVE));
    EXPECT_EQ(7, latest(root, TOTAL));
}

// One counter serves the whole tree, so `c`, made under `a`, gets 3 after its parent's siblings
// took 1 and 2. Ids given explicitly (99 and 500) are used as they are, and the root's 99 does not
// move the start of the count.
TEST(StatContextTest, UniqueIdsCountUpAcrossTheTree)
{
    StatContext root(StatContextConfiguration("root").uniqueId(99));
    auto a = root.addSubcontext(StatContextConfiguration("a"));
    // An id wider than 32 bits shows that integer ids are kept at full width.
    auto b = root.addSubcontext(StatContextConfiguration(std::int64_t(1) << 40));
    auto c = a->addSubcontext(StatContextConfiguration("c"));
    auto d = root.addSubcontext(StatContextConfiguration("d").uniqueId(500));
    EXPECT_EQ(99, root.uniqueId());
    EXPECT_EQ(1, a->uniqueId());
    EXPECT_EQ(2, b->uniqueId());
    EXPECT_EQ(3, c->uniqueId());
    EXPECT_EQ(500, d->uniqueId());
    root.snapshot(1);
    EXPECT_EQ(b.get(), root.getSubcontext(std::int64_t(1) << 40));
    EXPECT_EQ(1, a->numSubcontexts());
}

TEST(StatContextTest, EitherOwnerMayLetGoFirst)
{
    kyrma::TestAllocator allocator;
    // Declared outside the block so that this handle is released after the root is gone.
    kyrma::ManagedPtr<StatContext> outlives;
    {
        StatContext root(StatContextConfiguration("root", &allocator), &allocator);
        outlives     = root.addSubcontext(StatContextConfiguration("x"));
        auto visible = root.addSubcontext(StatContextConfiguration("y"));
        auto dropped = root.addSubcontext(StatContextConfiguration("z"));
        root.snapshot(1);
        dropped.reset();  // the parent destroys it
        auto pending = root.addSubcontext(StatContextConfiguration("p"));
        // Covers three states at once: `x` and `y` still have handles and are left to them, `z`
        // has none and is destroyed here, and `p` is still pending.
        root.clearSubcontexts();
        EXPECT_EQ(0, root.numSubcontexts());
        root.snapshot(2);
        EXPECT_EQ(0, root.numSubcontexts()) << "pending ones were dropped too";
        EXPECT_FALSE(visible->isDeleted());
        visible->snapshot(3);  // still a usable (orphaned) context
    }
    EXPECT_LT(0, allocator.numBlocksInUse()) << "the handle still owns x";
    // The parent let go first, so this release is the second one and destroys the context.
    outlives.reset();
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(StatContextTest, LifetimeExpiresExactlyWhenTheContextGoes)
{
    kyrma::TestAllocator allocator;
    StatContext root(tableConfig(&allocator), &allocator);
    std::weak_ptr<const void> rootLife = root.lifetime();
    auto row = root.addSubcontext(StatContextConfiguration("row"));
    std::weak_ptr<const void> rowLife = row->lifetime();
    root.snapshot(1);
    row.reset();  // deleted, but the parent still holds it
    EXPECT_FALSE(rowLife.expired());
    root.snapshot(2);
    EXPECT_FALSE(rowLife.expired()) << "moved to the deleted list only";
    root.cleanup();
    EXPECT_TRUE(rowLife.expired()) << "cleanup destroyed it";
    EXPECT_FALSE(rootLife.expired());
}

TEST(StatContextTest, CallbacksAndClearingValues)
{
    struct Data : moxst::StatContextUserData {
        int *d_count;
        explicit Data(int *count) : d_count(count) {}
        void snapshot() override { ++*d_count; }
    };
    // Declared before the configuration and the table because both reach these counters, through
    // the user data and the callback.
    int userSnapshots = 0, preSnapshots = 0;
    StatContextConfiguration config = tableConfig();
    config.userData(kyrma::ManagedPtrUtil::make<Data>(nullptr, &userSnapshots))
        .preSnapshotCallback([&](StatContext *context) {
            ++preSnapshots;
            context->setValue(0, 42);  // e.g. sample a gauge just in time
        });
    StatContext table(config);
    auto row = table.addSubcontext(StatContextConfiguration("row"));
    row->setValue(0, 3);
    table.snapshot(1);
    table.snapshot(2);
    // Two snapshots give 2 and not 4: the row does not inherit the callback or the user data.
    EXPECT_EQ(2, preSnapshots);
    EXPECT_EQ(2, userSnapshots);
    // The callback runs before the direct values are recorded, so its 42 is already in this
    // snapshot: 42 + 3 from the row.
    EXPECT_EQ(45, latest(table, TOTAL));

    table.clearValues();
    // No snapshot is needed to see the zero, because clearing wipes the history along with the
    // running values and sets the ring position back to 0.
    EXPECT_EQ(0, latest(table, TOTAL));
    EXPECT_EQ(0, latest(*row, DIRECT));
    EXPECT_EQ(0, row->value(DIRECT, 0).value());
    EXPECT_EQ(0, table.value(DIRECT, 0).position(0));
}

TEST(StatContextTest, ProducersAndNewRowsFromOtherThreads)
{
    StatContext table(tableConfig());
    const int k_THREADS = 3, k_ROWS = 50;
    std::vector<std::thread> threads;
    // Each thread appends to its own vector, so the handles need no lock; the table is the only
    // object the threads share.
    std::vector<kyrma::ManagedPtr<StatContext>> rows[k_THREADS];
    for (int t = 0; t < k_THREADS; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_ROWS; ++i) {
                rows[t].push_back(table.addSubcontext(
                                StatContextConfiguration(std::int64_t(t * 1000 + i))));
                rows[t].back()->adjustValue(0, 1);
            }
        });
    }
    // Snapshots run on this thread while rows are still being added, so some rows join the tree in
    // the middle of the series.
    for (int i = 0; i < 20; ++i) {
        table.snapshot(i);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // Runs after the joins, so it picks up rows still pending and updates not yet recorded; only
    // now are the totals exact, at 3 * 50 = 150.
    table.snapshot(100);
    EXPECT_EQ(k_THREADS * k_ROWS, table.numSubcontexts());
    EXPECT_EQ(k_THREADS * k_ROWS, latest(table, ACTIVE));
    std::vector<int> ids;
    table.forEachSubcontext([&](StatContext &row) { ids.push_back(row.uniqueId()); });
    std::sort(ids.begin(), ids.end());
    for (int i = 0; i < k_THREADS * k_ROWS; ++i) {
        // Sorted ids must read 1 to 150, which rules out both gaps and duplicates from concurrent
        // adds.
        EXPECT_EQ(i + 1, ids[std::size_t(i)]);
    }
}

TEST(StatContextTest, NamesOfValueKinds)
{
    EXPECT_STREQ("TOTAL_VALUE", StatContext::valueTypeName(0));
    EXPECT_STREQ("ACTIVE_CHILDREN_TOTAL_VALUE", StatContext::valueTypeName(1));
    EXPECT_STREQ("DIRECT_VALUE", StatContext::valueTypeName(2));
    EXPECT_STREQ("EXPIRED_VALUE", StatContext::valueTypeName(3));
    // 4 is the first number past the last kind.
    EXPECT_EQ(nullptr, StatContext::valueTypeName(4));
}

}  // close unnamed namespace
