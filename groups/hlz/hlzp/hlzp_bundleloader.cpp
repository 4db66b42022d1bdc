#include <hlzp_bundleloader.h>

namespace hlzp {

BundleLoader::~BundleLoader() = default;

}  // namespace hlzp
