#include <lazp_kvoenv.h>

namespace lazp {

KvoEnv::~KvoEnv() = default;

}  // namespace lazp
