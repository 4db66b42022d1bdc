/*
 * Answers every call of the table interface with a constant or by doing nothing; the one piece of
 * state is a depth that begin and end move by one.
 */
#include <tukb_nulltable.h>

#include <tukp_columninfo.h>

#include <kemd_manageddatum.h>

namespace tukb {

NullTable::~NullTable() = default;

void NullTable::beginTransaction()
{
    ++d_transactionDepth;
}

void NullTable::endTransaction()
{
    // Each end must pair with an earlier begin, as the depth is not held at zero.
    --d_transactionDepth;
}

bool NullTable::isTransactionActive() const
{
    return d_transactionDepth > 0;
}

void NullTable::appendObserver(tukp::TableObserver *)
{
}

void NullTable::removeObserver(tukp::TableObserver *)
{
}

void NullTable::setValue(int, int, const kemd::Datum &)
{
}

int NullTable::setValueChecked(tukp::TableError *, int, int,
                               const kemd::Datum &)
{
    return -1;
}

int NullTable::numRows() const
{
    return 0;
}

int NullTable::numColumns() const
{
    return 0;
}

void NullTable::getValue(kemd::ManagedDatum *, int, int) const
{
}

int NullTable::getValueChecked(kemd::ManagedDatum *, int, int) const
{
    return -1;
}

const kemd::Datum *NullTable::valuePtr(kemd::ManagedDatum *buffer,
                                       int,
                                       int) const
{
    // The buffer is dereferenced, so it must not be null, and the pointer returned is good only as
    // long as the buffer is.
    return &buffer->datum();
}

const kemd::Datum *NullTable::valuePtrChecked(kemd::ManagedDatum *,
                                              int,
                                              int) const
{
    return nullptr;
}

void NullTable::visitCellValues(tukp::TableValueVisitor *,
                                tukt::Span<tukp::CellWindow>) const
{
}

const tukp::ColumnInfo &NullTable::columnInfo(int) const
{
    // Being static, it outlives the table it was asked from, so callers may keep the reference.
    static const tukp::ColumnInfo s_empty;
    return s_empty;
}

int NullTable::columnIndex(std::string_view) const
{
    return -1;
}

const tukp::TableStatistics *NullTable::statistics() const
{
    return nullptr;
}

}  // namespace tukb
