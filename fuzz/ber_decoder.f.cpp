// Decodes the input as a BER message of every category the codec knows
// (sequences, tagged and untagged choices, arrays, nillables, enumerations,
// a customized type, dates, reals, decimals, byte vectors, a run-time
// category).  Whatever decodes must encode, and the encoding must decode
// and encode again to the same octets.

#include <fuzz_input.h>

#include <kofber_berdecoder.h>
#include <kofber_berdecoderoptions.h>
#include <kofber_berencoder.h>
#include <kofber_berencoderoptions.h>
#include <kofber_testtypes.t.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_ber_decoder {

namespace {

std::string encodeOrDie(const kofber_test::Message &message, bool binary)
{
    kofber::BerEncoderOptions options;
    options.setEncodeDateAndTimeTypesAsBinary(binary);
    kofber::BerEncoder encoder(&options);
    std::stringbuf     out;
    FUZZ_CHECK(encoder.encode(&out, message) == 0);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    // The first octet picks the options, the rest is the message.
    const unsigned            choice = data[0];
    kofber::BerDecoderOptions options;
    options.setSkipUnknownElements((choice & 1) == 0);
    options.setMaxSequenceSize(choice & 2 ? 16 : 4096);
    options.setMaxDepth(choice & 4 ? 8 : 100000);
    options.setTraceLevel(choice & 8 ? 1 : 0);

    kofber_test::Message message;
    kofber::BerDecoder   decoder(&options);
    std::stringbuf       in(std::string(reinterpret_cast<const char *>(data) + 1,
                                        size - 1));
    if (decoder.decode(&in, &message) != 0) {
        FUZZ_CHECK(decoder.errorSeverity() == 2);
        FUZZ_CHECK(!decoder.loggedMessages().empty());
        return 0;
    }

    // A decoded value may still be unencodable: a DatetimeTz at 24:00
    // with an offset is refused on both sides, so it cannot arrive here.
    const bool        binary = (choice & 16) != 0;
    const std::string first  = encodeOrDie(message, binary);
    kofber_test::Message again;
    kofber::BerDecoder   decoder2;
    std::stringbuf       in2(first);
    FUZZ_CHECK(decoder2.decode(&in2, &again) == 0);
    FUZZ_CHECK(encodeOrDie(again, binary) == first);
    return 0;
}

}  // namespace fuzz_ber_decoder
