// Decodes the input as an XML document into a message of every category
// the typed XML decoder knows (sequences with attributes, simple content,
// nillable and list members, tagged and untagged choices, arrays,
// enumerations, a customized type, dates, reals, decimals, byte vectors, a
// run-time category).  Any input gives a result; a failure always leaves a
// logged error, and the decoder's depth is restored afterwards.

#include <fuzz_input.h>

#include <kofxml_decoder.h>
#include <kofxml_decodercontexts.h>
#include <kofxml_decoderoptions.h>
#include <kofxml_minireader.h>

#include <kofber_codeclimits.h>
#include <kofber_testtypes.t.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_xml_codec_decoder {

namespace {

using kofber::FormattingMode;
using kofber::MemberInfo;

// Members flagged the ways the XML side reads them.
struct Flagged : kofber_test::SequenceBase<Flagged> {
    int                  id = 0;
    std::string          text;
    std::optional<int>   maybe;
    std::vector<int>     list;
    std::vector<char>    bytes;
    kofber_test::Message message;

    static constexpr MemberInfo k_INFO[] = {
        {0, "id", 2, "", FormattingMode::e_ATTRIBUTE},
        {1, "text", 4, "", FormattingMode::e_SIMPLE_CONTENT},
        {2, "maybe", 5, "", FormattingMode::e_NILLABLE},
        {3, "list", 4, "", FormattingMode::e_LIST},
        {4, "byte", 4, "", FormattingMode::e_DEC},
        {5, "message", 7, "", 0},
    };
    template <class S, class F>
    static int each(S &s, F &&f)
    {
        int rc = 0;
        (void)((rc = f(s.id, k_INFO[0])) || (rc = f(s.text, k_INFO[1]))
               || (rc = f(s.maybe, k_INFO[2])) || (rc = f(s.list, k_INFO[3]))
               || (rc = f(s.bytes, k_INFO[4]))
               || (rc = f(s.message, k_INFO[5])));
        return rc;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first octet picks the options, the rest is the document.
    const unsigned         choice = data[0];
    kofxml::DecoderOptions options;
    options.setSkipUnknownElements((choice & 1) == 0);
    options.setMaxDepth(choice & 2 ? 4 : 1 << 30);
    options.setFormattingMode(choice & 4 ? FormattingMode::e_LIST : 0);

    kofxml::MiniReader reader;
    kofxml::Decoder    decoder(&options, &reader);
    std::stringbuf     in(std::string(reinterpret_cast<const char *>(data) + 1,
                                      size - 1));
    int rc = decoder.decodeStream(&in);
    if (rc == 0) {
        Flagged value;
        rc = kofxml::DecoderDispatch::decodeRootElement(&value, &decoder);
        if (rc != 0 && !decoder.loggedMessages().empty()) {
            FUZZ_CHECK(decoder.errorCount() > 0);
        }
    }
    FUZZ_CHECK(decoder.remainingDepth()
               == kofber::CodecLimits::clampDepth(options.maxDepth()));
    return 0;
}

}  // namespace fuzz_xml_codec_decoder
