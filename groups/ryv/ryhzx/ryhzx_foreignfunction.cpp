/*
 * Gives the callable protocol its virtual destructor, in one translation unit.
 */
#include <ryhzx_foreignfunction.h>

namespace ryhzx {

ForeignFunction::~ForeignFunction() = default;

}  // namespace ryhzx
