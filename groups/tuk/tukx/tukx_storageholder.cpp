/*
 * Defines the interface's virtual destructor out of line, defaulted.
 */
#include <tukx_storageholder.h>

namespace tukx {

StorageHolder::~StorageHolder() = default;

}  // namespace tukx
