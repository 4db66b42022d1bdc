/*
 * Defines the factory protocol's defaulted virtual destructor out of line.
 */
#include <tuzxa_algorithmfactory.h>

namespace tuzxa {

AlgorithmFactory::~AlgorithmFactory() = default;

}  // namespace tuzxa
