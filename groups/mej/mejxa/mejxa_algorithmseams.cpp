/*
 * Defines the virtual destructors of both interfaces out of line.
 */
#include <mejxa_algorithmseams.h>

namespace mejxa {

AlgorithmHostSeam::~AlgorithmHostSeam() = default;

AlgorithmSeam::~AlgorithmSeam() = default;

}  // namespace mejxa
