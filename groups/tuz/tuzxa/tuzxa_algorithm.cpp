#include <tuzxa_algorithm.h>

namespace tuzxa {

Algorithm::~Algorithm() = default;

}  // namespace tuzxa
