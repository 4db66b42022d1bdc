#ifndef INCLUDED_RYHQIV_WORKSHEETCOLUMN
#define INCLUDED_RYHQIV_WORKSHEETCOLUMN

// One column of a worksheet.  It is at once a named variable, an indexed
// source of its cells' values (`ArraySource`, read by connectors and
// ranges), a node of the runtime's dependency graph, the compiler hooks of
// its column formula, and the owner of that formula (ryhqiv_columnformula.h).
// Its column number is offered to formulas as the variable of the name col
// (`ColumnFunction`, an impure function variable of no arguments).
//
// Marking the column dirty (an input of its formula changed) marks every
// up-to-date column-formula cell of it stale and tells its listeners which
// rows changed; `markDirty` does not re-enter itself.  Listeners removed
// while they are told are replaced by the do-nothing listener and dropped
// when the outermost notification ends.
//
// Thread safety: one thread, the worksheet's.
//
//   ryhqiv::WorksheetColumn column(&sheet, &record.index, allocator);
//   column.setFormula("row * 2");
//   column.value(&v, allocator, 3, false);      // the cell (3, index)

#include <ryhqiv_abstractcolumn.h>
#include <ryhqiv_arraysource.h>
#include <ryhqiv_columnformula.h>
#include <ryhqiv_formulacompiler.h>
#include <ryhqiv_functionvariable.h>
#include <ryhqiv_valuelessglobal.h>

#include <ryhzx_global.h>

#include <rywqiv_compilerresolver.h>
#include <rywqiv_variable.h>

#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace ryhqiv {

class AbstractWorksheet;

