/*
 * Defines the interface's virtual destructor, its only non-abstract member, out of line.
 */
#include <zukp_nativeaggregate.h>

namespace zukp {

NativeAggregate::~NativeAggregate() = default;

}  // namespace zukp
