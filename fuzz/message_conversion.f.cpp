// Interface message conversion over fuzzed routing messages: either raw
// bytes taken as a whole message, or fuzzed option and payload areas put
// behind a well-formed header.  Checks: `toMessage` returns 0 or one of its
// documented codes; what it converts, written back with `toBlobs` and read
// again, gives the same types and bytes in the same order.

#include <wybhud_messageconversionutil.h>

#include <hudt_message.h>

#include <wybp_messageheader.h>
#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_message_conversion {

namespace {

std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

bool isDocumented(int rc)
{
    // 0, -1, -3, or a name reader's code c composed as c * 10 - 2 / - 4.
    return rc == 0 || rc == -1 || rc == -3 || (rc < -3 && ((-rc) % 10 == 2 || (-rc) % 10 == 4));
}

kuwb::Blob area(FuzzInput &in, kuwb::BlobBufferFactory *factory)
{
    std::string bytes = in.takeBytes(std::size_t(in.takeInRange(0, 600)));
    bytes.resize(bytes.size() / 4 * 4);
    kuwb::Blob out(factory);
    kuwb::BlobUtil::appendBytes(&out, bytes.data(), int(bytes.size()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();
    // Small buffers, so that elements cross buffer boundaries.
    kuwb::PooledBlobBufferFactory factory(16);

    FuzzInput  in(data, size);
    kuwb::Blob message(&factory);
    if (in.takeBool()) {
        const std::string bytes = in.takeRest();
        kuwb::BlobUtil::appendBytes(&message, bytes.data(), int(bytes.size()));
        wybp::MessageHeader header;
        if (wybp::MessageUtil::loadHeader(&header, message) != 0) {
            return 0;
        }
    }
    else {
        const kuwb::Blob options  = area(in, &factory);
        const kuwb::Blob payloads = area(in, &factory);
        if (wybp::MessageUtil::buildMessage(&message, wybp::MessageHeader::e_RESPONSE, 1, 1, "",
                                            0, 0, options, payloads)
            != 0) {
            return 0;
        }
    }

    hudt::Message converted;
    const int     rc = wybhud::MessageConversionUtil::toMessage(&converted, message);
    FUZZ_CHECK(isDocumented(rc));
    if (rc != 0) {
        return 0;
    }

    kuwb::Blob options(&factory), payloads(&factory), again(&factory);
    FUZZ_CHECK(0 == wybhud::MessageConversionUtil::toBlobs(&options, &payloads, converted));
    FUZZ_CHECK(0 == wybp::MessageUtil::buildMessage(&again, wybp::MessageHeader::e_RESPONSE, 1,
                                                     1, "", 0, 0, options, payloads));
    hudt::Message back;
    FUZZ_CHECK(0 == wybhud::MessageConversionUtil::toMessage(&back, again));
    FUZZ_CHECK(back.options().size() == converted.options().size());
    FUZZ_CHECK(back.payload().size() == converted.payload().size());
    for (std::size_t i = 0; i < back.options().size(); ++i) {
        FUZZ_CHECK(back.options()[i].type() == converted.options()[i].type());
        FUZZ_CHECK(text(back.options()[i].data()) == text(converted.options()[i].data()));
    }
    for (std::size_t i = 0; i < back.payload().size(); ++i) {
        FUZZ_CHECK(back.payload()[i].type() == converted.payload()[i].type());
        FUZZ_CHECK(text(back.payload()[i].data()) == text(converted.payload()[i].data()));
    }
    return 0;
}

}  // namespace fuzz_message_conversion
