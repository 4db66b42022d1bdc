#ifndef INCLUDED_MEFT_AGGREGATEDATUMUTIL
#define INCLUDED_MEFT_AGGREGATEDATUMUTIL

// Schema-driven aggregates turned into datum trees that the script layer
// hands to scripts: the reverse of filling an aggregate from a script
// value.  A message just decoded from XML, JSON or BER becomes records as
// maps keyed by field name, arrays as datum arrays and choices as maps of
// at most one entry:
//
//   CHAR, INT -> INTEGER; SHORT -> INTEGER (sign-extended); INT64 ->
//   INTEGER64; FLOAT -> DOUBLE (widened, a NaN the datum NaN); DOUBLE ->
//   DOUBLE; STRING -> STRING; DATETIME, DATE, TIME, BOOL as themselves;
//   DECIMAL64 -> DECIMAL64; DATETIMETZ -> DATETIME in UTC; DATETZ -> the
//   UTC DATETIME at which the zoned date begins; TIMETZ -> TIME in UTC;
//   LIST, ROW -> MAP; CHOICE, CHOICE_ARRAY_ITEM -> MAP; VOID -> NIL; every
//   array type (DECIMAL64_ARRAY included) -> ARRAY; any other type ->
//   ERROR with code -1 and no message, result -1.
//
// Records leave out a null field whose definition allows null (or that has
// none) and lift the fields of an unnamed nested record into their own map;
// a choice's unnamed selection is lifted the same way.  A zoned value whose
// UTC form would leave 0001-01-01 .. 9999-12-31 gives ERROR -1 "Zoned value
// outside the range of UTC date-times" instead of a date-time that does not
// exist.
//
// A conversion hook given by the caller sees every element first, the top
// one included; when it returns true it has stored the element's datum in
// the result itself and the element is not converted further (the codec
// adapter turns character arrays into blobs and zoned values into zoned
// script objects this way).
//
// Thread safety: stateless; the aggregate is read by the calling thread.
//
//   kemd::ManagedDatum message(allocator);
//   int rc = meft::AggregateDatumUtil::toDatum(&message, decoded);

#include <functional>

class kezm_Aggregate;

namespace kemd {
class DatumMapOwningKeysBuilder;
class ManagedDatum;
}
namespace kyrma {
class Allocator;
}

namespace meft {

struct AggregateDatumUtil {
    // (result, element) -> whether the hook produced the result.
    typedef std::function<bool(kemd::ManagedDatum   *result,
                               const kezm_Aggregate &element)>
        ConversionHook;

    // Stores the datum of `element` in `*result`, every datum of the tree
    // allocated with the result's allocator; returns 0, or non-zero when a
    // part failed.  The previous value is destroyed first (after the hook
    // has declined).  A record or choice that fails leaves NIL; an array
    // always becomes the result, a failing element leaving its ERROR in its
    // slot, the code being the bitwise OR of the element codes.
    static int toDatum(kemd::ManagedDatum   *result,
                       const kezm_Aggregate &element,
                       const ConversionHook &hook = ConversionHook());

    // Appends to `map` (whose values are made with `allocator`) the fields
    // of a record (LIST, ROW) or the selection of a choice (CHOICE,
    // CHOICE_ARRAY_ITEM); returns 0, the first non-zero code of a field,
    // or -1 for any other element type.
    static int appendFields(kemd::DatumMapOwningKeysBuilder *map,
                            kyrma::Allocator                *allocator,
                            const kezm_Aggregate            &element,
                            const ConversionHook            &hook =
                                                            ConversionHook());
};

}  // namespace meft

#endif
