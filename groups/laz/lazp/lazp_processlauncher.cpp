#include <lazp_processlauncher.h>

namespace lazp {

ProcessLauncher::~ProcessLauncher() = default;

}  // namespace lazp
