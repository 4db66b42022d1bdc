/*
 * Defines the virtual destructor out of line, which anchors the vtable here under the Itanium ABI.
 */
#include <tujg_eventlistener.h>

namespace tujg {

EventListener::~EventListener() = default;

}  // namespace tujg
