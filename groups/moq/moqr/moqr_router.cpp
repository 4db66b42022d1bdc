#include <moqr_router.h>

namespace moqr {

Router::~Router() = default;

}  // namespace moqr
