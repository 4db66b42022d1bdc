/*
 * Tests three record types that read a row by column index. The table row record is read inside
 * and outside its column range, the table view record only inside it, and the data row record is
 * checked for handing back the row's own storage. The two table tests share a small fixture whose
 * values all lie in row 1, so a read from row 0 would not match.
 */
#include <tuzr_tablerowexpressionrecord.h>

#include <tuzr_datarowexpressionrecord.h>
#include <tuzr_tableviewexpressionrecord.h>

#include <tukb_basictable.h>
#include <tukp_datarow.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using kemd::Datum;

std::string g_violation;

// Returns instead of ending the process, which lets getValue go on to its null answer after a
// failed check.
void recordViolation(const char *text, const char *, int)
{
    g_violation = text;
}

struct TwoRows {
    tukb::BasicTable table;
    TwoRows()
    {
        table.insertCols(tukt::IndexRange{0, 2});
        table.appendRows(2);
        table.setValue(1, 0, Datum::createInteger(7));
        table.setValue(1, 1, Datum::createDouble(2.5));
    }
};

TEST(TableRowExpressionRecord, ReadsTheRowAndChecksTheIndex)
{
    TwoRows                                    rows;
    tuzr::TableRowExpressionRecord::TableRow   row = {&rows.table, 1};
    tuzr::TableRowExpressionRecord             record(&row);
    kemd::ManagedDatum                         scratch;
    EXPECT_EQ(Datum::createInteger(7), record.getValue(&scratch, 0));
    EXPECT_EQ(Datum::createDouble(2.5), record.getValue(&scratch, 1));

    const kyrs::Assert::ViolationHandler previous
        = kyrs::Assert::setViolationHandler(&recordViolation);
    g_violation.clear();
    // With -1 the first check fails and the second holds, as -1 < 2, so the recorded text is still
    // the first one's.
    EXPECT_TRUE(record.getValue(&scratch, -1).type() == Datum::e_NIL);
    EXPECT_EQ("0 <= index", g_violation);
    g_violation.clear();
    // Index 2 is the first past the two columns: 0 <= 2 holds and 2 < 2 fails.
    EXPECT_TRUE(record.getValue(&scratch, 2).type() == Datum::e_NIL);
    EXPECT_EQ("index < d_tableRow_p->numColumns()", g_violation);
    // The handler is shared state, so the earlier one is put back for later tests.
    kyrs::Assert::setViolationHandler(previous);
}

TEST(TableViewExpressionRecord, ReadsTheTableUnchecked)
{
    TwoRows                         rows;
    tuzr::TableViewExpressionRecord record(&rows.table, 1);
    kemd::ManagedDatum              scratch;
    EXPECT_EQ(Datum::createDouble(2.5), record.getValue(&scratch, 1));
    EXPECT_EQ(1, record.row());
}

// A row that keeps its values: reads return its storage, not the scratch.
class StoredRow : public tukp::DataRow {
  public:
    const Datum *value(kemd::ManagedDatum *, int column) const override
    {
        return &d_values[column];
    }
    int numColumns() const override { return 2; }

    Datum d_values[2] = {Datum::createInteger(1), Datum::createDouble(3)};
};

TEST(DataRowExpressionRecord, ForwardsToTheRow)
{
    StoredRow                     row;
    tuzr::DataRowExpressionRecord record(&row);
    kemd::ManagedDatum            scratch;
    // Comparing addresses, not values, shows that no copy was made; the scratch staying nil shows
    // it wasn't written.
    EXPECT_EQ(&row.d_values[1], &record.getValue(&scratch, 1));
    EXPECT_TRUE(scratch.datum().type() == Datum::e_NIL);
}

}  // namespace
