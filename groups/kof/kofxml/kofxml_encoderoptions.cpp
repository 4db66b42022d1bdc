/*
 * Defines the constant table that ties the id of each encoder option to its serialised name, name
 * length, description and formatting mode. Rows stand in member order, which is not id order, so
 * code that has an id must search the rows instead of using the id as an index.
 */
#include <kofxml_encoderoptions.h>

namespace kofxml {

namespace {
constexpr int k_DEC  = kofber::FormattingMode::e_DEC;
constexpr int k_TEXT = kofber::FormattingMode::e_TEXT;
}  // namespace

// Name lengths are written by hand, so renaming an option means recounting, as with "Tag" and 3.
// Row 7 holds id 14, and rows 8 to 14 hold ids 7 to 13.
const kofber::MemberInfo EncoderOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {e_ATTRIBUTE_ID_OBJECT_NAMESPACE, "ObjectNamespace", 15, "", k_TEXT},
    {e_ATTRIBUTE_ID_SCHEMA_LOCATION, "SchemaLocation", 14, "", k_TEXT},
    {e_ATTRIBUTE_ID_TAG, "Tag", 3, "", k_TEXT},
    {e_ATTRIBUTE_ID_FORMATTING_MODE, "FormattingMode", 14, "", k_DEC},
    {e_ATTRIBUTE_ID_INITIAL_INDENT_LEVEL, "InitialIndentLevel", 18, "", k_DEC},
    {e_ATTRIBUTE_ID_SPACES_PER_LEVEL, "SpacesPerLevel", 14, "", k_DEC},
    {e_ATTRIBUTE_ID_WRAP_COLUMN, "WrapColumn", 10, "", k_DEC},
    {e_ATTRIBUTE_ID_DATETIME_FRACTIONAL_SECOND_PRECISION,
     "DatetimeFractionalSecondPrecision", 33, "", k_DEC},
    {e_ATTRIBUTE_ID_MAX_DECIMAL_TOTAL_DIGITS, "MaxDecimalTotalDigits", 21, "",
     k_DEC},
    {e_ATTRIBUTE_ID_MAX_DECIMAL_FRACTION_DIGITS, "MaxDecimalFractionDigits",
     24, "", k_DEC},
    {e_ATTRIBUTE_ID_SIGNIFICANT_DOUBLE_DIGITS, "SignificantDoubleDigits", 23,
     "", k_DEC},
    {e_ATTRIBUTE_ID_ENCODING_STYLE, "EncodingStyle", 13, "",
     kofber::FormattingMode::e_DEFAULT},
    {e_ATTRIBUTE_ID_ALLOW_CONTROL_CHARACTERS, "AllowControlCharacters", 22,
     "", k_TEXT},
    {e_ATTRIBUTE_ID_OUTPUT_XML_HEADER, "OutputXMLHeader", 15, "", k_TEXT},
    {e_ATTRIBUTE_ID_OUTPUT_XSI_ALIAS, "OutputXSIAlias", 14, "", k_TEXT},
    {e_ATTRIBUTE_ID_USE_Z_ABBREVIATION_FOR_UTC, "UseZAbbreviationForUtc", 22,
     "", k_TEXT},
};

}  // namespace kofxml
