/*
 * Defines the destructor out of line; it does not call `release`.
 */
#include <kemma_managedallocator.h>

namespace kemma {

ManagedAllocator::~ManagedAllocator() = default;

}  // namespace kemma
