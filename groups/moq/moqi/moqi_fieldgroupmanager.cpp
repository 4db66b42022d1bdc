#include <moqi_fieldgroupmanager.h>

namespace moqi {

// Compiles every member once for a pointer target, the kind the owner uses.
template class ModelManager<const void *>;

}  // namespace moqi
