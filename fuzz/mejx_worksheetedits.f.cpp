// Random structural edits, formula texts and column indexes on a script
// worksheet with or without a base.  Every call gives a result or one of
// the listed refusal texts; base columns are never edited: after every
// step the first B columns are the base's, in its order, and B stays the
// base's column count.

#include <mejx_basictable.h>
#include <mejx_worksheet.h>

#include <mejpi_testcontext.h>

#include <tuzw_worksheettabletransformer.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_table.h>

#include <zukp_testscriptobject.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/fuzz_input.h"

namespace fuzz_mejx_worksheetedits {
namespace {

// These are beginnings, not whole messages: whatever follows one, such as the value after "column
// === ", isn't compared.
const char *const k_TEXTS[] = {
    "coordinate (",
    "'column', ",
    "column ",
    "'column' is out of bounds!  column === ",
    "'column'/'destination' is out of bounds!",
    "'source'/'destination' is out of bounds!",
    "'column'/'count' is out of bounds!",
    "type (",
    "variable name, '",
};

void checkResult(const kemd::ManagedDatum &result)
{
    if (result.datum().type() != kemd::Datum::e_ERROR) {
        return;
    }
    const std::string_view message = result.datum().theError().message();
    bool                   listed  = false;
    for (const char *text : k_TEXTS) {
        // substr stops at the end of the message, so a message shorter than the entry compares
        // unequal instead of being read past its end.
        listed = listed || message.substr(0, std::string_view(text).size()) == text;
    }
    FUZZ_CHECK(listed);
}

// Takes either a fixed text or up to 12 raw bytes. The fixed ones include the unfinished "1 +", a
// "price" column that exists only with at least one base column, and "rate", which may not have
// been set yet.
std::string formula(FuzzInput &in)
{
    static const char *const k_FORMULAS[] = {"1", "row * 2", "price[row] + 1",
                                             "cols()", "col()", "1 +", "rate * 3"};
    if (in.takeBool()) {
        // The upper bound 6 is the last index of the seven entries, so the two must change
        // together.
        return k_FORMULAS[in.takeInRange(0, 6)];
    }
    return in.takeBytes(in.takeInRange(0, 12));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput          in(data, size);
    mejpi::TestContext context;
    const bool         withBase = in.takeBool();
    // Without a base this is 0, so the check after each step asks for no base columns and the name
    // loop doesn't run.
    const int          baseColumns = withBase ? in.takeInRange(0, 3) : 0;
    mejx::BasicTable   baseTable(nullptr, &context, nullptr, "b");
    baseTable.registerWithContext();
    zukp::TestScriptObject baseObject;
    baseObject.setHostedObject(&baseTable);
    // One name per possible base column; the range 0 to 3 drawn for baseColumns relies on there
    // being three.
    static const char *const k_NAMES[] = {"price", "qty", "extra"};
    for (int c = 0; c < baseColumns; ++c) {
        tukp::ColumnInfo info(k_NAMES[c], tukp::ColumnType::e_UNKNOWN);
        baseTable.basicTable()->insertCols(c, &info, 1);
    }
    baseTable.basicTable()->appendRows(in.takeInRange(0, 3));
    mejx::Worksheet sheet(nullptr, &context, nullptr, "w",
                          withBase ? &baseTable : nullptr);
    sheet.registerWithContext();
    tuzw::WorksheetTableTransformer *table = sheet.transformer();
    if (!withBase) {
        table->appendRows(in.takeInRange(0, 3));
    }
    while (in.remaining() > 0) {
        kemd::ManagedDatum result;
        bool               checkable = true;
        // a and b run from -2 to 6 and c from -1 to 2, so the calls get negative and too large
        // indexes as well as good ones. Insertion alone passes c + 1, which is 0 to 3 and so never
        // negative.
        const int          a = in.takeInRange(0, 8) - 2;
        const int          b = in.takeInRange(0, 8) - 2;
        const int          c = in.takeInRange(0, 3) - 1;
        switch (in.takeInRange(0, 11)) {
          case 0: sheet.guardedInsertColumn(&result, a, "n", c + 1); break;
          case 1: sheet.guardedMoveColumn(&result, a, b); break;
          case 2: sheet.guardedMoveColumns(&result, a, b, c); break;
          case 3: sheet.guardedRemoveColumns(&result, a, c); break;
          case 4: sheet.setColumnFormula(&result, a, formula(in)); break;
          case 5: sheet.setCellFormula(&result, b, a, formula(in)); break;
          case 6: sheet.clearCell(&result, b, a); break;
          case 7: sheet.getCellFormula(&result, b, a); break;
          case 8: sheet.getColumnFormula(&result, a); break;
          case 9: sheet.setVariable(in.takeBool() ? "rate" : "limit", formula(in)); break;
          case 10: {
            // A variable's own error value is its value, not a refusal.
            const bool known = in.takeBool();
            // "none" is never set by any step, so an error for it has to be a listed refusal.
            checkable        = !known;
            sheet.getVariableValue(&result, known ? "rate" : "none");
          } break;
          default: sheet.forceCompute(); break;
        }
        // The values read are dropped, since a cell may rightly hold an error; several edits can
        // pass between two full reads.
        if (in.takeInRange(0, 7) == 0) {
            // A read of every cell, so the shown values are exercised.
            for (int r = 0; r < table->numRows(); ++r) {
                for (int col = 0; col < table->numColumns(); ++col) {
                    kemd::ManagedDatum value;
                    table->getValue(&value, r, col);
                }
            }
        }
        if (checkable) {
            checkResult(result);
        }
        FUZZ_CHECK(sheet.numBaseColumns() == baseColumns);
        for (int col = 0; col < baseColumns; ++col) {
            // Inserted columns are named "n", which no base column is. With two base columns, an
            // insertion let through at 1 would show "n" where "qty" is expected.
            FUZZ_CHECK(table->columnInfo(col).name == k_NAMES[col]);
        }
    }
    // The sheet goes first because it was given a pointer to baseTable.
    sheet.dispose();
    baseTable.dispose();
    return 0;
}

}  // namespace fuzz_mejx_worksheetedits
