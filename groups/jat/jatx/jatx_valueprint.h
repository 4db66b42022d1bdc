#ifndef INCLUDED_JATX_VALUEPRINT
#define INCLUDED_JATX_VALUEPRINT

// The printed forms of expression values.
// - The literal form (`print`, used by DUMP) reads back as an expression
//   of the language: 5i, 5L, 5. (a double always has a '.'), 2.5d, quoted
//   and escaped texts, ISO 8601 dates and times, intervals as "1d 2h
//   3.500000s", "[a, b]" and "{"k": v}".
// - The display form (`format`, used in trace logs): numbers as the stream
//   has them (5l for an INTEGER64), texts in single quotes, dates and times
//   in the base library's forms, "[a,b]".
// - The constructor form (`printConstructor`, used by REPR): dates, times,
//   intervals and errors as the calls that make them (DATE(2020, 1, 31),
//   MAKEERROR("#NUM!")), containers element by element, everything else in
//   the literal form.
// Doubles print through the C library in the "C" locale the program keeps.
// Elements of sequences and entries of aggregates are read with temporary
// allocators released before the call returns.
//
// Thread safety: reentrant; each call writes to its own stream.
//
//   std::ostringstream out;
//   jatx::ValuePrint::print(out, kemd::Datum::createDouble(5));   // "5."

#include <iosfwd>

namespace kemd {
class Datum;
}

namespace jatx {

struct ValuePrint {
    // Writes the literal form of `value`.
    static std::ostream &print(std::ostream &stream, const kemd::Datum &value);

    // Writes the display form of `value`.
    static std::ostream &format(std::ostream &stream, const kemd::Datum &value);

    // Writes the constructor form of `value`.
    static std::ostream &printConstructor(std::ostream      &stream,
                                          const kemd::Datum &value);
};

}  // namespace jatx

#endif
