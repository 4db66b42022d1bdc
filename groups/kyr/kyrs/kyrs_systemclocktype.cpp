/*
 * Turns a clock number into its name; others get the unknown text.
 */
#include <kyrs_systemclocktype.h>

namespace kyrs {

const char *SystemClockType::name(int value) noexcept
{
    switch (value) {
      case e_REALTIME:  return "REALTIME";
      case e_MONOTONIC: return "MONOTONIC";
    }
    return "(* UNKNOWN *)";
}

}  // namespace kyrs
