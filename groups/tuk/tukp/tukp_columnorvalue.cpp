/*
 * Stores a predicate operand as a kind with two members, a constant and a column, of which the
 * kind selects at most one. The setters reset the member that is not selected, and value and the
 * comparison look at the kind first. A column operand yields cells only after its owner has
 * resolved it through column().
 */
#include <tukp_columnorvalue.h>

#include <tukp_table.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tukp {

ColumnOrValue::ColumnOrValue(kyrma::Allocator *basicAllocator)
: d_value(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_kind(e_EMPTY)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ColumnOrValue::ColumnOrValue(const ColumnId &column,
                             kyrma::Allocator *basicAllocator)
: d_value(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(column, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_kind(e_COLUMN)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ColumnOrValue::ColumnOrValue(const ColumnOrValue &original,
                             kyrma::Allocator    *basicAllocator)
: d_value(original.d_value, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_column(original.d_column,
           kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_kind(original.d_kind)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ColumnOrValue &ColumnOrValue::operator=(const ColumnOrValue &rhs)
{
    if (this != &rhs) {
        // Both members are assigned whatever the kind, and the target keeps its own allocator.
        d_value.assign(rhs.d_value.datum());
        d_column = rhs.d_column;
        d_kind   = rhs.d_kind;
    }
    return *this;
}

ColumnOrValue::~ColumnOrValue()
{
    clear();
}

void ColumnOrValue::setValue(const kemd::Datum &value)
{
    d_value.assign(value);
    // Assigning an empty reference drops the old name and returns the resolved index to -1.
    d_column = ColumnId(d_allocator_p);
    d_kind   = e_VALUE;
}

void ColumnOrValue::setColumn(const ColumnId &column)
{
    d_value.clear();
    d_column = column;
    d_kind   = e_COLUMN;
}

void ColumnOrValue::clear()
{
    d_value.clear();
    d_column = ColumnId(d_allocator_p);
    d_kind   = e_EMPTY;
}

const kemd::Datum *ColumnOrValue::value(kemd::ManagedDatum *buffer,
                                        const RowRef       &row) const
{
    // Callers can reuse one buffer from row to row, so it is cleared before the kind is looked at
    // and a nil result cannot show an earlier cell. This also ends the use of a pointer into the
    // buffer from an earlier call.
    buffer->clear();
    if (d_kind == e_VALUE) {
        // This points into the operand itself, so it lasts only until the operand is changed or
        // destroyed.
        return &d_value.datum();
    }
    // An unresolved column skips the table, so the index -1 is not passed to valuePtr.
    if (d_kind == e_COLUMN && d_column.resolvedIndex() >= 0) {
        return row.table->valuePtr(buffer, row.row, d_column.resolvedIndex());
    }
    return &buffer->datum();
}

bool operator==(const ColumnOrValue &lhs, const ColumnOrValue &rhs)
{
    if (lhs.d_kind != rhs.d_kind) {
        return false;
    }
    switch (lhs.d_kind) {
      case ColumnOrValue::e_COLUMN:
        return lhs.d_column == rhs.d_column;
      case ColumnOrValue::e_VALUE:
        // The datum's type counts: integer 2 and double 2.0 are different constants.
        return lhs.d_value.datum() == rhs.d_value.datum();
      default:
        return true;
    }
}

}  // namespace tukp
