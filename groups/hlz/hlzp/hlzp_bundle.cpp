#include <hlzp_bundle.h>

namespace hlzp {

Bundle::~Bundle() = default;

}  // namespace hlzp
