#include <kofm_publisher.h>

namespace kofm {

Publisher::~Publisher() = default;

}  // namespace kofm
