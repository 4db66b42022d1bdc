#include <lazp_bundleloader.h>

namespace lazp {

BundleLoader::~BundleLoader() = default;

}  // namespace lazp