class WorksheetColumn final : public rywqiv::Variable,
                              public ArraySource,
                              public rywqiv::CompilerResolver,
                              public CompilerOverrider,
                              public ValuelessGlobal,
                              public AbstractColumn {
  public:
    // The column number as an impure function variable.
    class ColumnFunction final : public rywqiv::Variable,
                                 public FunctionImpureVariablePartialImpl {
      public:
        ColumnFunction(const WorksheetColumn *column, kyrma::Allocator *allocator)
        : FunctionImpureVariablePartialImpl(allocator)
        , d_column_p(column)
        {
        }

        int arity() const override { return 0; }
        bool evaluate(kemd::ManagedDatum *result,
                      const kemd::Datum  *arguments,
                      std::size_t         count) override;

      private:
        const WorksheetColumn *d_column_p;
    };

    // A column of `worksheet` whose index lives at `index` (the
    // worksheet's record).
    WorksheetColumn(AbstractWorksheet   *worksheet,
                    const std::uint32_t *index,
                    kyrma::Allocator    *allocator);
    WorksheetColumn(const WorksheetColumn &)            = delete;
    WorksheetColumn &operator=(const WorksheetColumn &) = delete;
    ~WorksheetColumn() override;

    // Own operations
    // One value changed at `row`.
    void cellChanged(std::uint32_t row) { d_listeners.valuesChanged(this, row, 1); }
    bool usesRow() const { return d_formula.usesRow(); }
    // Compiles the formula if needed; the number of makers plus one.
    std::size_t parameterCount(kyrma::Allocator *allocator);
    const std::string &formulaText() const { return d_formulaText; }
    const std::string &name() const { return d_name; }
    void setName(std::string_view name) { d_name.assign(name); }

    // ArraySource
    std::uint32_t size() const override;
    using ValuelessGlobal::value;   // the nil of the column as a whole, beside its cells
    void value(ryhzx::Value     *result,
               kyrma::Allocator *allocator,
               std::uint32_t     index,
               bool              previous) override;
    void addListener(ArraySource_Listener *listener) override;
    void removeListener(ArraySource_Listener *listener) override;

    // CompilerResolver
    rywqiv::Variable *resolveName(std::string_view name) override;
    rywqiv::Variable *resolveColumn(const syntax::Variable &variable,
                                    std::uint32_t           column) override;

    // CompilerOverrider
    int override(ryhzee::CompiledExpression *output,
                 CompileError               *error,
                 const syntax::Expression   &expression,
                 const CompileEnvironment   &environment,
                 bool                        inPrevious) override;

    // Global: a column as a whole has no value (nil).
    void markDirty() override;

    // AbstractColumn
    rywqiv::Variable *resolveSource(const syntax::Expression &expression) override;
    AbstractWorksheet *worksheet() const override { return d_worksheet_p; }
    std::uint32_t index() const override { return *d_index_p; }

    // Column formula
    void ensureCompiled(kyrma::Allocator *allocator) { d_formula.ensureCompiled(allocator); }
    void resetCompiled() { d_formula.reset(); }
    // Drops the compiled formula and what it read, keeps `text`, and tells
    // the listeners that every row changed.
    void setFormula(std::string_view text);
    ColumnFormula &formula() { return d_formula; }
    const ColumnFormula &formula() const { return d_formula; }

    // Marks the up-to-date column-formula cells of rows [first, first +
    // count) stale, telling the listeners of each.
    // (Inline: a base write of one cell comes here through its source's
    // one listener.)
    void markRowsDirty(std::uint32_t first, std::uint32_t count)
    {
        if (d_runMarker) {
            const ArraySourceRows run{first, count};
            d_runMarker(d_worksheet_p, this, &run, 1, nullptr);
            return;
        }
        markRowsDirtyOneByOne(first, count);
    }
    // `markRowsDirty` of each of the runs `rows[0 .. count)` in turn,
    // `list.runTold(i)` after run i, stopping when it answers false; the
    // number of runs marked.  (A source's runs told together: one call.)
    std::size_t markRunsDirty(const ArraySourceRows *rows,
                              std::size_t            count,
                              ArraySourceListeners  &list);
    // What `markRunsDirty` does, done by a worksheet that marks its cells
    // itself: one call for the runs, not two calls through
    // `AbstractWorksheet` for each row.  Null (the default): those calls.
    // With `list` null the runs are told to nobody (`markRowsDirty`'s one
    // run).
    typedef std::size_t (*RunMarker)(AbstractWorksheet     *worksheet,
                                     WorksheetColumn       *column,
                                     const ArraySourceRows *rows,
                                     std::size_t            count,
                                     ArraySourceListeners  *list);
    void setRunMarker(RunMarker marker) { d_runMarker = marker; }
    RunMarker runMarker() const { return d_runMarker; }
    // The up-to-date cell of `row` was marked stale: noted for the formula's
    // batch and told to the listeners, as `markRowsDirty` does after the
    // worksheet marked it.
    void cellMarkedStale(std::uint32_t row)
    {
        d_formula.noteStale(row);
        d_listeners.valuesChanged(this, row, 1);
    }

    // The index changed: tells the column variable's listeners.
    void notifyChanged() { d_variable.notifyChanged(); }
    ColumnFunction *columnVariable() { return &d_variable; }

    // Before the worksheet removes the column: listeners hear that the
    // source is destroyed, the name leaves the aliases, the formula is
    // dropped and the graph forgets the column.
    void detach();

    // Listener notifications of structure changes.
    void rowsInserted(std::uint32_t position, std::uint32_t count)
    {
        d_listeners.rowsInserted(this, position, count);
    }
    void rowsRemoved(std::uint32_t position, std::uint32_t count)
    {
        d_listeners.rowsRemoved(this, position, count);
    }
    void rowsMoved(std::uint32_t from, std::uint32_t count, std::uint32_t to,
                   std::uint32_t firstAffected, std::uint32_t affectedCount)
    {
        d_listeners.rowsMoved(this, from, count, to, firstAffected, affectedCount);
    }
    void valuesChanged(std::uint32_t first, std::uint32_t count)
    {
        d_listeners.valuesChanged(this, first, count);
    }
    std::size_t numListeners() const { return d_listeners.size(); }
    // Whether the column has listeners of its own to tell of its cells.
    bool hasListeners() const { return d_listeners.any(); }
    kyrma::Allocator *allocator() const { return d_allocator_p; }

  private:
    kyrma::Allocator     *d_allocator_p;   // "wscol"
    const std::uint32_t  *d_index_p;
    AbstractWorksheet    *d_worksheet_p;
    std::string           d_name;
    ArraySourceListeners  d_listeners;     // "listeners"
    std::string           d_formulaText;
    ColumnFunction        d_variable;
    ColumnFormula         d_formula;
    RunMarker             d_runMarker = nullptr;
    bool                  d_marking;

    // `markRowsDirty` without a run marker: each row through the worksheet.
    void markRowsDirtyOneByOne(std::uint32_t first, std::uint32_t count);
    // The cell of `row` marked through the worksheet and, when marked,
    // told to the listeners, both done whatever the other throws (kept in
    // `*failure`).
    void markCellTellingAll(NotificationFailure *failure, std::uint32_t row);
};

}  // namespace ryhqiv

#endif
