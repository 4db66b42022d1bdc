/*
 * Defines the attribute table of the decoder options, one row per option.
 */
#include <kofber_berdecoderoptions.h>

namespace kofber {

// The third column must equal the length of the name before it, 10 for "TraceLevel"; ids need not
// ascend.
const MemberInfo BerDecoderOptions::k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    {e_ATTRIBUTE_ID_MAX_DEPTH, "MaxDepth", 8, "maximum recursion depth",
     FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_TRACE_LEVEL, "TraceLevel", 10, "trace (verbosity) level",
     FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_MAX_SEQUENCE_SIZE, "MaxSequenceSize", 15,
     "maximum sequence size", FormattingMode::e_DEC},
    {e_ATTRIBUTE_ID_SKIP_UNKNOWN_ELEMENTS, "SkipUnknownElements", 19,
     "Option to skip unknown elements", FormattingMode::e_TEXT},
};

}  // namespace kofber
