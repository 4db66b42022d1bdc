/*
 * Walks one small tree held by a fixture, covering paths that succeed, paths cut short and paths
 * that miss, and then a chain of nested arrays for the longest path. Results are compared by
 * address as well as by value where it matters that the lookup returns the tree's own element and
 * no copy.
 */
#include <kemd_datumpathutil.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_datummapbuilder.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;
using kemd::DatumPathStep;
using kemd::DatumPathUtil;

// { "name": "x", "list": [10, 20, {"deep": true}] }
class DatumPathUtilTest : public testing::Test {
  protected:
    void SetUp() override
    {
        kemd::DatumMapBuilder inner(0, &d_allocator);
        inner.pushBack("deep", Datum::createBoolean(true));
        // Ownership moves inwards to outwards: the inner map goes into the list, and the list into
        // the root, so destroying the root releases everything.
        const Datum elements[] = {Datum::createInteger(10),
                                  Datum::createInteger(20), inner.commit()};
        kemd::DatumArrayBuilder list(0, &d_allocator);
        list.append(elements, 3);
        kemd::DatumMapBuilder root(0, &d_allocator);
        root.pushBack("name", Datum::copyString("x", &d_allocator));
        root.pushBack("list", list.commit());
        // Sorting puts "list" ahead of "name", although it was appended second; the tests find
        // both by key and do not depend on the order.
        d_root = root.sortAndCommit();
    }
    void TearDown() override
    {
        Datum::destroy(d_root, &d_allocator);
        EXPECT_EQ(0, d_allocator.numBlocksInUse());
    }

    kyrma::TestAllocator d_allocator;
    Datum                d_root;
};

TEST_F(DatumPathUtilTest, FollowsKeysAndIndices)
{
    // Index 2 is the third element, the inner map, which is why a key step can follow it.
    const DatumPathStep list("list"), two(2), deep("deep"), one(1),
        name("name");
    const Datum *found = DatumPathUtil::lookup(d_root, &list, &two, &deep);
    ASSERT_NE(nullptr, found);
    EXPECT_TRUE(found->theBoolean());
    EXPECT_EQ(20, DatumPathUtil::lookup(d_root, &list, &one)->theInteger());
    EXPECT_EQ("x", DatumPathUtil::lookup(d_root, &name)->theString());
    // The result points into the tree.
    EXPECT_EQ(&d_root.theMap().find("list")->theArray()[1],
              DatumPathUtil::lookup(d_root, &list, &one));
}

TEST_F(DatumPathUtilTest, EndOfPath)
{
    const DatumPathStep end, list("list"), zero(0);
    EXPECT_EQ(&d_root, DatumPathUtil::lookup(d_root));
    // The end step comes first, so the valid "list" step after it must have no effect.
    EXPECT_EQ(&d_root, DatumPathUtil::lookup(d_root, &end, &list));
    // A null step or an end step stops a longer path too.
    EXPECT_EQ(d_root.theMap().find("list"),
              DatumPathUtil::lookup(d_root, &list, nullptr, &zero));
    EXPECT_EQ(d_root.theMap().find("list"),
              DatumPathUtil::lookup(d_root, &list, &end, &zero));
}

TEST_F(DatumPathUtilTest, MissesGiveNull)
{
    // The step of kind 7 carries the key "list", which does exist, so a null result can only come
    // from its kind. Likewise "deep" exists, but only in the inner map.
    const DatumPathStep list("list"), name("name"), missing("nope"),
        minusOne(-1), three(3), zero(0), key("deep"), odd(7, "list", 0);
    struct {
        const char          *what;
        const DatumPathStep *first;
        const DatumPathStep *second;
    } cases[] = {
        {"index -1", &list, &minusOne},
        {"index == length", &list, &three},
        {"missing key", &missing, nullptr},
        {"index into a map", &zero, nullptr},
        {"key into an array", &list, &key},
        {"index into a string", &name, &zero},
        {"key into a string", &name, &key},
        {"unknown kind", &odd, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(nullptr, DatumPathUtil::lookup(d_root, c.first, c.second))
            << c.what;
    }
}

TEST(DatumPathUtilDepthTest, TakesTenSteps)
{
    kyrma::TestAllocator ta;
    // Eleven nested one-element arrays around the integer 7.
    Datum value = Datum::createInteger(7);
    // Each round wraps the previous value in a new array that takes it over, so the single destroy
    // at the end frees all eleven.
    for (int i = 0; i < 11; ++i) {
        kemd::DatumArrayBuilder builder(1, &ta);
        builder.append(&value, 1);
        value = builder.commit();
    }
    // One step object can fill all ten places, because a lookup only reads it.
    const DatumPathStep s(0);
    const Datum *tenth =
        DatumPathUtil::lookup(value, &s, &s, &s, &s, &s, &s, &s, &s, &s, &s);
    ASSERT_NE(nullptr, tenth);
    // Ten steps through eleven arrays stop at the innermost one, [7]; the integer itself would
    // take an eleventh step, done by hand below.
    EXPECT_EQ(Datum::e_ARRAY, tenth->type());
    EXPECT_EQ(7, tenth->theArray()[0].theInteger());
    Datum::destroy(value, &ta);
    EXPECT_EQ(0, ta.numBlocksInUse());
}

}  // namespace
