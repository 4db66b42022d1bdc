#ifndef INCLUDED_TUKP_TABLEVALUEVISITOR
#define INCLUDED_TUKP_TABLEVALUEVISITOR

// Receives the cells of `tukp::Table::visitCellValues`: each value either
// lent for the call (`visit`) or handed over (`visitOwned`).
//
// Thread safety: the table's thread.
//
//   void Collector::visit(int row, int column, const kemd::Datum &value)
//   {
//       d_cells[row][column].assign(value);   // clone what is kept
//   }

namespace kemd {
class Datum;
}
namespace kyrma {
class Allocator;
}

namespace tukp {

class TableValueVisitor {
  public:
    virtual ~TableValueVisitor();

    // `value` was allocated from `allocator()`; the visitor takes it over
    // as it is and becomes responsible for freeing it.
    virtual void visitOwned(int row, int column, const kemd::Datum &value) = 0;

    // `value` is lent for the call; the visitor clones what it keeps.
    virtual void visit(int row, int column, const kemd::Datum &value) = 0;

    // The allocator callers of `visitOwned` must use; null for a visitor
    // that never takes values over.
    virtual kyrma::Allocator *allocator() const = 0;
};

}  // namespace tukp

#endif
