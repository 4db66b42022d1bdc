#include <kyqapi_encodingtype.h>

namespace kyqapi {

const char *EncodingType::toAscii(int value)
{
    static const char *const k_NAMES[] = {"RAW",  "XML",  "BER",
                                          "KONX", "KONM", "JSON"};
    if (value < e_RAW || value > e_JSON) {
        return "(* UNKNOWN *)";
    }
    return k_NAMES[value];
}

}  // namespace kyqapi
