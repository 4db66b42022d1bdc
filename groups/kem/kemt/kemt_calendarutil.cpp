#include <kemt_calendarutil.h>

namespace kemt {

// The rules are inline and constant-evaluable so that the constant tables
// of kemt_serialdatecache are computed from them at compile time.
static_assert(CalendarUtil::ymdToSerial(1752, 9, 2) == 639798);
static_assert(CalendarUtil::ymdToSerial(1752, 9, 14) == 639799);
static_assert(CalendarUtil::ymdToSerial(9999, 12, 31) ==
              CalendarUtil::k_MAX_SERIAL);

}  // namespace kemt
