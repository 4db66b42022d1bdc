#ifndef INCLUDED_RYHQIV_WORKSHEETROW
#define INCLUDED_RYHQIV_WORKSHEETROW

// One row of a worksheet: it knows its current index (kept by the
// worksheet in the row's record), offers it to formulas as the variable the
// name row stands for (`RowFunction`, an impure function variable of no
// arguments), and keeps the set of computed objects that used the name, so
// that `renumbered` marks them dirty when the index changes.  Called as a
// foreign function it yields its index.
//
// Thread safety: one thread, the worksheet's.
//
//   ryhqiv::WorksheetRow row(&record.index, allocator);
//   row.addCell(cell);
//   record.index = 4;
//   row.renumbered();            // listeners told, `cell` marked dirty

#include <ryhqiv_abstractrow.h>
#include <ryhqiv_functionvariable.h>

#include <ryhzx_foreignfunction.h>

#include <rywqiv_variable.h>

#include <cstdint>
#include <memory_resource>
#include <set>

namespace ryhqiv {

class WorksheetRow final : public ryhzx::ForeignFunction, public AbstractRow {
  public:
    // The row number as an impure function variable.
    class RowFunction final : public rywqiv::Variable,
                              public FunctionImpureVariablePartialImpl {
      public:
        RowFunction(const WorksheetRow *row, kyrma::Allocator *allocator)
        : FunctionImpureVariablePartialImpl(allocator)
        , d_row_p(row)
        {
        }

        int arity() const override { return 0; }
        // The index as a double; no arguments.
        bool evaluate(kemd::ManagedDatum *result,
                      const kemd::Datum  *arguments,
                      std::size_t         count) override;

      private:
        const WorksheetRow *d_row_p;
    };

    // A row whose index lives at `index` (the worksheet's record).
    WorksheetRow(const std::uint32_t *index, kyrma::Allocator *allocator);
    WorksheetRow(const WorksheetRow &)            = delete;
    WorksheetRow &operator=(const WorksheetRow &) = delete;
    ~WorksheetRow() override;

    // The index as a number.
    bool call(ryhzx::Value *result, const ryhzx::CallContext &context) override;

    rywqiv::Variable *rowVariable() override { return &d_variable; }
    void addCell(ryhzx::Global *cell) override { d_cells.insert(cell); }
    void removeCell(ryhzx::Global *cell) override { d_cells.erase(cell); }
    std::uint32_t index() const override { return *d_index_p; }

    // The index changed: tells the row variable's listeners, then marks
    // every cell of the set dirty.
    void renumbered();

    std::size_t numCells() const { return d_cells.size(); }

  private:
    const std::uint32_t            *d_index_p;
    RowFunction                     d_variable;
    std::pmr::set<ryhzx::Global *> d_cells;   // "CellSet"
};

}  // namespace ryhqiv

#endif
