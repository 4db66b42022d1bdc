#include <mefp_processhandlefactory.h>

#include <mefp_processhandle.h>

namespace mefp {

ProcessHandleFactory::~ProcessHandleFactory() = default;

}  // namespace mefp
