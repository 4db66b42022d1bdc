#include <ryhzx_range.h>

namespace ryhzx {

Range::~Range() = default;

}  // namespace ryhzx
