/*
 * Converts hand-built snapshots and a small real history with StatSnapshotUtil, then reads the
 * datum maps back, comparing key order, datum types and numbers. Two of the tests pass a counting
 * allocator and let the results go out of scope before asking for its block count, so a previous
 * value or a map left undestroyed would show there. The expected history follows the slot order of
 * a StatValue ring.
 */
#include <moxst_statsnapshotutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using moxst::StatSnapshotUtil;
using moxst::StatValue;

constexpr std::int64_t k_TOP = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_LOW = std::numeric_limits<std::int64_t>::min();

// Keeps the map's own entry order, so comparing the result with a list checks the order of the
// keys as well as their presence.
std::vector<std::string> keysOf(const kemd::Datum &map)
{
    std::vector<std::string> keys;
    for (const kemd::DatumMapEntry &entry : map.theMap()) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

double doubleAt(const kemd::Datum &map, const char *key)
{
    const kemd::Datum *value = map.theMap().find(key);
    // EXPECT rather than ASSERT, since gtest's ASSERT needs a function returning void. A missing
    // key yields NaN, which equals nothing, so the caller's comparison fails too instead of
    // following a null pointer.
    EXPECT_NE(nullptr, value) << key;
    if (!value) {
        return std::nan("");
    }
    EXPECT_EQ(kemd::Datum::e_DOUBLE, value->type()) << key;
    return value->theDouble();
}

TEST(StatSnapshotUtilTest, SnapshotMapsByType)
{
    // The fields are value, min, max, increments, decrements and time. All six differ, so a
    // swapped field cannot pass, and 999 is in no expected list because the time is not exported.
    const StatSnapshotUtil::Snapshot snapshot{7, -3, 12, 40, 33, 999};
    struct Case {
        int                      type;
        std::vector<std::string> keys;
        std::vector<double>      values;
    };
    // A discrete statistic shares the counters: events is the 40 of increments and sum the 33 of
    // decrements. Types 2 and -1 lie just outside the known range, one on each side.
    const Case cases[] = {
        {0, {"min", "max", "value", "increments", "decrements"},
         {-3, 12, 7, 40, 33}},
        {1, {"min", "max", "events", "sum"}, {-3, 12, 40, 33}},
        {2, {"min", "max"}, {-3, 12}},
        {-1, {"min", "max"}, {-3, 12}},
    };
    for (const Case &c : cases) {
        kyrma::TestAllocator ta;
        {
            kemd::ManagedDatum out(&ta);
            out.adopt(kemd::Datum::copyString("previous", &ta));
            StatSnapshotUtil::snapshotToDatum(&out, c.type, snapshot);
            ASSERT_EQ(kemd::Datum::e_MAP, out.datum().type());
            EXPECT_EQ(c.keys, keysOf(out.datum())) << c.type;
            for (std::size_t i = 0; i < c.keys.size(); ++i) {
                EXPECT_EQ(c.values[i],
                          doubleAt(out.datum(), c.keys[i].c_str()));
            }
        }
        EXPECT_EQ(0, ta.numBlocksInUse()) << c.type;
    }
}

TEST(StatSnapshotUtilTest, SixtyFourBitExtremesBecomeInfinities)
{
    kemd::ManagedDatum out;
    StatSnapshotUtil::snapshotToDatum(
        &out, 0, StatSnapshotUtil::Snapshot{k_TOP - 1, k_LOW, k_TOP, 0, 0, 0});
    EXPECT_EQ(-std::numeric_limits<double>::infinity(),
              doubleAt(out.datum(), "min"));
    EXPECT_EQ(std::numeric_limits<double>::infinity(),
              doubleAt(out.datum(), "max"));
    // Both k_TOP - 1 and k_TOP round to 2^63 as doubles, so the extremes have to be told apart
    // while still integers; a test made after conversion would turn this value into infinity as
    // well.
    EXPECT_EQ(static_cast<double>(k_TOP - 1), doubleAt(out.datum(), "value"));
    EXPECT_FALSE(std::isinf(doubleAt(out.datum(), "value")));
}

TEST(StatSnapshotUtilTest, HistoryListsEachLevelFromItsCurrentSlotBackwards)
{
    kyrma::TestAllocator ta;
    {
        StatValue  value;
        const int  sizes[] = {3, 2};
        value.init(sizes, StatValue::e_CONTINUOUS, 0);
        // Four snapshots on a ring of three: slots 1, 2, 0, 1 in turn, so
        // slot 1 holds 40, slot 0 holds 30 and slot 2 holds 20.
        for (int i = 1; i <= 4; ++i) {
            value.setValue(10 * i);
            value.snapshot(i);
        }
        ASSERT_EQ(1, value.position(0));

        kemd::ManagedDatum level(&ta);
        StatSnapshotUtil::levelToDatum(&level, value, 0);
        EXPECT_EQ((std::vector<std::string>{"snapshots"}),
                  keysOf(level.datum()));
        const kemd::Datum *snapshots = level.datum().theMap().find("snapshots");
        ASSERT_NE(nullptr, snapshots);
        ASSERT_EQ(kemd::Datum::e_ARRAY, snapshots->type());
        ASSERT_EQ(3, snapshots->theArray().length());
        const double expected[] = {40, 30, 20};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(expected[i],
                      doubleAt(snapshots->theArray()[i], "value"));
        }

        kemd::ManagedDatum history(&ta);
        StatSnapshotUtil::historyToDatum(&history, value);
        const kemd::Datum &map = history.datum();
        EXPECT_EQ((std::vector<std::string>{"type", "levels", "min", "max"}),
                  keysOf(map));
        EXPECT_EQ(kemd::Datum::e_INTEGER, map.theMap().find("type")->type());
        EXPECT_EQ(0, map.theMap().find("type")->theInteger());
        const kemd::Datum *levels = map.theMap().find("levels");
        ASSERT_EQ(kemd::Datum::e_ARRAY, levels->type());
        ASSERT_EQ(2, levels->theArray().length());
        // Four snapshots rolled into level 1 just once, yet both its slots are listed: init()
        // fills the rings with fresh entries, so the length is the level's size.
        EXPECT_EQ(2, levels->theArray()[1]
                         .theMap()
                         .find("snapshots")
                         ->theArray()
                         .length());
        EXPECT_EQ(kemd::Datum::e_INTEGER64, map.theMap().find("min")->type());
        EXPECT_EQ(value.absoluteMin(),
                  map.theMap().find("min")->theInteger64());
        EXPECT_EQ(value.absoluteMax(),
                  map.theMap().find("max")->theInteger64());
        EXPECT_EQ(40, value.absoluteMax());
    }
    EXPECT_EQ(0, ta.numBlocksInUse());
}

TEST(StatSnapshotUtilTest, TypeTable)
{
    kemd::ManagedDatum out;
    StatSnapshotUtil::typesToDatum(&out);
    EXPECT_EQ((std::vector<std::string>{"CONTINUOUS", "DISCRETE"}),
              keysOf(out.datum()));
    EXPECT_EQ(0, out.datum().theMap().find("CONTINUOUS")->theInteger());
    EXPECT_EQ(1, out.datum().theMap().find("DISCRETE")->theInteger());
}

}  // close unnamed namespace
