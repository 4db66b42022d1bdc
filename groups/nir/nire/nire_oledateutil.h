#ifndef INCLUDED_NIRE_OLEDATEUTIL
#define INCLUDED_NIRE_OLEDATEUTIL

// Conversion of an OLE automation date, as COM objects hand dates over in a
// VARIANT, into the base library's datetime.
//
// An automation date counts days from 1899-12-30 00:00 in its whole part;
// its fraction's absolute value is the time of day, also for negative
// dates (-2.5 is 1899-12-28 12:00).  The time is taken to the millisecond,
// rounded half up; a fraction that rounds to a whole day moves to 00:00 of
// the next day.
//
// Thread safety: stateless; any thread.
//
//   VARIANT v;  VariantInit(&v);  v.vt = VT_DATE;  v.date = 2.5;
//   kemt::Datetime when = nire::OleDateUtil::toDatetime(v);  // 1900-01-01 12:00

#include <kemt_datetime.h>

struct VARIANT;

namespace nire {

struct OleDateUtil {
    // The datetime of `value` when it holds a `VT_DATE`.  Any other type,
    // and a date that is not a number, is infinite, or falls outside
    // 0001-01-01 .. 9999-12-31, gives the default datetime.
    static kemt::Datetime toDatetime(const VARIANT &value);
};

}  // namespace nire

#endif
