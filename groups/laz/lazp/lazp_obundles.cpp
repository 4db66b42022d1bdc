#include <lazp_obundles.h>

namespace lazp {

OBundles::~OBundles() = default;

}  // namespace lazp
