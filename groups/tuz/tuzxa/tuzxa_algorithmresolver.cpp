/*
 * Gives the resolver protocol's virtual destructor its single definition, outside the header.
 */
#include <tuzxa_algorithmresolver.h>

namespace tuzxa {

AlgorithmResolver::~AlgorithmResolver() = default;

}  // namespace tuzxa
