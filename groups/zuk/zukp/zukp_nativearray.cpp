#include <zukp_nativearray.h>

namespace zukp {

NativeArray::~NativeArray() = default;

}  // namespace zukp
