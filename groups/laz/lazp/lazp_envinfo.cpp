#include <lazp_envinfo.h>

namespace lazp {

EnvInfo::~EnvInfo() = default;

}  // namespace lazp
