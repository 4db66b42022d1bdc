/*
 * Passes reads and writes on to one other table with row and column unchanged. Value reads, writes
 * and cell visits are first counted in this view's own statistics, then made on the forwarded
 * table, which does its own work and range checks. Shape and column questions go straight through
 * uncounted. The forwarded pointer is used without a null test, so a derived view must name its
 * table before any of these calls.
 */
#include <tukpi_forwardingtablepartialimp.h>

#include <tukp_instrumentorguard.h>
#include <tukp_tablestatistics.h>

namespace tukpi {

// Leaves the forwarded pointer null: even `numRows` must wait until `setForwardedTable` has been
// called.
ForwardingTablePartialImp::ForwardingTablePartialImp(
    kyrma::Allocator *basicAllocator)
: TableTransformerPartialImp(basicAllocator)
{
}

ForwardingTablePartialImp::~ForwardingTablePartialImp() = default;

void ForwardingTablePartialImp::setValue(int                row,
                                         int                column,
                                         const kemd::Datum &value)
{
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    d_forwarded_p->setValue(row, column, value);
}

int ForwardingTablePartialImp::setValueChecked(tukp::TableError  *error,
                                               int                row,
                                               int                column,
                                               const kemd::Datum &value)
{
    // Shares its counter with `setValue` and is counted before the call, so a write the table
    // refuses counts as well.
    tukp::TableStatistics::add(&tableStatistics().setValueCount, 1);
    return d_forwarded_p->setValueChecked(error, row, column, value);
}

int ForwardingTablePartialImp::numRows() const
{
    return d_forwarded_p->numRows();
}

int ForwardingTablePartialImp::numColumns() const
{
    return d_forwarded_p->numColumns();
}

void ForwardingTablePartialImp::getValue(kemd::ManagedDatum *result,
                                         int                 row,
                                         int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    d_forwarded_p->getValue(result, row, column);
}

int ForwardingTablePartialImp::getValueChecked(kemd::ManagedDatum *result,
                                               int                 row,
                                               int column) const
{
    // Counted before the range is known, so a read that fails is included.
    tukp::TableStatistics::add(&tableStatistics().getValueCount, 1);
    return d_forwarded_p->getValueChecked(result, row, column);
}

const kemd::Datum *ForwardingTablePartialImp::valuePtr(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    // The pointer returned is the forwarded table's own answer, so how long it stays valid, and
    // whether `buffer` is used, is up to that table.
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_forwarded_p->valuePtr(buffer, row, column);
}

const kemd::Datum *ForwardingTablePartialImp::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    tukp::TableStatistics::add(&tableStatistics().valuePtrCount, 1);
    return d_forwarded_p->valuePtrChecked(buffer, row, column);
}

void ForwardingTablePartialImp::visitCellValues(
    tukp::TableValueVisitor     *visitor,
    tukt::Span<tukp::CellWindow> windows) const
{
    // Named, so that the guard lives until the forwarded visit returns or throws; an unnamed
    // temporary would end before the visit began.
    tukp::InstrumentorGuard scope(beginCellVisit(windows.size()));
    d_forwarded_p->visitCellValues(visitor, windows);
}

const tukp::ColumnInfo &ForwardingTablePartialImp::columnInfo(int column) const
{
    // A reference from the forwarded table, not a copy: naming another table later does not
    // redirect one already handed out.
    return d_forwarded_p->columnInfo(column);
}

int ForwardingTablePartialImp::columnIndex(std::string_view name) const
{
    return d_forwarded_p->columnIndex(name);
}

}  // namespace tukpi
