/*
 * Steps a cursor through the range by fours, returning to the start at the limit, until the
 * caller's predicate finds a free number.
 */
#include <wingdi_handlenumbers.h>

namespace wingdi {

HandleNumbers::HandleNumbers(std::uintptr_t first, std::uintptr_t limit)
: d_first(first)
, d_limit(limit)
, d_next(first)
{
}

std::uintptr_t HandleNumbers::next(const std::function<bool(std::uintptr_t)> &inUse)
{
    std::uintptr_t number;
    do {
        number = d_next;
        d_next += 4;
        if (d_next >= d_limit) {
            d_next = d_first;
        }
    } while (inUse(number));
    return number;
}

}  // namespace wingdi
