#ifndef INCLUDED_KOFTZO_LOCALTIMEVALIDITY
#define INCLUDED_KOFTZO_LOCALTIMEVALIDITY

// How often a local time occurs in a zone: once, twice (in an overlap where
// clocks were set back) or never (in a gap where clocks were set forward).
//
//   koftzo::LocalTimeValidity::Enum v = koftzo::LocalTimeValidity::e_UNIQUE;
//   puts(koftzo::LocalTimeValidity::toAscii(v));   // "UNIQUE"

namespace koftzo {

struct LocalTimeValidity {
    enum Enum { e_UNIQUE = 0, e_AMBIGUOUS = 1, e_INVALID = 2 };

    // "UNIQUE", "AMBIGUOUS", "INVALID", or "(* UNKNOWN *)".
    static const char *toAscii(Enum value);
};

}  // namespace koftzo

#endif
