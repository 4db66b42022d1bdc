#ifndef INCLUDED_KOFTZO_ZONEINFOUTIL
#define INCLUDED_KOFTZO_ZONEINFOUTIL

// Checks that a zone can serve the conversions: it has transitions, the
// first at 0001-01-01T00:00:00, and no two transitions whose ranges of
// invalid or ambiguous local times overlap.  Each failed rule logs one
// WARN record naming the zone.
//
//   if (!koftzo::ZoneinfoUtil::isWellFormed(zone)) { ... discard ... }

namespace koftzo {

class Zoneinfo;

struct ZoneinfoUtil {
    static bool isWellFormed(const Zoneinfo &zone);
};

}  // namespace koftzo

#endif
