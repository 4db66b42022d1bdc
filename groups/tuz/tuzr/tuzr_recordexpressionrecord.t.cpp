/*
 * Compares the two ways of reading a record's cell, the virtual `getValue` and the shortcut
 * `read`, over records on table rows, records without a readable row and one that computes its
 * values. Both must agree on the value and on where it lives: in shared storage or in the caller's
 * scratch holder.
 */
#include <tuzr_recordexpressionrecord.h>

#include <tuzr_tablerowexpressionrecord.h>
#include <tuzr_tableviewexpressionrecord.h>
#include <tuzr_tableviewlogicalexpressionrecord.h>

#include <tukb_basictable.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using kemd::Datum;

// A record answering a computed value through its scratch holder, so that
// `read` must go through `getValue` for it.
class Computed : public tuzr::RecordExpressionRecord {
  public:
    const Datum &getValue(kemd::ManagedDatum *scratch, int index) const override
    {
        scratch->adopt(Datum::createInteger(index * 10));
        return scratch->datum();
    }
};

TEST(RecordExpressionRecord, ReadAnswersWhatGetValueAnswers)
{
    tukb::BasicTable table;
    table.insertCols(tukt::IndexRange{0, 3});
    table.appendRows(4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            // Each cell gets its own number, row 2 column 1 holding 7 for example, so reading a
            // wrong cell shows up as a wrong value.
            table.setValue(r, c, Datum::createDouble(r * 3 + c));
        }
    }
    const tuzr::TableViewExpressionRecord        view(&table, 2);
    const tuzr::TableViewLogicalExpressionRecord logical(&table, 3, 9);
    // Row 7 is past the table's four rows, so reads through this record fail on the row, not the
    // column.
    const tuzr::TableViewLogicalExpressionRecord outside(&table, 7, 0);
    const tuzr::TableViewLogicalExpressionRecord none;
    const tuzr::TableRowExpressionRecord::TableRow row = {&table, 1};
    const tuzr::TableRowExpressionRecord         copied(&row);
    const Computed                               computed;
    struct Case {
        const tuzr::RecordExpressionRecord *record;
        std::vector<int>                    columns;
    };
    const Case k_CASES[] = {
        {&view, {0, 1, 2}},         // in the table's storage
        {&logical, {0, 2, 3, -1}},  // checked: failures are null
        {&outside, {0}},
        {&none, {0}},
        {&copied, {0, 2}},          // copies into the scratch holder
        {&computed, {0, 5}},
    };
    for (const Case &c : k_CASES) {
        for (int column : c.columns) {
            kemd::ManagedDatum first, second;
            // Both holders start as true, so a path that returned its holder without clearing it
            // would differ from one that answers null.
            first.adopt(Datum::createBoolean(true));
            second.adopt(Datum::createBoolean(true));
            const Datum &expected = c.record->getValue(&first, column);
            const Datum &got      = c.record->read(&second, column);
            EXPECT_EQ(expected, got) << "column " << column;
            // The same storage, or each its own holder.
            EXPECT_EQ(&expected == &first.datum(), &got == &second.datum())
                << "column " << column;
            // A value outside the holder must be the very same object on both paths; an equal copy
            // elsewhere is not enough.
            if (&expected != &first.datum()) {
                EXPECT_EQ(&expected, &got) << "column " << column;
            }
        }
    }
}

}  // namespace
