#include <tukpi_tableobserverpartialimp.h>

namespace tukpi {

TableObserverPartialImp::~TableObserverPartialImp() = default;

bool TableObserverPartialImp::takeTransactionCell(const tukp::Table *, int, int)
{
    return false;
}

}  // namespace tukpi
