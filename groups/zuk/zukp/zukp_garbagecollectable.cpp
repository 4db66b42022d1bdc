/*
 * Defines the interface's virtual destructor, its only non-abstract member, out of line.
 */
#include <zukp_garbagecollectable.h>

namespace zukp {

GarbageCollectable::~GarbageCollectable() = default;

}  // namespace zukp
