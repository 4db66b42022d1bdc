/*
 * Reduces one operand to a truth value and passes or rejects rows by it. A constant is turned into
 * a BOOLEAN once, in the constructor, and evaluate, hash and toDatum rely on that form later; a
 * column is read and judged afresh for each row after bind has resolved it. Column lookup, hashing
 * and string building are left to FilterCriterionUtil.
 */
#include <tukf_truthyfiltercriterion.h>

#include <tukf_filtercriterionutil.h>

#include <tukp_columnid.h>
#include <tukp_rowref.h>

#include <tukt_datumutil.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

namespace tukf {
namespace {

// The constant of a value operand.
const kemd::Datum &constantOf(const tukp::ColumnOrValue &operand)
{
    // Dereferences without a check, so callers first test that the kind is e_VALUE.
    return *operand.constant();
}

}  // namespace

TruthyFilterCriterion::TruthyFilterCriterion(
    const tukp::ColumnOrValue &operand,
    kyrma::Allocator          *basicAllocator)
: d_operand(operand, basicAllocator)
{
    if (d_operand.kind() == tukp::ColumnOrValue::e_VALUE) {
        const tukt::DatumUtil::TruthValue truth =
            tukt::DatumUtil::truthValue(constantOf(d_operand));
        // The text "2" becomes true and "yes", being undetermined, false. theBoolean is later
        // called on the constant without a type check, so it must be a BOOLEAN from here on.
        d_operand.setValue(kemd::Datum::createBoolean(!truth.undetermined
                                                      && truth.value));
    }
}

// The original has already reduced its constant, so a plain copy keeps that rule.
TruthyFilterCriterion::TruthyFilterCriterion(
    const TruthyFilterCriterion &original,
    kyrma::Allocator            *basicAllocator)
: d_operand(original.d_operand, basicAllocator)
{
}

TruthyFilterCriterion::~TruthyFilterCriterion() = default;

void TruthyFilterCriterion::bind(const tukp::Table &table)
{
    FilterCriterionUtil::bindOperand(&d_operand, table);
}

kyrma::ManagedPtr<FilterCriterion>
TruthyFilterCriterion::clone(kyrma::Allocator *allocator) const
{
    return kyrma::ManagedPtrUtil::make<TruthyFilterCriterion>(allocator, *this,
                                                              allocator);
}

void TruthyFilterCriterion::appendDependentColumns(
    std::pmr::vector<int> *columns) const
{
    FilterCriterionUtil::appendOperandColumn(d_operand, columns);
}

bool TruthyFilterCriterion::evaluate(const tukp::RowRef &row) const
{
    if (d_operand.kind() == tukp::ColumnOrValue::e_VALUE) {
        return constantOf(d_operand).theBoolean();
    }
    // Declared before buffer, so that it outlives the memory buffer takes from it.
    kemma::LocalSequentialAllocator<256> scratch;
    kemd::ManagedDatum                   buffer(&scratch);
    const kemd::Datum *value = d_operand.value(&buffer, row);
    // No value at all rejects the row, where SimpleFilterCriterion lets it pass.
    if (!value) {
        return false;
    }
    const tukt::DatumUtil::TruthValue truth = tukt::DatumUtil::truthValue(*value);
    return !truth.undetermined && truth.value;
}

bool TruthyFilterCriterion::isEqual(const FilterCriterion &other) const
{
    const TruthyFilterCriterion *truthy =
        dynamic_cast<const TruthyFilterCriterion *>(&other);
    return truthy && d_operand == truthy->d_operand;
}

std::uint32_t TruthyFilterCriterion::hash() const
{
    kyrh::SpookyHasher hasher = FilterCriterionUtil::hasher();
    FilterCriterionUtil::hashAppendOperand(hasher, d_operand);
    return FilterCriterionUtil::finish(hasher);
}

void TruthyFilterCriterion::toDatum(kemd::ManagedDatum *result) const
{
    // The map is built from the result's own allocator, because adopt hands its memory over to the
    // result.
    kyrma::Allocator     *allocator = result->allocator();
    // Room for "type" and at most one more entry.
    kemd::DatumMapBuilder map(2, allocator);
    FilterCriterionUtil::pushOwned(
        &map, "type", FilterCriterionUtil::string("truthy", allocator));
    if (d_operand.kind() == tukp::ColumnOrValue::e_VALUE) {
        map.pushBack("value", kemd::Datum::createBoolean(
                                  constantOf(d_operand).theBoolean()));
    }
    else if (const tukp::ColumnId *column = d_operand.column()) {
        if (column->kind() == tukp::ColumnId::e_INDEX) {
            map.pushBack("index", kemd::Datum::createInteger(column->index()));
        }
        else if (column->kind() == tukp::ColumnId::e_NAME) {
            FilterCriterionUtil::pushOwned(
                &map, "name",
                FilterCriterionUtil::string(column->name(), allocator));
        }
    }
    result->adopt(map.commit());
}

}  // namespace tukf
