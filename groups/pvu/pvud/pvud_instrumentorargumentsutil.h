#ifndef INCLUDED_PVUD_INSTRUMENTORARGUMENTSUTIL
#define INCLUDED_PVUD_INSTRUMENTORARGUMENTSUTIL

// How the COM adaptors of native algorithms write VARIANTs, BSTRs and
// column headers into a recorded call.  Free functions over
// `tukp::InstrumentorArguments`, so that the table layer never sees COM.
//
// A VARIANT is written by its type (the same for a reference to the type):
// the integer types and VT_ERROR as an integer (VT_UI4 and VT_UINT keep
// their 32 bits), VT_R4 and VT_R8 as a double, VT_CY, VT_I8 and VT_UI8 as
// the raw 64 bits, VT_DATE as a datetime, VT_BSTR as a string, VT_BOOL as a
// boolean true only for -1, VT_DISPATCH and VT_UNKNOWN as the strings
// "IDispatch" and "IUnknown"; a bare reference as "memory address" ("null
// address" for a null pointer; so is any other null reference but a
// boolean's, which is false); a reference to a VARIANT as that VARIANT;
// an array as an array argument whose VT_BSTR or VT_VARIANT elements are
// written with empty names from the lower to the upper bound (other
// element types: empty); any other type as its datum, or the string
// "VARIANT" when it has none.
//
// Thread safety: the thread of the recorded call.
//
//   if (tukp::InstrumentorArguments *arguments = frame.arguments())
//       pvud::InstrumentorArgumentsUtil::writeVariant(arguments, "value", &value);

#include <wincom_bstr.h>

struct ColumnHeaderRecord;
struct VARIANT;

namespace tukp {
class InstrumentorArguments;
}

namespace pvud {

struct InstrumentorArgumentsUtil {
    // Writes `value` under `name` (see above).
    static void writeVariant(tukp::InstrumentorArguments *arguments,
                             const char                  *name,
                             const VARIANT               *value);

    // Writes `text` as a UTF-8 string (a null BSTR is the empty string).
    static void writeBstr(tukp::InstrumentorArguments *arguments,
                          const char                  *name,
                          BSTR                         text);

    // An array argument `name` of one object per header.
    static void writeColumnHeaders(tukp::InstrumentorArguments *arguments,
                                   const char                  *name,
                                   const ColumnHeaderRecord    *headers,
                                   int                          count);

    // The fields "name" (string) and "type" (the type code's name, see
    // `pvud::ColumnTypeUtil`) of `header`.
    static void writeColumnHeader(tukp::InstrumentorArguments *arguments,
                                  const ColumnHeaderRecord    &header);
};

}  // namespace pvud

#endif
