/*
 * Detaches a holder, raising its threshold before dropping its two pointers.
 */
#include <kvocrashmon/kofl/kofl_categoryslot.h>

namespace kvocrashmon {
namespace kofl {

void CategorySlot::reset()
{
    setThreshold(k_UNATTACHED);
    setCategory(nullptr);
    d_next_p = nullptr;
}

}  // namespace kofl
}  // namespace kvocrashmon
