#include <mejp_cellvaluecheck.h>

#include <zuku_callutil.h>
#include <zuku_datumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

namespace mejp {

bool CellValueCheck::checkValue(kemd::ManagedDatum *result,
                                const kemd::Datum  &value)
{
    if (zuku::DatumUtil::isScriptObject(value)) {
        zuku::CallUtil::setUnspecifiedError(result, k_SCRIPT_OBJECT_TEXT);
        return false;
    }
    if (zuku::DatumUtil::isUndefined(value)) {
        zuku::CallUtil::setUnspecifiedError(result, k_UNDEFINED_TEXT);
        return false;
    }
    return true;
}

}  // namespace mejp
