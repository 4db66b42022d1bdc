#include <tukpi_tabletransformerpartialimp.h>

namespace tukpi {

TableTransformerPartialImp::TableTransformerPartialImp(
    kyrma::Allocator *basicAllocator)
: TablePartialImp<tukp::Table>(basicAllocator)
{
}

TableTransformerPartialImp::~TableTransformerPartialImp() = default;

void TableTransformerPartialImp::setEventPending(const tukp::Table *)
{
    setPending(true);
    announceEventPending();
}

}  // namespace tukpi
