#include <tukpi_nullinstrumentor.h>

namespace tukpi {

NullInstrumentor::~NullInstrumentor() = default;

}  // namespace tukpi
