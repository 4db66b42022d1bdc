/*
 * Defines the virtual destructor of the observer interface, whose other methods are abstract.
 */
#include <tukx_relationalserverobserver.h>

namespace tukx {

RelationalServerObserver::~RelationalServerObserver() = default;

}  // namespace tukx
