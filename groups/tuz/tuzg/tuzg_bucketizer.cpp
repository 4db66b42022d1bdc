#include <tuzg_bucketizer.h>

namespace tuzg {

Bucketizer::~Bucketizer() = default;

}  // namespace tuzg
