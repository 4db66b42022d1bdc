/*
 * Defines only the destructor, through which implementations can be deleted by base pointer.
 */
#include <mejp_rtdserviceoverride.h>

namespace mejp {

RtdServiceOverride::~RtdServiceOverride() = default;

}  // namespace mejp
