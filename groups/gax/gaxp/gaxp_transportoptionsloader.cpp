/*
 * Defines the loader's destructor, its one virtual function that is not pure.
 */
#include <gaxp_transportoptionsloader.h>

namespace gaxp {

TransportOptionsLoader::~TransportOptionsLoader() = default;

}  // namespace gaxp
