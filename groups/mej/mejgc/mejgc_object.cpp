#include <mejgc_object.h>

namespace mejgc {

Object::~Object() = default;

}  // namespace mejgc
