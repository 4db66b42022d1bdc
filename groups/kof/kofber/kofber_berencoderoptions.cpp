/*
 * Holds the single definition of the attribute table that the header declares.
 */
#include <kofber_berencoderoptions.h>

namespace kofber {

// Rows follow member order, not id order: the first has id 4, the second id 0. The number after
// each name is its length and must change with it.
const MemberInfo BerEncoderOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION,
     "DatetimeFractionalSecondPrecision", 33, "", FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_TRACE_LEVEL, "TraceLevel", 10, "", FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_KON_VERSION_CONFORMANCE, "KonVersionConformance", 21, "",
     FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_ENCODE_EMPTY_ARRAYS, "EncodeEmptyArrays", 17, "",
     FormattingMode::e_TEXT},
    {e_ATTRIBUTE_ID_ENCODE_DATE_AND_TIME_TYPES_AS_BINARY,
     "EncodeDateAndTimeTypesAsBinary", 30, "", FormattingMode::e_TEXT},
};

}  // namespace kofber
