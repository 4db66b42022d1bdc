#ifndef INCLUDED_MEJP_CELLVALUECHECK
#define INCLUDED_MEJP_CELLVALUECHECK

// The test every value passes before a script table stores it in a cell or
// looks it up as a key: script objects (plain objects, arrays, functions)
// and undefined are refused with a fixed text (UNSPECIFIED_ERROR in the
// caller's result holder); every other datum, null included, passes.
//
// Thread safety: any thread (no state).
//
//   if (!mejp::CellValueCheck::checkValue(result, value)) {
//       return;                        // the holder has the error
//   }

#include <zuku_datumutil.h>

#include <kemd_datum.h>

namespace kemd {
class Datum;
class ManagedDatum;
}

namespace mejp {

struct CellValueCheck {
    static constexpr const char k_SCRIPT_OBJECT_TEXT[] =
                             "'object'/'array'/'function' is not a valid type";
    static constexpr const char k_UNDEFINED_TEXT[] =
                          "'undefined' is not a valid type, please use 'null'";

    // Whether `value` may be stored in a cell; false with the refusal
    // stored in `*result`.  Inline: every cell of a bulk write passes
    // here, nearly always at the first two tests.
    static bool checkValue(kemd::ManagedDatum *result, const kemd::Datum &value)
    {
        if (value.isOwnCopy()) {
            return true;  // a number: one test of its word
        }
        if (!zuku::DatumUtil::isScriptObject(value)
            && !zuku::DatumUtil::isUndefined(value)) {
            return true;
        }
        return refuse(result, value);
    }

  private:
    // Stores the refusal of `value`, a script object or undefined, in
    // `*result`, and returns false.
    static bool refuse(kemd::ManagedDatum *result, const kemd::Datum &value);
};

}  // namespace mejp

#endif
