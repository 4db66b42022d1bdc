/*
 * Declines both transaction hand-overs by default, so the table goes on to deliver the change
 * through `processEvent`.
 */
#include <tukpi_tableobserverpartialimp.h>

namespace tukpi {

TableObserverPartialImp::~TableObserverPartialImp() = default;

bool TableObserverPartialImp::takeTransactionCell(const tukp::Table *, int, int)
{
    return false;
}

bool TableObserverPartialImp::takeTransactionCells(const tukp::Table *,
                                                   tukt::Span<tukt::CellRange>)
{
    return false;
}

}  // namespace tukpi
