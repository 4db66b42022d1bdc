/*
 * Defines the table of attribute descriptions that generic codecs read; each row gives an id, the
 * serialised name, that name's length, an empty annotation and a formatting mode.
 */
#include <kofjsn_encoderoptions.h>

namespace kofjsn {

namespace {
constexpr int k_DEC  = kofber::FormattingMode::e_DEC;
constexpr int k_TEXT = kofber::FormattingMode::e_TEXT;
}  // namespace

// Rows follow member order, not id order: row 2 holds id 6 and row 5 holds id 2, so an id is no
// index here. The length is written by hand and must change with the name.
const kofber::MemberInfo EncoderOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {e_ATTRIBUTE_ID_INITIAL_INDENT_LEVEL, "InitialIndentLevel", 18, "", k_DEC},
    {e_ATTRIBUTE_ID_SPACES_PER_LEVEL, "SpacesPerLevel", 14, "", k_DEC},
    {e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION,
     "DatetimeFractionalSecondPrecision", 33, "", k_DEC},
    {e_ATTRIBUTE_ID_MAX_FLOAT_PRECISION, "MaxFloatPrecision", 17, "", k_DEC},
    {e_ATTRIBUTE_ID_MAX_DOUBLE_PRECISION, "MaxDoublePrecision", 18, "", k_DEC},
    {e_ATTRIBUTE_ID_ENCODING_STYLE, "EncodingStyle", 13, "",
     kofber::FormattingMode::e_DEFAULT},
    {e_ATTRIBUTE_ID_ENCODE_EMPTY_ARRAYS, "EncodeEmptyArrays", 17, "", k_TEXT},
    {e_ATTRIBUTE_ID_ENCODE_NULL_ELEMENTS, "EncodeNullElements", 18, "", k_TEXT},
    {e_ATTRIBUTE_ID_ENCODE_INF_AND_NAN_AS_STRINGS, "EncodeInfAndNaNAsStrings",
     24, "", k_TEXT},
};

}  // namespace kofjsn
