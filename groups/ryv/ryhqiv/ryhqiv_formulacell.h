#ifndef INCLUDED_RYHQIV_FORMULACELL
#define INCLUDED_RYHQIV_FORMULACELL

// The cell objects of single worksheet cells that compute: the formula cell
// and the invalidation target of column-formula cell blocks.
//
// A `FormulaCell` keeps its formula text, compiles it on first use into an
// evaluator, evaluates it when it is read while dirty (under the runtime's
// stack guard: past the budget it holds the error {"value()", "stack
// overflow"}), keeps the value it had before its last evaluation, and tells
// its worksheet when it becomes dirty; the worksheet passes the change on.
// A formula that does not compile evaluates to the compile error, is logged
// at DEBUG in "FormulaCell.CompileExpressionError" and reported to the
// worksheet (`compileFailed`) for a later retry; a failed evaluation is
// logged in "FormulaCell.EvalError".
//
// While it compiles, the cell answers the compiler's hooks itself
// (`FormulaCell::Compiler`): the name row is its row's number (and the
// cell joins the row's cell set, so that it is marked dirty when the row
// moves); X[row] over an array source becomes a sticky connection to the
// element at the cell's row; every other name goes to the worksheet.
//
// A `ColumnFormulaCell` stands at the end of a column-formula cell block
// that has per-cell state: marking it dirty tells the worksheet that the
// block must be recomputed.
//
// Thread safety: one thread, the worksheet's.
//
//   void *block = worksheet->formulaCellPool()->allocate();
//   auto *cell  = new (block) ryhqiv::FormulaCell(row, column, "A1 * 2");
//   const ryhzx::Value *v = cell->value(allocator, false);
//   cell->dispose(worksheet);

#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_valuelessglobal.h>
#include <ryhqiv_worksheetcell.h>

#include <ryhzee_evaluationmachine.h>
#include <ryhzx_global.h>

#include <rywqiv_compilerresolver.h>

#include <ryhzx_value.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ryhqiv {

class AbstractColumn;
class AbstractRow;
class AbstractWorksheet;

class FormulaCell final : public WorksheetCell, public ryhzx::Global {
  public:
    // The compiler's hooks for one compilation of `cell`.
    class Compiler final : public CompilerOverrider,
                           public rywqiv::CompilerResolver {
      public:
        explicit Compiler(FormulaCell *cell) : d_cell_p(cell) {}

        int override(ryhzee::CompiledExpression *output,
                     CompileError               *error,
                     const syntax::Expression   &expression,
                     const CompileEnvironment   &environment,
                     bool                        inPrevious) override;
        rywqiv::Variable *resolveName(std::string_view name) override;
        rywqiv::Variable *resolveColumn(const syntax::Variable &variable,
                                        std::uint32_t           column) override;

      private:
        FormulaCell *d_cell_p;
    };

    // A dirty cell of `row` (may be null) and `column` computing `text`.
    FormulaCell(AbstractRow *row, AbstractColumn *column, const char *text);
    FormulaCell(const FormulaCell &)            = delete;
    FormulaCell &operator=(const FormulaCell &) = delete;

    // Leaves the worksheet's books, the row's set and the graph first.
    ~FormulaCell() override;

    // WorksheetCell
    void dispose(AbstractWorksheet *worksheet) override;
    const ryhzx::Value *value(kyrma::Allocator *allocator, bool previous) override;
    void text(std::string *result) const override;
    const ryhzx::Value *storedValue() const override { return &d_current; }
    bool isDirty() const override { return d_dirty; }

    // Global
    void markDirty() override;
    ryhzx::Value value(kyrma::Allocator *allocator) override;
    ryhzx::Value previousValue(kyrma::Allocator *allocator) override;
    std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
    weakReference() override;

    // The current value, computed first when dirty.
    const ryhzx::Value &compute(kyrma::Allocator *allocator);

    const char     *formula() const { return d_text_p; }
    AbstractRow    *row() const { return d_row_p; }
    AbstractColumn *column() const { return d_column_p; }
    AbstractWorksheet *worksheet() const;
    bool            isCompiled() const { return bool(d_evaluator); }

  private:
    // `compute` of a dirty cell.
    const ryhzx::Value &computeDirty(kyrma::Allocator *allocator);

    typedef std::shared_ptr<ryhzx::WeakReferenceTombstone<ryhzx::Global>>
        Tombstone;

    void compile(kyrma::Allocator *allocator);

    ryhzx::Value                         d_current;
    ryhzx::Value                         d_previous;
    ryhzee::EvaluationMachine::Evaluator d_evaluator;
    char                                *d_text_p;
    std::size_t                          d_textSize;
    Tombstone                           *d_weak_p;
    AbstractRow                         *d_row_p;
    AbstractColumn                      *d_column_p;
    bool                                 d_dirty;
};

class ColumnFormulaCell final : public ValuelessGlobal {
  public:
    ColumnFormulaCell(AbstractRow *row, AbstractColumn *column)
    : d_row_p(row)
    , d_column_p(column)
    {
    }

    // Tells the worksheet that the block at this row and column is stale
    // (a column-formula cell has no value of its own: nil).
    void markDirty() override;

    AbstractRow    *row() const { return d_row_p; }
    AbstractColumn *column() const { return d_column_p; }

  private:
    AbstractRow    *d_row_p;
    AbstractColumn *d_column_p;
};

}  // namespace ryhqiv

#endif
