/*
 * Defines the decoder options' attribute table, in which each row stands at the index equal to its
 * id, with its name's length.
 */
#include <kofxml_decoderoptions.h>

namespace kofxml {

const kofber::MemberInfo DecoderOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {e_ATTRIBUTE_ID_MAX_DEPTH, "MaxDepth", 8, "", kofber::FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_FORMATTING_MODE, "FormattingMode", 14, "",
     kofber::FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_SKIP_UNKNOWN_ELEMENTS, "SkipUnknownElements", 19, "",
     kofber::FormattingMode::e_TEXT},
};

}  // namespace kofxml
