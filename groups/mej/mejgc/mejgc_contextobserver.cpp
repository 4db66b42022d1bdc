/*
 * Defines the observer interface's one member that is not pure.
 */
#include <mejgc_contextobserver.h>

namespace mejgc {

ContextObserver::~ContextObserver() = default;

}  // namespace mejgc
