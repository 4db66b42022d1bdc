/*
 * Evaluates the id summary at the bottom of a three-level chain, and checks the traits the
 * operation reports along with it. The buckets live on the stack, each linked to the one declared
 * before it, so parents outlive their children.
 */
#include <tuzg_uniqueidsummaryoperation.h>

#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;

TEST(UniqueIdSummaryOperation, ClimbsAtMostLevelsUp)
{
    tuzg::BasicBucketDescriptor descriptor(0, false, 1, 0, nullptr, nullptr);
    tuzg::Bucket root(Datum::createInteger(0), &descriptor, nullptr, 0, nullptr, 0, false);
    tuzg::Bucket child(Datum::createInteger(1), &descriptor, &root, 0, nullptr, 3, false);
    tuzg::Bucket leaf(Datum::createInteger(2), &descriptor, &child, 0, nullptr, 8, false);
    // The ids from the leaf upwards are 8, 3 and 0. Two levels reach the root exactly, and five
    // would pass it, so both give 0.
    const struct {
        int levels;
        int id;
    } cases[] = {{0, 8}, {1, 3}, {2, 0}, {5, 0}};
    for (const auto &c : cases) {
        tuzg::UniqueIdSummaryOperation operation(c.levels);
        kemd::ManagedDatum             value;
        operation.evaluate(&value, &leaf);
        EXPECT_EQ(Datum::createInteger(c.id), value.datum()) << c.levels;
        EXPECT_EQ(c.levels, operation.levelsUp());
        EXPECT_TRUE(operation.isDataIndependent());
        EXPECT_FALSE(operation.isConstant());
        EXPECT_EQ(-1, operation.writeAction(Datum::createInteger(1)));
        EXPECT_EQ(0, operation.numDependentColumns());
    }
}

}  // namespace
