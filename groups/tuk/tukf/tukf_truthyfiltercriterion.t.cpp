/*
 * Checks how a truthy criterion judges constants and table cells, and that its printed form,
 * equality, hash and clone follow the operand. The constant tests evaluate on an empty row; the
 * column test first binds to a one-column table of six rows. printed turns the result of toDatum
 * into text, so the expected strings pin both the keys and their order.
 */
#include <tukf_truthyfiltercriterion.h>

#include <tukb_basictable.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

namespace tukf_truthyfiltercriterion_t {
namespace {

using kemd::Datum;
using tukf::TruthyFilterCriterion;
using tukp::ColumnId;
using tukp::ColumnOrValue;

Datum text(const char *value)
{
    return Datum::createStringRef(std::string_view(value), nullptr);
}

// A nil set here still makes a constant, printed as value = false, unlike an empty operand, which
// prints no value.
ColumnOrValue constant(const Datum &value)
{
    ColumnOrValue operand;
    operand.setValue(value);
    return operand;
}

std::string printed(const TruthyFilterCriterion &criterion)
{
    kemd::ManagedDatum result;
    criterion.toDatum(&result);
    std::ostringstream stream;
    stream << result.datum();
    return stream.str();
}

TEST(TruthyFilterCriterionTest, AConstantBecomesItsTruthValue)
{
    const struct {
        Datum       value;
        bool        passes;
        const char *datum;
    } cases[] = {
        {Datum::createInteger(0), false,
         "[ [ type = \"truthy\" ] [ value = false ] ]"},
        {Datum::createInteger(3), true,
         "[ [ type = \"truthy\" ] [ value = true ] ]"},
        {text("yes"), false, "[ [ type = \"truthy\" ] [ value = false ] ]"},
        {text("2"), true, "[ [ type = \"truthy\" ] [ value = true ] ]"},
        {Datum::createNull(), false,
         "[ [ type = \"truthy\" ] [ value = false ] ]"},
    };
    for (const auto &c : cases) {
        const TruthyFilterCriterion criterion(constant(c.value));
        EXPECT_EQ(c.passes, criterion.evaluate(tukp::RowRef())) << c.value;
        EXPECT_EQ(c.datum, printed(criterion)) << c.value;
        kemd::ManagedDatum buffer;
        // The stored constant is a BOOLEAN whatever type went in; evaluate and toDatum depend on
        // that.
        EXPECT_EQ(Datum::e_BOOLEAN,
                  criterion.operand().value(&buffer, tukp::RowRef())->type());
    }
    // Constants of one truth value are one criterion.
    const TruthyFilterCriterion two(constant(Datum::createInteger(2)));
    const TruthyFilterCriterion yes(constant(text("1")));
    EXPECT_TRUE(two.isEqual(yes));
    EXPECT_EQ(two.hash(), yes.hash());
}

TEST(TruthyFilterCriterionTest, AColumnIsReadRowByRow)
{
    tukb::BasicTable       table;
    const tukp::ColumnInfo info("flag", tukp::ColumnType::e_UNKNOWN);
    table.insertCols(0, &info, 1);
    table.appendRows(6);
    table.setValue(0, 0, text("yes"));
    table.setValue(1, 0, text("2"));
    table.setValue(2, 0, Datum::createDouble(std::numeric_limits<double>::quiet_NaN()));
    table.setValue(3, 0, Datum::createBoolean(false));
    table.setValue(4, 0, text("0"));
    // In row order: "yes" holds no number and is undetermined, "2" and NaN are true, false and "0"
    // are false, and the unset cell of row 5 reads as nil and rejects.
    const bool expected[] = {false, true, true, false, false, false};

    TruthyFilterCriterion criterion(ColumnOrValue(ColumnId("flag")));
    criterion.bind(table);
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(expected[row], criterion.evaluate(tukp::RowRef{&table, row}))
            << "row " << row;
    }
    std::pmr::vector<int> columns;
    criterion.appendDependentColumns(&columns);
    EXPECT_EQ((std::pmr::vector<int>{0}), columns);

    TruthyFilterCriterion missing(ColumnOrValue(ColumnId("nothing")));
    missing.bind(table);
    // Row 1 holds "2" and would pass if the flag column were read by mistake.
    EXPECT_FALSE(missing.evaluate(tukp::RowRef{&table, 1}));
    columns.clear();
    missing.appendDependentColumns(&columns);
    EXPECT_TRUE(columns.empty());
    // An empty operand needs no bind and still rejects, though row 1 has a true cell.
    EXPECT_FALSE(TruthyFilterCriterion(ColumnOrValue()).evaluate({&table, 1}));
}

TEST(TruthyFilterCriterionTest, ToDatumIsFlat)
{
    EXPECT_EQ("[ [ type = \"truthy\" ] [ index = 4 ] ]",
              printed(TruthyFilterCriterion(ColumnOrValue(ColumnId(4)))));
    EXPECT_EQ("[ [ type = \"truthy\" ] [ name = \"on\" ] ]",
              printed(TruthyFilterCriterion(ColumnOrValue(ColumnId("on")))));
    // A reference to no column and an empty operand print alike, as the type entry alone.
    EXPECT_EQ("[ [ type = \"truthy\" ] ]",
              printed(TruthyFilterCriterion(ColumnOrValue(ColumnId()))));
    EXPECT_EQ("[ [ type = \"truthy\" ] ]",
              printed(TruthyFilterCriterion(ColumnOrValue())));
}

TEST(TruthyFilterCriterionTest, EqualityHashAndClone)
{
    kyrma::TestAllocator allocator;
    {
        const TruthyFilterCriterion byName(ColumnOrValue(ColumnId("flag")));
        const TruthyFilterCriterion byIndex(ColumnOrValue(ColumnId(0)));
        // Neither is bound here; a name and an index are unequal operands, even if a table could
        // resolve both to column 0.
        EXPECT_FALSE(byName.isEqual(byIndex));
        EXPECT_NE(byName.hash(), byIndex.hash());
        // byName was built without the test allocator, so the blocks counted next belong to the
        // copy.
        kyrma::ManagedPtr<tukf::FilterCriterion> copy = byName.clone(&allocator);
        EXPECT_LT(0, allocator.numBlocksInUse());
        EXPECT_TRUE(copy->isEqual(byName));
        EXPECT_EQ(byName.hash(), copy->hash());
    }
    // The managed pointer has left its scope, so the copy and its column name must have been given
    // back.
    EXPECT_EQ(0, allocator.numBlocksInUse());
}

}  // namespace
}  // namespace tukf_truthyfiltercriterion_t
