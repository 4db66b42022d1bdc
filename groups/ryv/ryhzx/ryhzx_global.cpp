#include <ryhzx_global.h>

namespace ryhzx {

Global::~Global() = default;

}  // namespace ryhzx
