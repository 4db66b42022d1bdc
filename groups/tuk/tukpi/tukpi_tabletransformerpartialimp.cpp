/*
 * Supplies a view's defaults: offers to take a base's update directly are declined, so the base
 * sends its event instead, until a derived class overrides the virtual or installs its own take.
 */
#include <tukpi_tabletransformerpartialimp.h>

#include <tukpi_chainshape.h>

#include <tukp_tablestatistics.h>

namespace tukpi {

TableTransformerPartialImp::TableTransformerPartialImp(
    kyrma::Allocator *basicAllocator)
: TablePartialImp<tukp::Table>(basicAllocator)
, d_objectId("ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(this)))
{
    // A view made where one that a view below checked was: whatever was
    // found at this address is out of date.
    ChainShape::advance();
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

void TableTransformerPartialImp::declineOwnCell(TableTransformerPartialImp *,
                                                int            row,
                                                int            column,
                                                tukp::Table   *base,
                                                DeclineOwnCell decline)
{
    // Nothing of the view has changed yet, so the base's own path starts afresh; note that
    // `decline` wants the base before the coordinates.
    decline(base, row, column);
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
    // Both bounds are half-open: with 3 rows, row 2 passes and row 3 gives null, without
    // `valuePtr` being called.
    if (row < 0 || row >= numRows() || column < 0 || column >= numColumns()) {
        return nullptr;
    }
    return valuePtr(buffer, row, column);
}

}  // namespace tukpi
