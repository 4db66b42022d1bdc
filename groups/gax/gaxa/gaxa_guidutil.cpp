/*
 * Draws 16 random bytes, stamps the GUID version and variant bits on them and hands the result to
 * scripts as an integer array, hex text or one of two Base64 texts. The script functions go
 * through `generateFor`, which turns a failure of `generate` into an error on the call context,
 * and then differ in formatting alone. The state they share is one atomic function pointer, which
 * selects the random source and can be swapped at run time.
 */
#include <gaxa_guidutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <kemb_base64encoder.h>
#include <kemb_randomdevice.h>
#include <kemd_datumarraybuilder.h>

#include <atomic>
#include <cstring>
#include <string>

namespace gaxa {
namespace {

std::atomic<GuidUtil::RandomSource> g_source{nullptr};

const char k_FAILED[] = "Failed to generate a GUID";

// Makes the GUID, or stores the failure in `context`: true on success.
bool generateFor(zukt::CallContext *context,
                 unsigned char (&bytes)[GuidUtil::k_SIZE])
{
    if (GuidUtil::generate(bytes) != 0) {
        context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, k_FAILED);
        return false;
    }
    return true;
}

std::string base64(const unsigned char (&bytes)[GuidUtil::k_SIZE])
{
    const kemb::Base64Encoder encoder;
    std::string               text(encoder.encodedLength(sizeof bytes), '\0');
    encoder.encode(text.data(), bytes, sizeof bytes);
    return text;
}

}  // close unnamed namespace

int GuidUtil::generate(unsigned char (&bytes)[k_SIZE])
{
    std::memset(bytes, 0, sizeof bytes);
    // Loaded once, so that the null test and the call see the same pointer even if
    // `setRandomSource` swaps it in between.
    const RandomSource source = g_source.load();
    const int          rc     = source ? source(bytes, sizeof bytes)
                                       : kemb::RandomDevice::getRandomBytes(
                                             bytes, sizeof bytes);
    if (rc != 0) {
        std::memset(bytes, 0, sizeof bytes);  // nothing half-read leaks out
        return 1;
    }
    // Only the high nibble is replaced: 0xff becomes 0x4f here, and in byte 8 the top two bits
    // turn 0xff into 0xbf. The other 122 bits stay as the source gave them.
    bytes[7] = static_cast<unsigned char>((bytes[7] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    return 0;
}

GuidUtil::RandomSource GuidUtil::setRandomSource(RandomSource source)
{
    return g_source.exchange(source);
}

kemd::Datum GuidUtil::createRawGuid(zukp::ScriptObject *,
                                    zukt::CallContext *context,
                                    const zukt::CallArgs &)
{
    unsigned char bytes[k_SIZE];
    if (!generateFor(context, bytes)) {
        return kemd::Datum::createNull();
    }
    kemd::Datum elements[k_SIZE];
    for (int i = 0; i < k_SIZE; ++i) {
        elements[i] = kemd::Datum::createInteger(bytes[i]);
    }
    kemd::DatumArrayBuilder builder(k_SIZE, context->allocator());
    builder.append(elements, k_SIZE);
    return builder.commit();
}

kemd::Datum GuidUtil::createHexGuid(zukp::ScriptObject *,
                                    zukt::CallContext *context,
                                    const zukt::CallArgs &)
{
    unsigned char bytes[k_SIZE];
    if (!generateFor(context, bytes)) {
        return kemd::Datum::createNull();
    }
    static const char k_DIGITS[] = "0123456789abcdef";
    char              text[2 * k_SIZE];
    for (int i = 0; i < k_SIZE; ++i) {
        // High nibble first: byte 7 holding 0x4f fills positions 14 and 15 with "4" and "f".
        text[2 * i]     = k_DIGITS[bytes[i] >> 4];
        text[2 * i + 1] = k_DIGITS[bytes[i] & 0x0f];
    }
    // `text` has no terminating null, so its length of 32 goes along explicitly; the copy is
    // needed because the array ends with this call.
    return kemd::Datum::copyString(std::string_view(text, sizeof text),
                                   context->allocator());
}

kemd::Datum GuidUtil::createBase64Guid(zukp::ScriptObject *,
                                       zukt::CallContext *context,
                                       const zukt::CallArgs &)
{
    unsigned char bytes[k_SIZE];
    if (!generateFor(context, bytes)) {
        return kemd::Datum::createNull();
    }
    return kemd::Datum::copyString(base64(bytes), context->allocator());
}

kemd::Datum GuidUtil::createBase64UrlGuid(zukp::ScriptObject *,
                                          zukt::CallContext *context,
                                          const zukt::CallArgs &)
{
    unsigned char bytes[k_SIZE];
    if (!generateFor(context, bytes)) {
        return kemd::Datum::createNull();
    }
    std::string text = base64(bytes);
    // 16 bytes are five groups of three and one byte over, hence 22 characters that carry data and
    // two of padding.
    while (!text.empty() && text.back() == '=') {
        text.pop_back();
    }
    for (char &c : text) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return kemd::Datum::copyString(text, context->allocator());
}

}  // namespace gaxa
