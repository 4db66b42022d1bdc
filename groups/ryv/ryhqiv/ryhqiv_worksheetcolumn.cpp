/*
 * Connects a column to its worksheet, its formula and its listeners. Cell values, names and the
 * row count come from the worksheet, and compiling is left to `d_formula`. A changed input enters
 * at `markDirty`, which has the cells marked stale row by row or by the run marker; in the row by
 * row path each marked cell is then told to the listeners. Failures on that path are kept until
 * the remaining rows are done.
 */
#include <ryhqiv_worksheetcolumn.h>

#include <ryhqiv_abstractworksheet.h>
#include <ryhqiv_neighborhood.h>

#include <ryhzx_allocatorstore.h>
#include <ryhzx_globalgraph.h>

#include <ryhzx_value.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <algorithm>

namespace ryhqiv {

bool WorksheetColumn::ColumnFunction::evaluate(kemd::ManagedDatum *result,
                                               const kemd::Datum  *,
                                               std::size_t)
{
    // The index is read at the time of the call, so a renumbered column gives its new number; a
    // double holds any 32-bit index exactly.
    result->adopt(kemd::Datum::createDouble(double(d_column_p->index())));
    return true;
}

// `d_formula` is built with `d_allocator_p`, so that member has to stay declared before it. The
// index is kept as a pointer, which must stay valid as long as `index()` is called.
WorksheetColumn::WorksheetColumn(AbstractWorksheet   *worksheet,
                                 const std::uint32_t *index,
                                 kyrma::Allocator    *allocator)
: d_allocator_p(ryhzx::AllocatorStore::tagged(allocator, "wscol"))
, d_index_p(index)
, d_worksheet_p(worksheet)
, d_listeners(ryhzx::AllocatorStore::tagged(allocator, "listeners"))
, d_variable(this, ryhzx::AllocatorStore::tagged(allocator, "cf_listener"))
, d_formula(this, d_allocator_p)
, d_marking(false)
{
}

WorksheetColumn::~WorksheetColumn() = default;

std::size_t WorksheetColumn::parameterCount(kyrma::Allocator *allocator)
{
    d_formula.ensureCompiled(allocator);
    return d_formula.parameterCount();
}

std::uint32_t WorksheetColumn::size() const
{
    return d_worksheet_p->rowCount();
}

void WorksheetColumn::value(ryhzx::Value     *result,
                            kyrma::Allocator *allocator,
                            std::uint32_t     index,
                            bool              previous)
{
    *result = d_worksheet_p->cellValue(allocator, index, this->index(), previous);
}

void WorksheetColumn::addListener(ArraySource_Listener *listener)
{
    d_listeners.add(listener);
}

void WorksheetColumn::removeListener(ArraySource_Listener *listener)
{
    d_listeners.remove(listener);
}

rywqiv::Variable *WorksheetColumn::resolveName(std::string_view name)
{
    return d_worksheet_p->resolveName(index(), name);
}

rywqiv::Variable *WorksheetColumn::resolveColumn(const syntax::Variable &,
                                                 std::uint32_t column)
{
    return d_worksheet_p->resolveColumn(column);
}

int WorksheetColumn::override(ryhzee::CompiledExpression *output,
                              CompileError               *error,
                              const syntax::Expression   &expression,
                              const CompileEnvironment   &environment,
                              bool                        inPrevious)
{
    return d_formula.override(output, error, expression, environment, inPrevious);
}

void WorksheetColumn::markDirty()
{
    // A call that comes back here during the marking can return, as the outer one is already going
    // through all rows.
    if (d_marking) {
        return;
    }
    d_marking = true;
    // Cleared by a destructor: after an exception the flag would otherwise stay set and every
    // later change would be ignored.
    struct Restore {
        bool *flag;
        ~Restore() { *flag = false; }
    } restore{&d_marking};
    markRowsDirty(0, d_worksheet_p->rowCount());
}

void WorksheetColumn::markRowsDirtyOneByOne(std::uint32_t first, std::uint32_t count)
{
    // Summed in 64 bits and cut to the sheet: first 8 and count 5 in a sheet of 10 rows marks rows
    // 8 and 9. A `first` past the end marks nothing.
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t(first) + count,
                                d_worksheet_p->rowCount());
    NotificationFailure failure;
    for (std::uint64_t row = first; row < end; ++row) {
        markCellTellingAll(&failure, std::uint32_t(row));
    }
    // Stands after the loop so that a failure at one row does not keep the later rows from being
    // marked.
    failure.throwIfAny();
}

