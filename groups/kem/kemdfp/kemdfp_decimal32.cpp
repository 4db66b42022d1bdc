/*
 * Fails the build unless `Decimal32` takes 4 bytes and copies bytewise.
 */
#include <kemdfp_decimal32.h>

#include <type_traits>

namespace kemdfp {

static_assert(sizeof(Decimal32) == 4);
static_assert(std::is_trivially_copyable_v<Decimal32>);

}  // namespace kemdfp
