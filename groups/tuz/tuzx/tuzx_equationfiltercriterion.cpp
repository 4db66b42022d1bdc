/*
 * Filters rows by running an equation of the expression language against each one. Construction
 * only stores the text and its environment; `bind` creates the expression set, adds the equation
 * to obtain a handle, and hands the set the table's column names. `evaluate` then points the set
 * at a row and reads the handle's value as a truth. The handle belongs to the set it came from, so
 * the two are replaced and copied together, and a null handle marks a criterion that passes no
 * row.
 */
#include <tuzx_equationfiltercriterion.h>

#include <tuzx_expressionsetutil.h>

#include <tuzr_tablerowexpressionrecord.h>
#include <tuzz_lumoenvironment.h>

#include <tukf_filtercriterionutil.h>

#include <tukp_rowref.h>
#include <tukp_table.h>

#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>

namespace tuzx {
EquationFilterCriterion::EquationFilterCriterion(
    std::string_view                       equation,
    std::shared_ptr<tuzz::LumoEnvironment> environment,
    int                                    namespaceId,
    kyrma::Allocator                      *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment_sp(std::move(environment))
, d_namespaceId(namespaceId)
, d_handle_p(nullptr)
, d_equation(equation, d_allocator_p)
{
}

// Copies the set and the handle together, so the copy can evaluate at once if the original was
// bound. Holding the set also raises its use count, which is what makes a later `bind` on either
// criterion build a separate set.
EquationFilterCriterion::EquationFilterCriterion(
    const EquationFilterCriterion &original,
    kyrma::Allocator              *basicAllocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_environment_sp(original.d_environment_sp)
, d_recordExpressionSet_sp(original.d_recordExpressionSet_sp)
, d_namespaceId(original.d_namespaceId)
, d_handle_p(original.d_handle_p)
, d_equation(original.d_equation, d_allocator_p)
{
}

EquationFilterCriterion::~EquationFilterCriterion() = default;

void EquationFilterCriterion::bind(const tukp::Table &table)
{
    // Returning here leaves the handle null, which `evaluate` and `appendDependentColumns` test.
    // The check must come before `c_str()` is used below, since a C string ends at the first NUL
    // and would pass on only the start of the text.
    if (!ExpressionSetUtil::isWhole(d_equation)) {
        return;   // no set: no row passes
    }
    // A set shared with copies is compiled against one table's columns:
    // binding it to another table would change what the copies read (past
    // the end of a narrower table), so a shared set is left to them.
    if (!d_recordExpressionSet_sp || d_recordExpressionSet_sp.use_count() > 1) {
        // Example: a bound criterion and its clone give a count of 2. Binding the clone makes it a
        // new set and drops the old count to 1, so a later `bind` of the original reuses its own
        // set and only changes the columns.
        d_recordExpressionSet_sp = ExpressionSetUtil::makeSet(
            d_namespaceId, d_environment_sp, d_allocator_p,
            "d_recordExpressionSet_sp");
        d_handle_p = d_recordExpressionSet_sp->addExpression(d_equation.c_str());
    }
    d_recordExpressionSet_sp->setColumns(ExpressionSetUtil::columnNames(table));
}

kyrma::ManagedPtr<tukf::FilterCriterion>
EquationFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<EquationFilterCriterion>(allocator, *this,
                                                                allocator);
}

void EquationFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    // Appends after whatever `columns` already holds, so one vector can gather the columns of
    // several criteria.
    if (d_handle_p) {
        const std::vector<int> &used = d_handle_p->columns();
        columns->insert(columns->end(), used.begin(), used.end());
    }
}

bool EquationFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    if (!d_handle_p) {
        return false;
    }
    tuzr::RecordExpressionSet &set = *d_recordExpressionSet_sp;
    const tuzr::TableRowExpressionRecord::TableRow tableRow = {row.table, row.row};
    const tuzr::TableRowExpressionRecord           record(&tableRow);

    // The set is shared by the copies of this criterion: the record that
    // was current goes back once the value is read, so that no caller is
    // left with this stack record.
    const tuzr::RecordExpressionRecord *saved = set.record();
    // The record must be current before `value()` is called, because the equation reads its
    // columns through the set's record.
    set.setRecord(&record);
    const tukt::DatumUtil::TruthValue truth =
        tukt::DatumUtil::truthValue(d_handle_p->value());
    set.restoreRecord(saved);
    // An undetermined truth rejects the row whatever `truth.value` holds.
    return !truth.undetermined && truth.value;
}

bool EquationFilterCriterion::isEqual(const tukf::FilterCriterion &other) const
{
    const EquationFilterCriterion *equation =
        dynamic_cast<const EquationFilterCriterion *>(&other);
    // The cast gives null for another class of criterion, which compares unequal. `hash` reads the
    // same text and nothing else, so equal criteria have equal hashes.
    return equation && d_equation == equation->d_equation;
}

std::uint32_t EquationFilterCriterion::hash() const
{
    kyrh::SpookyHasher hasher = tukf::FilterCriterionUtil::hasher();
    if (!d_equation.empty()) {
        hasher.append(d_equation.data(), d_equation.size());
        tukf::FilterCriterionUtil::appendInt(hasher,
                                             std::int32_t(d_equation.size()));
    }
    return tukf::FilterCriterionUtil::finish(hasher);
}

void EquationFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    kyrma::Allocator     *allocator = result->allocator();
    // The map is built with the result's own allocator, which lets `adopt` take it over; its
    // capacity of 2 matches the two entries pushed below.
    kemd::DatumMapBuilder map(2, allocator);
    tukf::FilterCriterionUtil::pushOwned(
        &map, "type", tukf::FilterCriterionUtil::string("equation", allocator));
    tukf::FilterCriterionUtil::pushOwned(
        &map, "equation",
        tukf::FilterCriterionUtil::string(d_equation, allocator));
    result->adopt(map.commit());
}

}  // namespace tuzx
