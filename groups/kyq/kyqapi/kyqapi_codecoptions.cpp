/*
 * Defines the script key table of CodecOptions, whose entry order must match the member order.
 */
#include <kyqapi_codecoptions.h>

namespace kyqapi {

const char *const CodecOptions::k_MEMBER_NAMES[k_NUM_MEMBERS] = {
    "berEncoderOptions",  "berDecoderOptions",  "xmlEncoderOptions",
    "xmlDecoderOptions",  "jsonEncoderOptions", "jsonDecoderOptions",
};

}  // namespace kyqapi
