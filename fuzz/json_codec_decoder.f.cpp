// Decodes the input as JSON into a message of every category the typed
// codec knows (sequences, choices, arrays, nullables, an enumeration, a
// customized type, dates, reals, decimals, byte vectors, a run-time
// category).  Whatever decodes and can be written again (a choice may be
// left without selection) must decode from its own text and write the same
// text again.

#include <fuzz_input.h>

#include <kofjsn_decoder.h>
#include <kofjsn_decoderoptions.h>
#include <kofjsn_encoder.h>
#include <kofjsn_encoderoptions.h>
#include <kofber_testtypes.t.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_json_codec_decoder {

namespace {

int encode(std::string *text, const kofber_test::Message &message)
{
    kofjsn::EncoderOptions options;
    options.setEncodeInfAndNaNAsStrings(true);
    kofjsn::Encoder encoder;
    std::stringbuf  out;
    const int       rc = encoder.encode(&out, message, &options);
    *text              = out.str();
    return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first octet picks the options, the rest is the document.
    const unsigned         choice = data[0];
    kofjsn::DecoderOptions options;
    options.setSkipUnknownElements((choice & 1) == 0);
    options.setMaxDepth(choice & 2 ? 4 : 1 << 30);

    kofber_test::Message message;
    kofjsn::Decoder      decoder;
    std::stringbuf       in(std::string(reinterpret_cast<const char *>(data) + 1,
                                        size - 1));
    if (decoder.decode(&in, &message, &options) != 0) {
        FUZZ_CHECK(!decoder.loggedMessages().empty());
        return 0;
    }

    // The untagged selection's name is no member of the message, so JSON
    // never selects it: give it one to make the message writable.
    message.untagged.makeSelection(1);
    std::string first;
    if (encode(&first, message) != 0) {
        return 0;  // e.g. no selection, or text that is not UTF-8
    }
    kofber_test::Message   again;
    kofjsn::Decoder        decoder2;
    kofjsn::DecoderOptions defaults;
    std::stringbuf         in2(first);
    FUZZ_CHECK(decoder2.decode(&in2, &again, &defaults) == 0);
    again.untagged = message.untagged;
    std::string second;
    FUZZ_CHECK(encode(&second, again) == 0);
    FUZZ_CHECK(second == first);
    return 0;
}

}  // namespace fuzz_json_codec_decoder
