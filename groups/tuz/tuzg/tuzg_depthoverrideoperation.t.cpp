/*
 * Checks the depth override on a root bucket, a child bucket and no bucket, then its fixed answers
 * about dependencies and its printed text. The buckets are built directly with one shared
 * descriptor and no table, since the operation needs only the bucket's depth.
 */
#include <tuzg_depthoverrideoperation.h>

#include <tuzg_basicbucketdescriptor.h>
#include <tuzg_bucket.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using kemd::Datum;

TEST(DepthOverrideOperation, ShowsTheDepthOfTheRowsBucket)
{
    tuzg::BasicBucketDescriptor descriptor(0, false, 1, 0, nullptr, nullptr);
    tuzg::Bucket root(Datum::createInteger(0), &descriptor, nullptr, 0, nullptr, 0, false);
    tuzg::Bucket child(Datum::createInteger(1), &descriptor, &root, 0, nullptr, 1, false);
    tuzg::DepthOverrideOperation depth;
    kemd::ManagedDatum           value;
    depth.evaluate(&value, &root, nullptr);
    EXPECT_EQ(Datum::createInteger(0), value.datum());
    depth.evaluate(&value, &child, nullptr);
    EXPECT_EQ(Datum::createInteger(1), value.datum());
    depth.evaluate(&value, nullptr, nullptr);
    EXPECT_EQ(Datum::createInteger(-1), value.datum());
    EXPECT_EQ(0, depth.numDependentColumns());
    EXPECT_EQ(-1, depth.dependentColumn(0));
    EXPECT_FALSE(depth.hasExpression());
    EXPECT_FALSE(depth.dependsOnRowOrder());
    EXPECT_TRUE(depth.isDataIndependent());
    // The value does not depend on the data, but it is not constant either: the root gave 0 and
    // the child 1.
    EXPECT_FALSE(depth.isConstant());
    EXPECT_FALSE(depth.carriesExpressionText());
}

TEST(DepthOverrideOperation, PrintsOnlyForNegativeSpacing)
{
    tuzg::DepthOverrideOperation depth;
    const struct {
        int         spaces;
        const char *text;
    } cases[] = {{-1, "Node Depth Column Override"}, {0, ""}, {4, ""}};
    for (const auto &c : cases) {
        std::ostringstream out;
        // Comparing addresses shows that print returns the very stream it was given.
        EXPECT_EQ(&out, &depth.print(out, 0, c.spaces));
        EXPECT_EQ(c.text, out.str()) << c.spaces;
    }
}

}  // namespace
