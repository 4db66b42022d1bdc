/*
 * Defines the protocol's virtual destructor out of line, in one place.
 */
#include <kuwb_blobbufferfactory.h>

namespace kuwb {

BlobBufferFactory::~BlobBufferFactory() = default;

}  // namespace kuwb
