/*
 * Gives the abstract interface its one out-of-line definition, the destructor.
 */
#include <hlzp_bundledownloader.h>

namespace hlzp {

BundleDownloader::~BundleDownloader() = default;

}  // namespace hlzp
