#include <mejp_disposable.h>

namespace mejp {

Disposable::~Disposable() = default;

}  // namespace mejp
