#include <moqr_modelpool.h>

namespace moqr {

ModelPool::~ModelPool() = default;

}  // namespace moqr