void WorksheetColumn::markCellTellingAll(NotificationFailure *failure, std::uint32_t row)
{
    // A cell marked stale is passed on to its readers even when the telling
    // of the owner threw: they would stay stale for good otherwise.
    bool marked = true;
    try {
        marked = d_worksheet_p->markColumnCellStale(row, index());
    }
    catch (...) {
        failure->keep();
    }
    // False is the worksheet's own answer that it marked nothing, and the listeners then hear
    // nothing of this row.
    if (marked) {
        try {
            cellMarkedStale(row);
        }
        catch (...) {
            failure->keep();
        }
    }
}

std::size_t WorksheetColumn::markRunsDirty(const ArraySourceRows *rows,
                                           std::size_t            count,
                                           ArraySourceListeners  &list)
{
    // The run marker takes over the whole job, including the calls of `runTold` and the count
    // returned.
    if (d_runMarker) {
        return d_runMarker(d_worksheet_p, this, rows, count, &list);
    }
    for (std::size_t i = 0; i < count; ++i) {
        try {
            markRowsDirty(rows[i].first, rows[i].count);
        }
        catch (...) {
            // Kept in the list instead of leaving the loop, so `runTold` still follows this run.
            list.keepFailure();
        }
        if (!list.runTold(i)) {
            // The run just told is included: stopping after i = 1 returns 2.
            return i + 1;
        }
    }
    return count;
}

rywqiv::Variable *WorksheetColumn::resolveSource(const syntax::Expression &expression)
{
    if (const auto *variable = std::get_if<syntax::Variable>(&expression.data)) {
        // Only a relative variable without a namespace is looked up by name; other variables are
        // no source.
        if (variable->relative && variable->nameSpace.empty()) {
            return resolveName(variable->id.view());
        }
        return nullptr;
    }
    if (const auto *bang = std::get_if<syntax::VariableBang>(&expression.data)) {
        if (const auto *column = std::get_if<syntax::ColumnId>(&bang->id)) {
            // Only a bare column reference counts; with a variable attached it falls through to
            // null.
            if (!bang->hasVariable) {
                return d_worksheet_p->resolveColumn(column->index);
            }
        }
    }
    return nullptr;
}

void WorksheetColumn::setFormula(std::string_view text)
{
    d_formula.reset();
    ryhzx::GlobalGraph *graph = d_worksheet_p->runtime()->globalGraph();
    // The old formula's inputs are unlinked, or they would go on marking this column dirty.
    ryhzx::GlobalGraph::unlink(this, &graph->dependsOn(), &graph->dependants());
    d_formulaText.assign(text);
    // Told last, so a listener that reads the column during the call meets the new text and not
    // the old compiled formula.
    d_listeners.valuesChanged(this, 0, d_worksheet_p->rowCount());
}

void WorksheetColumn::detach()
{
    // Listeners hear of it first, while the alias, the formula and the graph node are still in
    // place.
    d_listeners.sourceDestroyed(this);
    // An unnamed column has no alias to remove.
    if (!d_name.empty()) {
        d_worksheet_p->removeAlias(d_name);
    }
    d_formula.reset();
    d_worksheet_p->runtime()->globalGraph()->remove(this);
}

}  // namespace ryhqiv
