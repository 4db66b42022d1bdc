#include <ryhzee_global.h>

namespace ryhzee {

Global::~Global() = default;

}  // namespace ryhzee
