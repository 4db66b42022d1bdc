#include <mejxa_algorithmresolveradapter.h>

namespace mejxa {

AlgorithmResolverAdapter::~AlgorithmResolverAdapter() = default;

}  // namespace mejxa
