#ifndef INCLUDED_TUKX_SCHEMATABLETRANSFORMER
#define INCLUDED_TUKX_SCHEMATABLETRANSFORMER

// A view that shows the column list of its base table as a table: one row
// per base column, in base column order, and one STRING column (named at
// construction) whose cells are the base columns' names.  Base column
// deletes, moves and inserts become the view's row deletes, moves (triples,
// range-encoded base moves converted) and inserts; every other base event
// gives an empty event.  The view cannot be written: checked writes are
// refused with -2 ("Unable to set cell at (r, c) in this SchemaView since
// this table type is always immutable and does not allow setting any
// values!"), unchecked ones are ignored.
//
// The view owns its base (taken over at construction) and observes it until
// destruction.  While it processes a base event the thread's log attribute
// context carries "ObjectId" (the view's address).  Thread safety: one
// thread at a time, the base's.
//
//   tukx::SchemaTableTransformer schema("column", allocator, std::move(base));
//   schema.getValue(&name, 1, 0);   // the base's second column name

#include <tukb_nulltable.h>

#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_columninfo.h>

#include <kyrma_managedptr.h>

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace tukx {

class SchemaTableTransformer : public tukpi::TableTransformerPartialImp {
  public:
    // Shows `base`'s columns (null base: none, logged) in one column named
    // `columnName`; on `basicAllocator` (null: the default).
    SchemaTableTransformer(std::string_view               columnName,
                           kyrma::Allocator              *basicAllocator,
                           kyrma::ManagedPtr<tukp::Table> base);

    ~SchemaTableTransformer() override;

    // Ignored.
    void setValue(int row, int column, const kemd::Datum &value) override;

    // Always -2, `*error` filled.
    int setValueChecked(tukp::TableError  *error,
                        int                row,
                        int                column,
                        const kemd::Datum &value) override;

    int  numRows() const override;
    int  numColumns() const override;

    // A copy of base column `row`'s name; `column` is not looked at.
    void getValue(kemd::ManagedDatum *result, int row, int column) const override;
    int  getValueChecked(kemd::ManagedDatum *result,
                         int                 row,
                         int                 column) const override;

    // A string referring to base column `row`'s name, valid while that
    // column's description is unchanged.
    const kemd::Datum *valuePtr(kemd::ManagedDatum *buffer,
                                int                 row,
                                int                 column) const override;

    // The view's only column, whatever the index.
    const tukp::ColumnInfo &columnInfo(int column) const override;
    int columnIndex(std::string_view name) const override;

    void processEvent(const tukp::Table      *table,
                      const tukt::TableEvent &event) override;

  private:
    bool isInRange(int row, int column) const;

    tukb::NullTable                d_nullBase;
    kyrma::ManagedPtr<tukp::Table> d_base;
    tukp::ColumnInfo               d_column;
    int                            d_numRows;
};

}  // namespace tukx

#endif
