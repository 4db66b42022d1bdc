#ifndef INCLUDED_MEFBSN_BSONUTIL
#define INCLUDED_MEFBSN_BSONUTIL

// Datum to BSON, and two small helpers of BSON payloads.  The encoder
// writes every datum type: the BSON types where they exist (double, string,
// document, array, boolean, UTC datetime, null, int32, int64), the private
// binary subtypes where they do not (0x90 ERROR, 0x91 DATE, 0x92 TIME, 0x93
// BINARY, 0x95 DECIMAL64; see mefbsn_bsontodatum.h), null for USERDEFINED,
// and a DATETIME_INTERVAL as the datetime that lies that interval after
// 1970-01-01T00:00:00.  Datetimes are written as whole milliseconds from
// the epoch (the microseconds below a millisecond dropped, rounding toward
// the past), times as milliseconds since midnight (truncated).
//
// BSON's outermost value is a document, so every value that is not a map,
// and a map whose only key is empty, is wrapped in a one-element document
// whose element name is empty; the decoder unwraps exactly these.  Map
// elements keep the map's order; array elements are named "0", "1", ...
//
// Integers are written byte by byte in little-endian order.  A document's
// size is written as a placeholder first and filled in when the document
// ends (the placeholder may span blob buffers).
//
// Thread safety: reentrant; a blob is written by one thread at a time.
//
//   kuwb::Blob blob(&factory);
//   mefbsn::BsonUtil::serialize(&blob, value);
//   std::string bson;  mefbsn::BsonUtil::jsonToBson(&bson, "{\"a\":1}");

#include <string>
#include <string_view>

namespace kemd {
class Datum;
}
namespace kuwb {
class Blob;
}

namespace mefbsn {

struct BsonUtil {
    // Appends the BSON encoding of `datum` (wrapped as above) to the data
    // of `*blob`, growing it through its factory (which it must have).
    // Every datum can be encoded: returns true.
    static bool serialize(kuwb::Blob *blob, const kemd::Datum &datum);

    // Parses `json` with the datum JSON reader and, when it parses, stores
    // the BSON encoding of the value in `*result` and returns true;
    // returns false with `*result` unchanged when it does not parse.
    static bool jsonToBson(std::string *result, std::string_view json);

    // Splits the part of `contentType` before its first ';' at '/': it
    // must have exactly two pieces (either may be empty), which are stored
    // in the results that are not null.  Returns 0; -2 when nothing comes
    // before the first ';' (the results untouched); -1 when the part does
    // not split into exactly two pieces (the results untouched).  No white
    // space is trimmed: "application/bson" has the subtype "bson",
    // "application/ bson" the subtype " bson".
    static int parseContentType(std::string      *type,
                                std::string      *subtype,
                                std::string_view  contentType);
};

}  // namespace mefbsn

#endif
