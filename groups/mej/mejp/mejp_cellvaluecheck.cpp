/*
 * Turns a value that `checkValue` has turned down into an error in the caller's result, and
 * returns false so that `checkValue` can pass it straight on.
 */
#include <mejp_cellvaluecheck.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace mejp {

bool CellValueCheck::refuse(kemd::ManagedDatum *result, const kemd::Datum &value)
{
    // Only script objects and undefined get here, so whatever is not a script object is undefined.
    zuku::CallUtil::setUnspecifiedError(result, zuku::DatumUtil::isScriptObject(value)
                                                    ? k_SCRIPT_OBJECT_TEXT
                                                    : k_UNDEFINED_TEXT);
    return false;
}

}  // namespace mejp
