#include <kemdfp_decimal64.h>

#include <type_traits>

namespace kemdfp {

// Held in registers and copied as bytes wherever values are stored.
static_assert(sizeof(Decimal64) == 8);
static_assert(std::is_trivially_copyable_v<Decimal64>);

}  // namespace kemdfp
