#include <nyqt_valuechoice.h>

namespace nyqt {

const kofber::MemberInfo ValueChoiceUtil::k_SELECTION_INFO[k_NUM_SELECTIONS] = {
    {0, "integer", 7, "", kofber::FormattingMode::e_DEC},
    {1, "boolean", 7, "", kofber::FormattingMode::e_TEXT},
    {2, "string", 6, "", kofber::FormattingMode::e_TEXT},
    {3, "real", 4, "", kofber::FormattingMode::e_DEFAULT},
    {4, "date", 4, "", kofber::FormattingMode::e_DEFAULT},
    {5, "time", 4, "", kofber::FormattingMode::e_DEFAULT},
    {6, "datetime", 8, "", kofber::FormattingMode::e_DEFAULT},
    {7, "datetimeInterval", 16, "", kofber::FormattingMode::e_DEC},
    {8, "integer64", 9, "", kofber::FormattingMode::e_DEC},
    {9, "decimal64", 9, "", kofber::FormattingMode::e_TEXT},
    {10, "error", 5, "", kofber::FormattingMode::e_DEFAULT},
    {11, "binary", 6, "", kofber::FormattingMode::e_TEXT},
    {12, "udt", 3, "", kofber::FormattingMode::e_TEXT},
    {13, "object", 6, "", kofber::FormattingMode::e_DEFAULT},
    {14, "array", 5, "", kofber::FormattingMode::e_DEFAULT},
};

}  // namespace nyqt
