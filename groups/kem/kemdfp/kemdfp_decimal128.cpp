/*
 * Fails the build unless `Decimal128` takes 16 bytes and copies bytewise.
 */
#include <kemdfp_decimal128.h>

#include <type_traits>

namespace kemdfp {

static_assert(sizeof(Decimal128) == 16);
static_assert(std::is_trivially_copyable_v<Decimal128>);

}  // namespace kemdfp
