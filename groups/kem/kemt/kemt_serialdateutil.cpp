/*
 * Checks a date with `DateUtil` before converting it, so that the unchecked conversion only sees
 * existing dates.
 */
#include <kemt_serialdateutil.h>

#include <kemt_dateutil.h>

namespace kemt {

int SerialDateUtil::ymdToSerial(int *serial, int year, int month, int day)
{
    if (!DateUtil::isValidYearMonthDay(year, month, day)) {
        return -1;
    }
    *serial = DateUtil::ymdToSerial(year, month, day);
    return 0;
}

}  // namespace kemt
