/*
 * Defines the host protocol's virtual destructor out of line, with the default body.
 */
#include <tuzxa_algorithmhost.h>

namespace tuzxa {

AlgorithmHost::~AlgorithmHost() = default;

}  // namespace tuzxa
