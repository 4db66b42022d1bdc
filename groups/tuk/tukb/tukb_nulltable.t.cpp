/*
 * Checks from outside that the empty table tracks nested transactions, leaves the caller's objects
 * alone and hands out one shared column description.
 */
#include <tukb_nulltable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columninfo.h>
#include <tukp_tableerror.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace tukb_nulltable_t {
namespace {

TEST(NullTableTest, TransactionsOnlyCountDepth)
{
    tukb::NullTable table;
    table.beginTransaction();
    table.beginTransaction();
    table.endTransaction();
    // Two begins and one end leave a depth of 1; a plain flag would already be false here.
    EXPECT_TRUE(table.isTransactionActive());
    table.endTransaction();
    EXPECT_FALSE(table.isTransactionActive());
}

TEST(NullTableTest, EmptyAndUnwritable)
{
    tukb::NullTable           table;
    tukpi::TestTableObserver  observer;
    table.appendObserver(&observer);
    table.setValue(0, 0, kemd::Datum::createInteger(1));
    tukp::TableError error;
    // A marker value: still finding 7 after the refused write shows that the error was not filled
    // in.
    error.code = 7;
    EXPECT_EQ(-1, table.setValueChecked(&error, 0, 0,
                                        kemd::Datum::createInteger(1)));
    EXPECT_EQ(7, error.code);
    EXPECT_TRUE(observer.log().empty());
    EXPECT_EQ(0, table.numRows());
    EXPECT_EQ(0, table.numColumns());
    EXPECT_EQ(-1, table.columnIndex(""));
    EXPECT_EQ(nullptr, table.statistics());

    kemd::ManagedDatum result;
    // The 5 does the same for the reads, which must neither clear nor replace it.
    result.assign(kemd::Datum::createInteger(5));
    table.getValue(&result, 0, 0);
    EXPECT_EQ(-1, table.getValueChecked(&result, 0, 0));
    EXPECT_EQ(5, result.datum().theInteger());
    EXPECT_EQ(&result.datum(), table.valuePtr(&result, 3, 3));
    EXPECT_EQ(nullptr, table.valuePtrChecked(&result, 0, 0));
}

TEST(NullTableTest, EveryColumnSharesOneEmptyDescription)
{
    tukb::NullTable         a, b;
    const tukp::ColumnInfo &info = a.columnInfo(0);
    EXPECT_EQ(&info, &a.columnInfo(12));
    // Addresses are compared, not contents, and columns 12 and -3 show that the index is not
    // checked against the zero columns.
    EXPECT_EQ(&info, &b.columnInfo(-3));
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(tukp::ColumnType::e_UNKNOWN, info.type);
}

}  // namespace
}  // namespace tukb_nulltable_t
