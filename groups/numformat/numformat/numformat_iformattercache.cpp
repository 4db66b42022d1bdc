/*
 * Holds the out-of-line destructor of the otherwise abstract cache protocol.
 */
#include <numformat_iformattercache.h>

namespace NumFormat {

IFormatterCache::~IFormatterCache() = default;

}  // namespace NumFormat
