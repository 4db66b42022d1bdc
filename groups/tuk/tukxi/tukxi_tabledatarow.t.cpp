/*
 * Checks the two row adapters, one reading a table through a cursor and one reading a row store
 * directly. The first test moves one data row by its own pair, then by an outside one, and then
 * copies it in both states; the second compares addresses as well as values.
 */
#include <tukxi_tabledatarow.h>

#include <tukxi_storagedatarow.h>

#include <tukb_basictable.h>
#include <tukb_rowstore.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

namespace tukxi_tabledatarow_t {
namespace {

using kemd::Datum;

// Column 1 holds the row number in `first` and 100 in `second`, and the tables have 2 and 3
// columns, so a read shows which table and row it came from.
struct Tables {
    tukb::BasicTable first;
    tukb::BasicTable second;

    Tables()
    {
        first.insertCols(tukt::IndexRange{0, 2});
        first.appendRows(3);
        second.insertCols(tukt::IndexRange{0, 3});
        second.appendRows(1);
        for (int row = 0; row < 3; ++row) {
            first.setValue(row, 1, Datum::createInteger(row));
        }
        second.setValue(0, 1, Datum::createInteger(100));
    }
};

TEST(TableDataRowTest, ReadsThroughItsCursor)
{
    Tables             t;
    kemd::ManagedDatum buffer;
    tukxi::TableDataRow row(&t.first, 2);
    EXPECT_EQ(Datum::createInteger(2), *row.value(&buffer, 1));
    EXPECT_EQ(2, row.numColumns());
    row.setRow(0);
    EXPECT_EQ(Datum::createInteger(0), *row.value(&buffer, 1));

    // An owner moves the row through a pair of its own.
    tukp::RowRef cursor{&t.second, 0};
    row.setCursor(&cursor);
    EXPECT_EQ(Datum::createInteger(100), *row.value(&buffer, 1));
    EXPECT_EQ(3, row.numColumns());
    // Changing the pair is enough, with no second `setCursor`, because the data row keeps a
    // pointer to it.
    cursor = tukp::RowRef{&t.first, 1};
    EXPECT_EQ(Datum::createInteger(1), *row.value(&buffer, 1));

    tukxi::TableDataRow copy(row);
    EXPECT_EQ(&cursor, copy.cursor()) << "an outside cursor is shared";
    row.setCursor(nullptr);
    // `row` is back on its own pair, still at row 0 of `first`; moving the copy to row 2 must
    // leave it there.
    tukxi::TableDataRow own(row);
    EXPECT_NE(row.cursor(), own.cursor()) << "the own pair is copied";
    own.setRow(2);
    EXPECT_EQ(Datum::createInteger(2), *own.value(&buffer, 1));
    EXPECT_EQ(Datum::createInteger(0), *row.value(&buffer, 1));
}

TEST(StorageDataRowTest, HandsOutTheStoredDatum)
{
    tukb::RowStore store;
    store.insertColumns(tukt::IndexRange{0, 2});
    store.insertRows(tukt::IndexRange{0, 2});
    store.set(1, 0, Datum::createInteger(7));
    tukxi::StorageDataRow<tukb::RowStore> row(&store, 1);
    kemd::ManagedDatum                    buffer;
    // Equal addresses show that the stored datum itself comes back, not a copy in `buffer`.
    EXPECT_EQ(&store.cell(1, 0), row.value(&buffer, 0));
    EXPECT_EQ(Datum::createInteger(7), *row.value(&buffer, 0));
    EXPECT_EQ(2, row.numColumns());
    row.setRow(0);
    EXPECT_EQ(Datum::e_NIL, row.value(&buffer, 0)->type());
}

}  // namespace
}  // namespace tukxi_tabledatarow_t
