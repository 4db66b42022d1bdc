#ifndef INCLUDED_MEJP_DATUMARRAYVISITOR
#define INCLUDED_MEJP_DATUMARRAYVISITOR

// Collects visited cells (`tukp::Table::visitCellValues`) into an array of
// column arrays: `columnCount` arrays of `rowCount` datums each, all null
// until visited, the cell at (row, column) of the visit going to element
// `row` of array `column`.  Values handed over (`visitOwned`) are kept as
// they are; lent ones (`visit`) are cloned onto the visitor's allocator.
// `release` hands the whole over as one ARRAY datum; whatever was not
// released is destroyed with the visitor.  Cells reported outside the
// visitor's rectangle are ignored (an owned one is destroyed).
//
// Thread safety: one thread.
//
//   mejp::DatumArrayVisitor visitor(rows, columns, allocator);
//   table.visitCellValues(&visitor, windows);
//   result->adopt(visitor.release());

#include <tukp_tablevaluevisitor.h>

#include <kemd_datum.h>

#include <memory_resource>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace mejp {

class DatumArrayVisitor : public tukp::TableValueVisitor {
  public:
    // `rowCount` by `columnCount` null cells on `basicAllocator` (null: the
    // default).  Negative counts count as 0.
    DatumArrayVisitor(int               rowCount,
                      int               columnCount,
                      kyrma::Allocator *basicAllocator = nullptr);

    DatumArrayVisitor(const DatumArrayVisitor &)            = delete;
    DatumArrayVisitor &operator=(const DatumArrayVisitor &) = delete;

    ~DatumArrayVisitor() override;

    void visitOwned(int row, int column, const kemd::Datum &value) override;
    void visit(int row, int column, const kemd::Datum &value) override;
    kyrma::Allocator *allocator() const override { return d_allocator_p; }

    // The array of the column arrays, made on `allocator()`; the visitor
    // is empty afterwards (a second release gives an empty array).
    kemd::Datum release();

  private:
    // Destroys every cell still held.
    void clear();

    kyrma::Allocator                          *d_allocator_p;
    int                                        d_rowCount;
    std::pmr::vector<std::pmr::vector<kemd::Datum>> d_columns;
};

}  // namespace mejp

#endif
