/*
 * Exercises both conversions, mostly with separate test allocators for source and destination, so
 * that the origin of a block can be told. Block counts show that copies are deep and nothing is
 * left behind, and allocation limits force failures at chosen points.
 */
#include <kemd_datummapconvertutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>
#include <kyrs_violationrecorder.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

namespace {

using kemd::Datum;
using kemd::DatumMapConvertUtil;
using kemd::ManagedDatum;

typedef DatumMapConvertUtil::ManagedMap ManagedMap;

std::vector<std::string> convertedKeysOf(const kemd::DatumMapRef &map)
{
    std::vector<std::string> keys;
    for (const kemd::DatumMapEntry &entry : map) {
        keys.emplace_back(entry.key());
    }
    return keys;
}

TEST(DatumMapConvertUtilTest, ToManagedMapClonesEveryEntry)
{
    kyrma::TestAllocator  source, existing;
    kemd::DatumMapBuilder builder(0, &source);
    // "verbosity" comes twice, so its second entry finds the slot made by the first and replaces 3
    // with 5. With "logPath" and the untouched "other" that leaves three slots.
    builder.pushBack("verbosity", Datum::createInteger(3));
    builder.pushBack("logPath", Datum::copyString("/var/log/sorvel", &source));
    builder.pushBack("verbosity", Datum::createInteger(5));  // the last wins
    const Datum map = builder.commit();

    ManagedMap result;
    result.emplace("logPath", ManagedDatum(&existing));  // keeps its allocator
    result.emplace("other", ManagedDatum());
    DatumMapConvertUtil::toManagedMap(&result, map);

    ASSERT_EQ(3U, result.size());
    EXPECT_EQ(5, result.find("verbosity")->second.datum().theInteger());
    const ManagedDatum &logPath = result.find("logPath")->second;
    EXPECT_EQ(&existing, logPath.allocator());
    EXPECT_EQ("/var/log/sorvel", logPath.datum().theString());
    // Index 1 is "logPath", because commit keeps the append order; differing pointers show that
    // the text was copied.
    EXPECT_NE(map.theMap()[1].value().pointer(), logPath.datum().pointer());
    EXPECT_EQ(1, existing.numBlocksInUse());
    EXPECT_EQ(Datum::e_NIL, result.find("other")->second.datum().type());

    // The copies outlive the datum.
    Datum::destroy(map, &source);
    EXPECT_EQ(0, source.numBlocksInUse());
    EXPECT_EQ("/var/log/sorvel", logPath.datum().theString());
}

TEST(DatumMapConvertUtilTest, ToManagedMapKeepsConvertedEntriesOnFailure)
{
    kyrma::TestAllocator  source, slots;
    kemd::DatumMapBuilder builder(0, &source);
    builder.pushBack("a", Datum::copyString("first long value", &source));
    builder.pushBack("b", Datum::copyString("second long value", &source));
    const Datum map = builder.commit();

    ManagedMap result;
    // This slot draws on the limited allocator, while the new slot for "a" uses the default one
    // and is not affected. As the slot for "b" existed before the call, the failure leaves it in
    // the map, still NIL.
    result.emplace("b", ManagedDatum(&slots));
    slots.setAllocationLimit(0);  // "a" converts; "b" cannot
    EXPECT_THROW(DatumMapConvertUtil::toManagedMap(&result, map),
                 std::bad_alloc);
    slots.setAllocationLimit(-1);
    ASSERT_EQ(2U, result.size());
    EXPECT_EQ("first long value", result.find("a")->second.datum().theString());
    EXPECT_EQ(Datum::e_NIL, result.find("b")->second.datum().type());
    Datum::destroy(map, &source);
}

TEST(DatumMapConvertUtilTest, ToManagedMapOfANonMapConvertsNothing)
{
    ManagedMap result;
    {
        // The test relies on the failed assertion returning control while the recorder is in
        // scope, so that the type check after it ends the call.
        kyrs::ViolationRecorder violations;
        DatumMapConvertUtil::toManagedMap(&result, Datum::createInteger(1));
    }
    EXPECT_TRUE(result.empty());
}

TEST(DatumMapConvertUtilTest, FromManagedMapBuildsAnOwningKeysMapInKeyOrder)
{
    kyrma::TestAllocator values, target;
    ManagedMap           map;
    for (const char *key : {"zeta", "alpha", "mid"}) {
        ManagedDatum value(&values);
        value.adopt(Datum::copyString(std::string(key) + " is a long value",
                                      &values));
        map.emplace(key, std::move(value));
    }
    ManagedDatum result(&target);
    result.adopt(Datum::copyString("the previous value", &target));
    DatumMapConvertUtil::fromManagedMap(&result, map);

    EXPECT_EQ(0x7FFF000100000000ULL, result.datum().word());
    const kemd::DatumMapRef view = result.datum().theMap();
    EXPECT_EQ((std::vector<std::string>{"alpha", "mid", "zeta"}), convertedKeysOf(view));
    // The keys are in order only because the source map iterates that way; the conversion commits
    // without setting the sorted mark.
    EXPECT_FALSE(view.isSorted());
    EXPECT_TRUE(view.ownsKeys());
    EXPECT_EQ("mid is a long value", view.find("mid")->theString());
    // One map block and three strings, all from the target's allocator; the
    // previous value went.
    EXPECT_EQ(4, target.numBlocksInUse());
    // Emptying the source frees its keys and values, so reading view[0] afterwards shows that the
    // key bytes were copied.
    map.clear();
    EXPECT_EQ(0, values.numBlocksInUse());
    EXPECT_EQ("alpha", view[0].key());
    result.clear();
    EXPECT_EQ(0, target.numBlocksInUse());
    EXPECT_EQ(0, target.numMismatches());
}

TEST(DatumMapConvertUtilTest, FromAnEmptyManagedMapGivesTheEmptyMap)
{
    kyrma::TestAllocator target;
    ManagedDatum         result(&target);
    // With no entries and no key bytes to make room for, the builder allocates nothing and commits
    // a null block.
    DatumMapConvertUtil::fromManagedMap(&result, ManagedMap());
    EXPECT_EQ(Datum::e_MAP, result.datum().type());
    EXPECT_EQ(nullptr, result.datum().pointer());
    EXPECT_EQ(0, target.numAllocations());
}

TEST(DatumMapConvertUtilTest, FromManagedMapKeepsTheResultOnFailure)
{
    kyrma::TestAllocator values, target;
    ManagedMap           map;
    for (const char *key : {"a", "b", "c"}) {
        ManagedDatum value(&values);
        value.adopt(Datum::copyString("a value that takes a block", &values));
        map.emplace(key, std::move(value));
    }
    ManagedDatum result(&target);
    result.adopt(Datum::createInteger(7));
    // A full conversion takes four blocks, one for the map and three for the strings, so limits 0
    // to 3 all fall short, each letting one more allocation through.
    for (int limit = 0; limit < 4; ++limit) {
        target.setAllocationLimit(limit);
        EXPECT_THROW(DatumMapConvertUtil::fromManagedMap(&result, map),
                     std::bad_alloc)
            << limit;
        target.setAllocationLimit(-1);
        EXPECT_EQ(7, result.datum().theInteger()) << limit;
        // The integer in the result needs no block, so a count of zero means the partial map and
        // any pending copy were released.
        EXPECT_EQ(0, target.numBlocksInUse()) << limit;
    }
}

TEST(DatumMapConvertUtilTest, RoundTrip)
{
    kyrma::TestAllocator  ta;
    kemd::DatumMapBuilder builder(0, &ta);
    builder.pushBack("b", Datum::createDouble(2.5));
    builder.pushBack("a", Datum::copyString("some text here", &ta));
    builder.pushBack("c", Datum::createBoolean(true));
    // Sorting puts the original in a, b, c order, the order in which the managed map gives the
    // entries back. The two maps still differ in sorted mark and key ownership, so the equality
    // below does not depend on either.
    const Datum original = builder.sortAndCommit();
    ManagedMap  map;
    DatumMapConvertUtil::toManagedMap(&map, original);
    ManagedDatum back(&ta);
    DatumMapConvertUtil::fromManagedMap(&back, map);
    EXPECT_TRUE(original == back.datum());
    Datum::destroy(original, &ta);
}

}  // namespace
