#ifndef INCLUDED_KYQAPI_KONXUTIL
#define INCLUDED_KYQAPI_KONXUTIL

// The KONX form of aggregate values: how a `kezm_Aggregate` (and the lists,
// tables, choices and choice arrays inside it) is written to and read from
// a KONX stream at version 1, 2 or 3.  The codec facade writes one version
// byte and then the aggregate at version 3; readers take the version from
// that byte.
//
// Forms, in brief: an aggregate kind (LIST, TABLE, CHOICE, CHOICE_ARRAY,
// ROW, CHOICE_ARRAY_ITEM) is written at the given version; scalars and
// arrays of scalars always in their version-1 form.  Version 3 starts with
// a null marker byte; version 2 rows carry presence masks (bit set when a
// field is not unset) and version 3 rows null masks, one int32 per 32
// fields, first field in the most significant bit; version 3 table rows
// and choice-array items carry null bits least significant bit first.
// Inside a version-3 row the version handed to the fields drops to 1 for
// good once a field that is not an aggregate has been written, and the
// reader does the same, so both sides stay in step.
//
// Reading is reading outside input: type bytes must be 0 .. 33, selectors
// must name an alternative, dates, times and zone offsets must be in range,
// and no count read from the stream sizes a container before its elements
// have arrived (containers grow as elements are read); a table without
// columns, whose rows take no bytes, may hold at most 1024 rows.  A failure makes the
// stream invalid and stops the read; a failed table read leaves no rows.  A
// value read into an aggregate with a record definition must conform to it,
// else the aggregate becomes null and the stream invalid.
//
// Requires: the aggregate's data is used by this thread only during the
// call.  Thread safety: stateless.
//
//   konx::OutStream out(&buffer);
//   out.putInt8(3);
//   kyqapi::KonxUtil::putAggregate(&out, aggregate, 3);

namespace konx {
class InStream;
class OutStream;
}  // namespace konx

class kezm_Aggregate;

namespace kyqapi {

struct KonxUtil {
    // The versions this form knows.
    static constexpr int k_MIN_VERSION = 1;
    static constexpr int k_MAX_VERSION = 3;

    // Writes `aggregate` at `version`; a version outside 1 .. 3 makes the
    // stream invalid.
    static void putAggregate(konx::OutStream      *stream,
                             const kezm_Aggregate &aggregate,
                             int                   version);

    // Reads a value at `version` into `aggregate`, which is bound to its
    // type (and record definition, when it has one).
    static void getAggregate(konx::InStream       *stream,
                             const kezm_Aggregate &aggregate,
                             int                   version);
};

}  // namespace kyqapi

#endif
