#ifndef INCLUDED_KYRS_SYSTEMCLOCKTYPE
#define INCLUDED_KYRS_SYSTEMCLOCKTYPE

// The two system clocks a time can be read from and a deadline given in.
// The realtime clock counts UTC since 1970-01-01 00:00:00 and may jump when
// the system time is set; the monotonic clock counts from an arbitrary start
// and never goes back.  The numbers are part of the interface (0 and 1).
//
//   kyrs::TimeInterval now =
//       kyrs::SystemTime::now(kyrs::SystemClockType::e_MONOTONIC);
//   kyrs::SystemClockType::isValid(clockType);

namespace kyrs {

struct SystemClockType {
    enum Enum {
        e_REALTIME  = 0,
        e_MONOTONIC = 1
    };

    // Returns whether `value` names one of the clocks above.
    static constexpr bool isValid(int value) noexcept
    {
        return value == e_REALTIME || value == e_MONOTONIC;
    }

    // Returns "REALTIME", "MONOTONIC" or "(* UNKNOWN *)"; static storage.
    static const char *name(int value) noexcept;
};

}  // namespace kyrs

#endif
