#include <koftzo_loader.h>

namespace koftzo {

Loader::~Loader() = default;

}  // namespace koftzo
