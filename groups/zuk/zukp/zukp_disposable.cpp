#include <zukp_disposable.h>

namespace zukp {

Disposable::~Disposable() = default;

}  // namespace zukp
