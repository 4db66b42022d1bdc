#ifndef INCLUDED_TUZR_RECORDEXPRESSIONRECORD
#define INCLUDED_TUZR_RECORDEXPRESSIONRECORD

// The row a record expression set evaluates against.  The set never reads
// tables itself: it asks the current record for a column's value by index.
// A record either returns a value it keeps (table storage) or writes the
// value into the caller's scratch holder and returns that holder's datum;
// callers accept both.
//
// `read` is `getValue` for readers that read many cells: a record over one
// row of a table says so when it is made (its table and row, and whether
// reads are checked), and `read` then asks the table itself, one call
// fewer per cell; every other record answers through `getValue`.
//
// Slots: [0] destructor, [1] `getValue`.
//
// Thread safety: one thread, that of the table or row read.

#include <kemd_manageddatum.h>

#include <tukp_table.h>

namespace tuzr {

class RecordExpressionRecord {
  public:
    // Inline: records are made on the stack per row.
    virtual ~RecordExpressionRecord() = default;

    // The value of column `index`; `scratch` (its allocator serves the
    // value) may receive it.
    virtual const kemd::Datum &getValue(kemd::ManagedDatum *scratch,
                                        int                 index) const = 0;

    // What `getValue(scratch, index)` answers.
    const kemd::Datum &read(kemd::ManagedDatum *scratch, int index) const
    {
        switch (d_form) {
          case e_TABLE_ROW:
            return *d_table_p->valuePtr(scratch, d_row, index);
          case e_CHECKED_TABLE_ROW:
            return readChecked(scratch, index);
          default:
            return getValue(scratch, index);
        }
    }

    // The table a record over one row reads (`valuePtr` of `tableRow()`,
    // or `valuePtrChecked` when `readsChecked()`), else null.
    const tukp::Table *rowTable() const
    {
        return d_form != e_OTHER ? d_table_p : nullptr;
    }

    int  tableRow() const { return d_row; }
    bool readsChecked() const { return d_form == e_CHECKED_TABLE_ROW; }

  protected:
    // How `read` finds a cell: through `getValue`; in the table's storage
    // unchecked (`valuePtr`); checked (`valuePtrChecked`), a failed read
    // and a missing table giving null.
    enum Form { e_OTHER = 0, e_TABLE_ROW = 1, e_CHECKED_TABLE_ROW = 2 };

    RecordExpressionRecord() = default;
    RecordExpressionRecord(Form form, const tukp::Table *table, int row)
    : d_form(form)
    , d_table_p(table)
    , d_row(row)
    {}
    RecordExpressionRecord(const RecordExpressionRecord &)            = default;
    RecordExpressionRecord &operator=(const RecordExpressionRecord &) = default;

    // The checked form's answer, which `getValue` of such records gives.
    const kemd::Datum &readChecked(kemd::ManagedDatum *scratch, int index) const
    {
        if (d_table_p) {
            if (const kemd::Datum *value =
                    d_table_p->valuePtrChecked(scratch, d_row, index)) {
                return *value;
            }
        }
        scratch->clear();
        return scratch->datum();
    }

    Form               d_form    = e_OTHER;
    const tukp::Table *d_table_p = nullptr;
    int                d_row     = 0;
};

}  // namespace tuzr

#endif
