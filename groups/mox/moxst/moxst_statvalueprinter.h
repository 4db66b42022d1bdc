#ifndef INCLUDED_MOXST_STATVALUEPRINTER
#define INCLUDED_MOXST_STATVALUEPRINTER

// Stateless printing of statistics for people: nanosecond counts as scaled
// time intervals ("1.50 ms"), byte counts as scaled memory sizes in units of
// 1,024 ("1.5 KB"), integers with thousands separators, text centred in a
// field, stopwatch times and ordinal numbers, plus the widths tables need to
// size their columns before printing.
//
// Every print function writes to the stream and returns it; none keeps
// state, so any thread may call them on its own stream.
//
//   moxst::StatValuePrinter::printTimeInterval(stream, 1500000, 2);  // 1.50 ms
//   moxst::StatValuePrinter::printScaled(stream, 1536, 1);           // 1.5 KB

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace kyrs {
class Stopwatch;
}

namespace moxst {

struct StatValuePrinter {
    // `nanoseconds` in the largest of ns, us, ms, s, m, h, d, w that it
    // reaches, with `precision` truncated decimals (none for ns).  Negative
    // counts print in ns.
    static std::ostream &printTimeInterval(std::ostream &stream,
                                           std::int64_t  nanoseconds,
                                           int           precision);

    // The number of characters `printTimeInterval` writes.
    static int printedTimeIntervalLength(std::int64_t nanoseconds, int precision);

    // `bytes` in the largest of B, KB, MB, GB, TB, PB, EB (units of 1,024)
    // that it reaches, with `precision` truncated decimals (none for B).
    static std::ostream &printScaled(std::ostream &stream, std::int64_t bytes, int precision);

    // `value` with its digits grouped by three with ",".
    static std::ostream &printWithSeparators(std::ostream &stream, std::int64_t value);

    // The characters of `value`'s plain decimal form (a sign counts).
    static int printedLength(std::int64_t value);

    // The characters of `printWithSeparators`'s form of `value`.
    static int printedLengthWithSeparators(std::int64_t value);

    // `text` centred in the stream's current field width.
    static std::ostream &printCentred(std::ostream &stream, std::string_view text);

    // The stopwatch's elapsed wall time as a time interval, precision 1.
    static std::ostream &printElapsed(std::ostream &stream, const kyrs::Stopwatch &stopwatch);

    // `value` followed by its English ordinal suffix ("1st", "12th").
    static std::ostream &printOrdinal(std::ostream &stream, std::int64_t value);
};

}  // namespace moxst

#endif
