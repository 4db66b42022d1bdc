/*
 * Checks that a record over a small table gives the stored cell, and null for a bad column, a bad
 * row or no table.
 */
#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace {

using kemd::Datum;

TEST(TableViewLogicalExpressionRecord, ReadsCheckedAndTurnsFailuresIntoNull)
{
    tukb::BasicTable table;
    table.insertCols(tukt::IndexRange{0, 2});
    table.appendRows(2);
    table.setValue(1, 1, Datum::createInteger(7));
    tuzr::TableViewLogicalExpressionRecord record(&table, 1, 42);
    EXPECT_EQ(42, record.logicalRow());
    kemd::ManagedDatum scratch;
    scratch.assign(Datum::createInteger(3));
    EXPECT_EQ(Datum::createInteger(7), record.getValue(&scratch, 1));
    // Holds 3 again, so the null below has to come from the failed read.
    scratch.assign(Datum::createInteger(3));
    EXPECT_EQ(Datum::createNull(), record.getValue(&scratch, 2));
    EXPECT_EQ(Datum::createNull(), record.getValue(&scratch, -1));
    // Row 5 is past the two rows, though column 0 exists.
    record.set(&table, 5, 0);
    EXPECT_EQ(Datum::createNull(), record.getValue(&scratch, 0));
    tuzr::TableViewLogicalExpressionRecord none;
    EXPECT_EQ(Datum::createNull(), none.getValue(&scratch, 0));
}

}  // namespace
