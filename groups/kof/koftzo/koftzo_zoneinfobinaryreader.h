#ifndef INCLUDED_KOFTZO_ZONEINFOBINARYREADER
#define INCLUDED_KOFTZO_ZONEINFOBINARYREADER

// Fills a `koftzo::Zoneinfo` from a zoneinfo ("TZif") file, versions 0, '2'
// and '3', read from a byte stream.  Leap-second records are refused.  The
// input is outside data: every malformed file ends in a negative code and an
// ERROR record, and the reader never allocates more than the stream has
// actually delivered (header counts are not trusted for sizing).
//
// The reader neither clears the zone nor sets its identifier: callers pass a
// fresh object, set the id themselves, and discard the object on failure
// (it may hold the transitions added before the failure).
//
// Transitions before 0001-01-01 in the 64-bit block (the tz compiler writes
// one at -2^59 by default) are not added; the last of them supplies the
// descriptor of the initial transition at 0001-01-01, so that such files
// load as well-formed zones.
//
//   std::ifstream in(path, std::ios::binary);
//   koftzo::Zoneinfo zone;
//   if (0 == koftzo::ZoneinfoBinaryReader::read(&zone, in)) {
//       zone.setIdentifier("America/New_York");
//   }

#include <cstdint>
#include <iosfwd>

namespace koftzo {

class Zoneinfo;

// The counts of one file header.
struct ZoneinfoBinaryHeader {
    char         version          = 0;   // 0, '2' or '3'
    std::int32_t numIsGmt         = 0;
    std::int32_t numIsStd         = 0;
    std::int32_t numLeaps         = 0;
    std::int32_t numTransitions   = 0;
    std::int32_t numLocalTimeTypes = 1;
    std::int32_t abbrevDataSize   = 1;
};

struct ZoneinfoBinaryReader {
    // Reads `stream` into `result`.  Returns 0, or -1 .. -33 (see the .cpp
    // for the table of causes), each failure logged at ERROR.
    static int read(Zoneinfo *result, std::istream &stream);

    // The same; `header` receives the counts of the last header read (the
    // second in version '2' and '3' files), also when a later step fails.
    static int read(Zoneinfo             *result,
                    ZoneinfoBinaryHeader *header,
                    std::istream         &stream);
};

}  // namespace koftzo

#endif
