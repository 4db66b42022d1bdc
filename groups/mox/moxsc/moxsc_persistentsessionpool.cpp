/*
 * Holds the pool interface's only defined member, the destructor that derived pools run last.
 */
#include <moxsc_persistentsessionpool.h>

namespace moxsc {

PersistentSessionPool::~PersistentSessionPool() = default;

}  // namespace moxsc
