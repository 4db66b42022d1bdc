#include <tukpi_tabletransformerpartialimp.h>

#include <tukp_tablestatistics.h>

namespace tukpi {

TableTransformerPartialImp::TableTransformerPartialImp(
    kyrma::Allocator *basicAllocator)
: TablePartialImp<tukp::Table>(basicAllocator)
, d_objectId("ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(this)))
{
}

TableTransformerPartialImp::~TableTransformerPartialImp() = default;

void TableTransformerPartialImp::setEventPending(const tukp::Table *)
{
    takeEventPending();
}

bool TableTransformerPartialImp::takeBaseCell(int, int, const CellSource &)
{
    return false;
}

bool TableTransformerPartialImp::takeEmptyEvent()
{
    return false;
}

const kemd::Datum *TableTransformerPartialImp::valuePtrChecked(
    kemd::ManagedDatum *buffer,
    int                 row,
    int                 column) const
{
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        return nullptr;
    }
    return valuePtr(buffer, row, column);
}

}  // namespace tukpi
