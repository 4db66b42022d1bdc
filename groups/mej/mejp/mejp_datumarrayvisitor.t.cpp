/*
 * Checks where visited cells land and who frees them. Contents are compared as JSON text of the
 * released array. Ownership is checked through a `kyrma::TestAllocator` declared outside the block
 * that holds the visitor and the results, so its count of blocks is read after all of them are
 * gone. The texts are long so that they need blocks of their own.
 */
#include <mejp_datumarrayvisitor.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string json(const kemd::Datum &datum)
{
    std::string text;
    EXPECT_EQ(0, kemd::DatumJsonUtil::encodeToString(&text, datum));
    return text;
}

TEST(DatumArrayVisitorTest, NoColumnsReleasesAnEmptyArray)
{
    // Five rows do not show without a column: the outer array counts columns, so the result is
    // "[]" and not five empty arrays.
    mejp::DatumArrayVisitor visitor(5, 0);
    kemd::ManagedDatum      result;
    result.adopt(visitor.release());
    EXPECT_EQ("[]", json(result.datum()));
}

TEST(DatumArrayVisitorTest, CellsLandByColumnThenRowAndUnvisitedStayNull)
{
    kyrma::TestAllocator allocator;
    {
        mejp::DatumArrayVisitor visitor(2, 3, &allocator);
        visitor.visit(0, 0, kemd::Datum::createInteger(1));
        visitor.visit(1, 2, kemd::Datum::createBoolean(true));
        // Lent values are cloned, owned ones are kept as they are.
        const std::string long_text(40, 'x');
        kemd::ManagedDatum lent(&allocator);
        lent.adopt(kemd::Datum::copyString(long_text, &allocator));
        // `lent` still owns its text after this, and the visitor holds a clone. Both are freed
        // separately at the end of the block.
        visitor.visit(1, 0, lent.datum());
        visitor.visitOwned(0, 1,
                           kemd::Datum::copyString("owned and long enough",
                                                   &allocator));
        // Outside the rectangle: ignored, the owned one freed.
        visitor.visitOwned(2, 0, kemd::Datum::copyString(long_text, &allocator));
        visitor.visit(0, -1, kemd::Datum::createInteger(9));

        kemd::ManagedDatum result(&allocator);
        result.adopt(visitor.release());
        // The outer array goes by column: column 0 holds 1 and the long text, column 1 the owned
        // text and an unvisited null, column 2 a null and then true.
        EXPECT_EQ("[[1,\"" + long_text + "\"],[\"owned and long enough\","
                  "null],[null,true]]",
                  json(result.datum()));
        kemd::ManagedDatum again(&allocator);
        again.adopt(visitor.release());
        EXPECT_EQ("[]", json(again.datum()));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

TEST(DatumArrayVisitorTest, UnreleasedCellsAreFreed)
{
    kyrma::TestAllocator allocator;
    {
        mejp::DatumArrayVisitor visitor(1, 1, &allocator);
        visitor.visitOwned(0, 0,
                           kemd::Datum::copyString("a text long enough to "
                                                   "need a block",
                                                   &allocator));
        // Replaces the value in the same cell. The first text has to be freed by this call and the
        // second by the destructor for the count to reach 0.
        visitor.visitOwned(0, 0, kemd::Datum::copyString(
                                     "a replacement that needs a block too",
                                     &allocator));
    }
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // close unnamed namespace
