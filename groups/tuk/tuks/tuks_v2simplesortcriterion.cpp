/*
 * Compares the values of one column directly from the two row views, using a function picked by
 * comparator type and a direction factor; it ignores the property spans. The column must be
 * resolved against the table before compare can use it, and a new column set later needs another
 * resolve.
 */
#include <tuks_v2simplesortcriterion.h>

#include <tukt_datumorderingvisitor.h>

#include <kyrma_defaultallocator.h>

namespace tuks {
namespace v2 {

SimpleSortCriterion::SimpleSortCriterion(kyrma::Allocator *basicAllocator)
: d_column(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

void SimpleSortCriterion::setColumn(std::string_view name)
{
    d_column = tukp::ColumnId(name, d_column.allocator());
}

void SimpleSortCriterion::setColumn(int index)
{
    d_column = tukp::ColumnId(index, d_column.allocator());
}

void SimpleSortCriterion::setComparatorType(int type)
{
    // The type and its function are set together, because the order queries below look at the
    // function and not at the type.
    d_comparatorType  = type;
    d_compareFunction = tukt::ComparatorUtil::compareFunction(type);
}

void SimpleSortCriterion::resolve(const tukp::Table &table,
                                  std::pmr::set<int> *columns)
{
    d_column.resolve(table);
    if (d_column.resolvedIndex() >= 0) {
        columns->insert(d_column.resolvedIndex());
    }
}

int SimpleSortCriterion::compare(const RowView &rowA,
                                 const RowView &rowB,
                                 const PropertySpan &,
                                 const PropertySpan &)
{
    const int column = d_column.resolvedIndex();
    // An unresolved column makes all rows tie, which leaves the decision to the next criterion or
    // the tie-break.
    if (column < 0) {
        return 0;
    }
    // A direction of -1 turns a result of 1 into -1, while ties stay 0.
    return d_compareFunction(rowA.value(column), rowB.value(column))
           * d_direction;
}

bool SimpleSortCriterion::isWeakOrderOver(const kemd::Datum &value) const
{
    return d_compareFunction == &tukt::ComparatorUtil::compareStrict
           && tukt::DatumOrderingVisitor::isWeaklyOrdered(value);
}

int SimpleSortCriterion::strictOrderDirection() const
{
    const bool strict = d_compareFunction == &tukt::ComparatorUtil::compareStrict
                        && d_column.resolvedIndex() >= 0;
    // Factors other than 1 and -1 report 0, just as a non-strict comparator or an unresolved
    // column does.
    return strict && (d_direction == 1 || d_direction == -1) ? d_direction : 0;
}

}  // namespace v2
}  // namespace tuks
