#ifndef INCLUDED_KEMT_SERIALDATEUTIL
#define INCLUDED_KEMT_SERIALDATEUTIL

// Conversion of outside (year, month, day) input to a serial day, with a
// status: the checked counterpart of `kemt::DateUtil::ymdToSerial`.
//
// Requires nothing of its arguments; pure, callable from any thread.
//
//   int serial;
//   if (0 != kemt::SerialDateUtil::ymdToSerial(&serial, y, m, d)) {
//       return -1;   // no such date
//   }

namespace kemt {

struct SerialDateUtil {
    // Stores the serial day of the date in `*serial` and returns 0, or
    // returns -1 without touching `*serial` when the date does not exist
    // (as `kemt::DateUtil::isValidYearMonthDay` judges).
    static int ymdToSerial(int *serial, int year, int month, int day);
};

}  // namespace kemt

#endif
