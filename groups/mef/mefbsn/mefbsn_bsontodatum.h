#ifndef INCLUDED_MEFBSN_BSONTODATUM
#define INCLUDED_MEFBSN_BSONTODATUM

// BSON to datum.  Payloads of the host's services may come as BSON; this
// decoder turns one BSON document held in a blob into a datum, applying the
// private binary subtypes that carry the datum types BSON lacks:
//
//   BSON type            datum           binary subtype  datum
//   1 double             DOUBLE (NaN:    0x90            ERROR (int32 code,
//                        the datum NaN)                  message, 0 byte)
//   2 string             STRING          0x91            DATE (int32 serial
//   3 document           MAP (keys                       day, 1..3652061)
//                        copied, element 0x92            TIME (int32 ms,
//                        order, unsorted)                0..86400000)
//   4 array              ARRAY           0x93            BINARY
//   5 binary             see subtypes    0x95            DECIMAL64 (compact
//   8 boolean            BOOLEAN                         form, < 10 bytes)
//   9 UTC datetime       DATETIME        other           USERDEFINED type 50
//   10 null              NIL                             -> BsonSpecialType
//   16 int32             INTEGER
//   18 int64             INTEGER64
//
// A top-level document with exactly one element whose name is empty stands
// for that element's value (the encoder's wrapping); nested documents are
// never unwrapped.  Datetimes are the epoch plus the milliseconds.
//
// Failures leave an ERROR datum in the result: 99006 .. 99017, 9901515
// (MinKey), 9900715 (MaxKey) and 990 for the BSON types not supported; 991
// to 999 and 9941 for malformed input (sizes below their fixed part or
// beyond the bytes left, a bad array index, a string not ending in 0, bad
// private payloads); 1000 + step "stream error: reached EOF" when the input
// ends inside a value, the step naming what was being read (1 double, 2
// string length, 3 string bytes, 4 string terminator, 5 document size, 6
// and 7 element type and name in a document, 8 array size, 9 and 10 element
// type and name in an array, 11 binary length, 12 binary subtype, 13 a
// special binary's payload, 14 boolean, 15 datetime, 16 int32, 17 int64, 18
// error payload, 19 date, time, binary or decimal payload).  A blob never
// reports the stream states "bad" or "fail", so the 1100 and 1200 families
// of a general stream do not arise here.
//
// Two limits keep host data from harming the process: documents and arrays
// nest at most `k_MAX_DEPTH` (512) deep, deeper input failing with 991 (a
// document) or 992 (an array) and the message "invalid bson: nested deeper
// than 512 levels"; and a UTC datetime outside 0001-01-01 .. 9999-12-31
// fails with 9915 "invalid bson: datetime out of range".
//
// Thread safety: reentrant; the blob must not change during the call.
//
//   kemd::ManagedDatum        result(allocator);
//   mefbsn::BsonSpecialTypeList specials(allocator);
//   if (mefbsn::BsonToDatum::convert(&result, &specials, blob)) { ... }

#include <mefbsn_bsonspecialtype.h>

namespace kemd {
class ManagedDatum;
}
namespace kuwb {
class Blob;
}

namespace mefbsn {

struct BsonToDatum {
    // The deepest nesting of documents and arrays accepted (the top-level
    // document is level 1).
    static constexpr int k_MAX_DEPTH = 512;

    // Error codes and messages of malformed input.
    enum {
        k_UNRECOGNIZED_TYPE = 990,
        k_BAD_DOCUMENT_SIZE = 991,
        k_BAD_ARRAY_SIZE    = 992,
        k_BAD_ARRAY_INDEX   = 993,
        k_BAD_STRING_SIZE   = 994,
        k_BAD_BINARY_LENGTH = 995,
        k_BAD_HV_ERROR      = 996,
        k_BAD_HV_DATE       = 997,
        k_BAD_HV_TIME       = 998,
        k_BAD_HV_DECIMAL    = 999,
        k_BAD_STRING_ENDING = 9941,
        k_BAD_DATETIME      = 9915,
        k_STREAM_EOF        = 1000
    };

    // Decodes the BSON document that is the data of `blob` into `*result`
    // (its previous value destroyed with its allocator); USERDEFINED datums
    // of special binaries point into `*specials`, which must outlive them.
    // Returns true with the value in `*result`; false with an ERROR datum
    // describing the failure, or, when bytes follow a complete document,
    // false with the decoded value (both logged at ERROR in
    // "mefbsn.BsonToDatum").  Never throws for malformed input; allocation
    // failure propagates after everything decoded so far is freed.
    static bool convert(kemd::ManagedDatum  *result,
                        BsonSpecialTypeList *specials,
                        const kuwb::Blob    &blob);
};

}  // namespace mefbsn

#endif
