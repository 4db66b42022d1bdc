// The OLE date conversion (nire::OleDateUtil::toDatetime) on fuzzed double
// bit patterns and type tags.  Beyond surviving (no contract check of the
// date arithmetic may fire): the result is the default datetime or a valid
// one whose day is the date's whole part counted from 1899-12-30, or the
// day after when the time of day rounded up to midnight, with a time on a
// whole millisecond.
//
// Input: one byte (even: VT_DATE, odd: VT_I4), then eight bytes of the
// double.

#include <fuzz_input.h>

#include <nire_oledateutil.h>
#include <wincom_variant.h>

#include <cmath>
#include <cstdint>

namespace fuzz_oledate {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput    in(data, size);
    const bool   isDate = !(in.takeByte() & 1);
    const double date   = in.takeDouble();

    VARIANT value;
    VariantInit(&value);
    if (isDate) {
        value.vt   = VT_DATE;
        value.date = date;
    }
    else {
        value.vt   = VT_I4;
        value.lVal = 1;
    }
    const kemt::Datetime result = nire::OleDateUtil::toDatetime(value);
    if (result == kemt::Datetime()) {
        return 0;
    }
    FUZZ_CHECK(isDate && std::isfinite(date));
    const int          epoch  = kemt::Date(1899, 12, 30).serialDate();
    const int          serial = result.serialDate();
    const std::int64_t micros = result.microsecondsOfDay();
    FUZZ_CHECK(serial >= kemt::Date::k_MIN_SERIAL
               && serial <= kemt::Date::k_MAX_SERIAL);
    FUZZ_CHECK(micros >= 0 && micros < kemt::Datetime::k_MICROSECONDS_PER_DAY);
    FUZZ_CHECK(0 == micros % 1000);
    const double whole = std::trunc(date);
    FUZZ_CHECK(serial - epoch == whole
               || (serial - epoch == whole + 1 && micros < 1000));
    return 0;
}

}  // namespace fuzz_oledate
