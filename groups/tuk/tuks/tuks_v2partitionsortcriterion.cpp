/*
 * Sorts rows by a partition rank that is worked out when a row is initialised or updated, not when
 * rows are compared. initProperties turns the column's value into a rank and stores it as property
 * 0, and compare subtracts two stored ranks without touching the rows. resolve must come before
 * initProperties, and a later change of column or partitions reaches a row once its properties are
 * updated.
 */
#include <tuks_v2partitionsortcriterion.h>

#include <kemd_datum.h>

namespace tuks {
namespace v2 {

PartitionSortCriterion::PartitionSortCriterion(kyrma::Allocator *basicAllocator)
: PartitionSettings(basicAllocator)
{}

PartitionSortCriterion::~PartitionSortCriterion() = default;

void PartitionSortCriterion::resolve(const tukp::Table &table,
                                     std::pmr::set<int> *columns)
{
    d_column.resolve(table);
    if (d_column.resolvedIndex() >= 0) {
        columns->insert(d_column.resolvedIndex());
    }
}

int PartitionSortCriterion::compare(const RowView &,
                                    const RowView &,
                                    const PropertySpan &propertiesA,
                                    const PropertySpan &propertiesB)
{
    return propertiesA.values[0].theInteger()
           - propertiesB.values[0].theInteger();
}

void PartitionSortCriterion::initProperties(const RowView      &row,
                                            const PropertySpan &properties)
{
    const int column = d_column.resolvedIndex();
    // The negative index of an unresolved column must not reach row.value().
    const int rank   = column < 0 ? d_othersIndex
                                  : PartitionRanks::rank(d_values, d_othersIndex,
                                                         row.value(column));
    properties.setProperty(0, kemd::Datum::createInteger(rank));
}

void PartitionSortCriterion::updateProperties(const RowView      &row,
                                              const PropertySpan &properties)
{
    // The rank depends on nothing but the current row and the settings, so an update is a full
    // recomputation.
    initProperties(row, properties);
}

}  // namespace v2
}  // namespace tuks
