/*
 * Takes one constant summary through column binding, evaluation and write actions; the steps share
 * that object, so their order matters.
 */
#include <tuzg_literalsummaryoperation.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;

TEST(LiteralSummaryOperation, BindsItsColumnAndAcceptsWrites)
{
    tukb::BasicTable       table;
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("A", tukp::ColumnType::e_UNKNOWN),
                                        tukp::ColumnInfo("B", tukp::ColumnType::e_UNKNOWN)};
    table.insertCols(0, columns, 2);

    tuzg::LiteralSummaryOperation literal(Datum::createInteger(5));
    EXPECT_TRUE(literal.isConstant());
    EXPECT_TRUE(literal.acceptsColumn());
    EXPECT_EQ(0, literal.numDependentColumns());
    literal.setColumnName("missing");
    literal.resolveColumns(table);
    // A name the table lacks resolves to -1, which counts as no dependent column.
    EXPECT_EQ(-1, literal.columnIndex());
    literal.setColumnName("B");
    literal.resolveColumns(table);
    // "B" was inserted second, so it resolves to 1, and the dependent count rises from 0 to 1.
    EXPECT_EQ(1, literal.columnIndex());
    EXPECT_EQ(1, literal.numDependentColumns());
    EXPECT_EQ(1, literal.dependentColumn(0));

    kemd::ManagedDatum value;
    // A null bucket will do, as the constant never reads it.
    literal.evaluate(&value, nullptr);
    EXPECT_EQ(Datum::createInteger(5), value.datum());
    EXPECT_EQ(0, literal.writeAction(Datum::createInteger(1)));
    literal.setWriteDown(true);
    // Only the flag decides the action: the written value, here a string, is ignored.
    EXPECT_EQ(1, literal.writeAction(Datum::createStringRef("x", nullptr)));
}

}  // namespace
