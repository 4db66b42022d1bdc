/*
 * Gives the interface its one body, a defaulted virtual destructor.
 */
#include <mejp_instrumentable.h>

namespace mejp {

Instrumentable::~Instrumentable() = default;

}  // namespace mejp
