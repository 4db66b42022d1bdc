#include <mefp_dynamiclibraryregistry.h>

namespace mefp {

DynamicLibraryRegistry::~DynamicLibraryRegistry() = default;

}  // namespace mefp
