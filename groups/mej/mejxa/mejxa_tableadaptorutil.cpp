/*
 * Supplies the shared failure for withdrawn tables and the test for members that stay usable
 * afterwards.
 */
#include <mejxa_tableadaptorutil.h>

#include <zuku_callutil.h>
#include <zukt_errorcode.h>

#include <kemd_manageddatum.h>

#include <algorithm>
#include <iterator>

namespace mejxa {

void TableAdaptorUtil::setNoLongerValid(kemd::ManagedDatum *result)
{
    zuku::CallUtil::setUnspecifiedError(result, k_NO_LONGER_VALID);
}

void TableAdaptorUtil::setNoLongerValidError(zukt::CallContext *context)
{
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_NO_LONGER_VALID);
}

bool TableAdaptorUtil::isIdentityMember(std::string_view name)
{
    // Exact, case-sensitive names. A method or accessor not listed gets wrapped by
    // `guardInheritedMembers`, so list only members that never reach the table.
    static constexpr std::string_view k_IDENTITY[] = {
        "guid", "model", "name", "nodeId", "objectType", "typeName"};
    return std::find(std::begin(k_IDENTITY), std::end(k_IDENTITY), name) !=
           std::end(k_IDENTITY);
}

}  // namespace mejxa
