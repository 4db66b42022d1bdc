#include <tukpi_tableobserverpartialimp.h>

namespace tukpi {

TableObserverPartialImp::~TableObserverPartialImp() = default;

}  // namespace tukpi
